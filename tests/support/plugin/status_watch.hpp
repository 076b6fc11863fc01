#pragma once

// A status publisher that tests can wait on: every publication is stored (and kept in order) and
// wakes the waiters. A wait has a generous guard so a broken build fails instead of hanging; the
// tests never depend on how long anything takes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/status_publisher.hpp"

namespace quorvane::testing {

class StatusWatch final : public plugin::PluginStatusPublisher {
public:
    application::PluginStatusEntry status(std::string_view plugin_id) const override { return store_.status(plugin_id); }

    void publish(std::string_view plugin_id, application::PluginRuntimeStatus status, std::optional<std::string> code,
                 std::optional<std::string> message) override {
        {
            std::lock_guard lock(mutex_);
            history_.emplace_back(std::string(plugin_id),
                                  application::PluginStatusEntry{status, code, message});
            store_.publish(plugin_id, status, std::move(code), std::move(message));
        }
        changed_.notify_all();
    }

    // Waits until the plugin's status satisfies `done`; false after the guard.
    bool wait_for(const std::string& plugin_id,
                  const std::function<bool(const application::PluginStatusEntry&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(store_.status(plugin_id)); });
    }
    bool wait_for_status(const std::string& plugin_id, application::PluginRuntimeStatus status) {
        return wait_for(plugin_id, [&](const auto& entry) { return entry.status == status; });
    }

    // Every publication for the plugin, in order.
    [[nodiscard]] std::vector<application::PluginStatusEntry> history(const std::string& plugin_id) const {
        std::lock_guard lock(mutex_);
        std::vector<application::PluginStatusEntry> entries;
        for (const auto& [id, entry] : history_) {
            if (id == plugin_id) entries.push_back(entry);
        }
        return entries;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    plugin::MemoryStatusPublisher store_;
    std::vector<std::pair<std::string, application::PluginStatusEntry>> history_;
};

}  // namespace quorvane::testing
