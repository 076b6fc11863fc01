#pragma once

// How the runtime reports plugin statuses: the publisher keeps the last status of each plugin
// and tells whoever listens. The desktop adapter announces each change to the editor.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "application/ports/plugin_runtime_port.hpp"

namespace quorvane::plugin {

using application::PluginRuntimeStatus;
using application::PluginStatusEntry;

class PluginStatusPublisher {
public:
    virtual ~PluginStatusPublisher() = default;

    // A plugin never published reads as available with neither code nor message.
    [[nodiscard]] virtual PluginStatusEntry status(std::string_view plugin_id) const = 0;
    // Replaces the plugin's entry and announces it; the texts only with Error.
    virtual void publish(std::string_view plugin_id, PluginRuntimeStatus status, std::optional<std::string> code,
                         std::optional<std::string> message) = 0;
};

// Keeps the statuses in a map; `on_publish` (optional) hears every change after it is stored.
class MemoryStatusPublisher final : public PluginStatusPublisher {
public:
    using Listener = std::function<void(const std::string& plugin_id, const PluginStatusEntry& entry)>;

    MemoryStatusPublisher() = default;
    explicit MemoryStatusPublisher(Listener on_publish) : on_publish_(std::move(on_publish)) {}

    [[nodiscard]] PluginStatusEntry status(std::string_view plugin_id) const override;
    void publish(std::string_view plugin_id, PluginRuntimeStatus status, std::optional<std::string> code,
                 std::optional<std::string> message) override;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PluginStatusEntry> statuses_;
    Listener on_publish_;
};

}  // namespace quorvane::plugin
