#pragma once

// The application's view of the installed plugins and what their manifests declare. Only the
// handle is needed at this layer; the plugin host adds the operations here.

namespace quorvane::state {

class PluginCatalogPort {
public:
    virtual ~PluginCatalogPort() = default;
};

}  // namespace quorvane::state
