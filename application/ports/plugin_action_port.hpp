#pragma once

// The port through which a plugin action step triggers a plugin's action; the server implements
// it. Only the handle is needed so far; the action engine adds the operation here.

namespace quorvane::application {

class PluginActionPort {
public:
    virtual ~PluginActionPort() = default;
};

}  // namespace quorvane::application
