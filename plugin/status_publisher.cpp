/*
 * Keeps the latest status of each plugin in a map behind one mutex: publishing overwrites the
 * entry, then calls the listener on the publishing thread.
 */
#include "plugin/status_publisher.hpp"

namespace quorvane::plugin {

PluginStatusEntry MemoryStatusPublisher::status(std::string_view plugin_id) const {
    std::lock_guard lock(mutex_);
    const auto found = statuses_.find(std::string(plugin_id));
    return found == statuses_.end() ? PluginStatusEntry{} : found->second;
}

void MemoryStatusPublisher::publish(std::string_view plugin_id, PluginRuntimeStatus status,
                                    std::optional<std::string> code, std::optional<std::string> message) {
    PluginStatusEntry entry{.status = status, .error_code = std::move(code), .error_message = std::move(message)};
    std::string id(plugin_id);
    {
        std::lock_guard lock(mutex_);
        statuses_[id] = entry;
    }
    // Runs after the lock is released, so the listener may itself call status() or publish()
    // without deadlocking.
    if (on_publish_) on_publish_(id, entry);
}

}  // namespace quorvane::plugin
