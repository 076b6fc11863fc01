#pragma once

// The application's port for broadcasting model changes to the editor and the surfaces. Only
// the handle is needed at this layer; the operations belong to the application services, which
// add them here.

namespace quorvane::state {

class EventBroadcaster {
public:
    virtual ~EventBroadcaster() = default;
};

}  // namespace quorvane::state
