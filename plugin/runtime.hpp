#pragma once

// The plugin processes: one Node.js child per started plugin, each with a fresh grant (token and
// spawn generation), a supervision task that gives it a limited time to authenticate and then
// follows it to its end, and a log file of its own. Statuses go through the status publisher,
// and only for the plugin's current generation, so a replaced process never overwrites the
// status of the one that took its place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/plugin_runtime_port.hpp"
#include "kit/async/executors.hpp"
#include "kit/result.hpp"

namespace quorvane::async {
class Clock;
}

namespace quorvane::plugin {

class PluginGrantIssuer;
class PluginStatusPublisher;

struct PluginRuntimeConfig {
    // "plugins" under the application data folder: installed plugins.
    std::filesystem::path plugins_folder;
    // "development-plugins" under the application data folder: the Development Link mounts.
    std::filesystem::path development_folder;
    // Where built-in plugins keep their logs, since the resource folder may be read-only.
    std::filesystem::path built_in_log_folder;
    // The HTTP and WebSocket port handed to every plugin in its URL.
    std::uint16_t server_port = 8723;
    std::chrono::steady_clock::duration handshake_limit = std::chrono::seconds(30);
    // After a time-out kill, how long the last output may still reach the log.
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(5);
    // How long a stop waits for each killed process to end.
    std::chrono::steady_clock::duration exit_wait_limit = std::chrono::seconds(5);
    // Where each running plugin's process group is recorded, so that the next start can end what
    // a crash left behind; nothing is recorded when empty.
    std::filesystem::path process_record_folder;
    // How often the records say the run is still alive: what a plugin started in its group within
    // the last of these before a crash is left running at the next start.
    std::chrono::steady_clock::duration process_record_renewal = std::chrono::seconds(2);
    // The Node.js program; `resolve_node_program` when empty.
    std::function<Result<std::filesystem::path, std::string>()> resolve_program;
};

class PluginRuntime final : public application::PluginRuntimePort {
public:
    // Does no input or output. Supervision tasks run on `executor` (the task pool's); the clock
    // times the handshake, the drain and the exit waits.
    PluginRuntime(std::shared_ptr<application::PluginCatalogPort> catalog, PluginRuntimeConfig config,
                  async::PoolExecutor executor, std::shared_ptr<async::Clock> clock,
                  std::shared_ptr<PluginGrantIssuer> grants, std::shared_ptr<PluginStatusPublisher> status);
    ~PluginRuntime() override;

    Outcome start_all() override;
    Outcome stop_all() override;
    Outcome start(application::CatalogEntry entry) override;
    Outcome stop(std::string plugin_id) override;
    Outcome mark_connected(std::string plugin_id, std::uint64_t generation) override;
    Outcome mark_disconnected(std::string plugin_id, std::uint64_t generation) override;
    Outcome stop_after_connection_failure(std::string plugin_id, std::uint64_t generation, std::string code,
                                          std::string message) override;
    [[nodiscard]] application::PluginStatusEntry status(std::string_view plugin_id) const override;

    // The port the LAN server is bound to, for the processes started from now on (a configured
    // port of 0 is only known once the server has bound).
    void set_server_port(std::uint16_t port);

    // Ends what the plugins of a crashed run left in their process groups, and logs it. Before
    // any plugin starts.
    void end_left_over_processes();

    // The process id of the plugin's live process, for checks that it is gone.
    [[nodiscard]] boost::asio::awaitable<std::optional<int>> process_id(std::string plugin_id) const;

    // The state that the supervision tasks share with the runtime; they may outlive it.
    struct Shared;

private:
    std::shared_ptr<application::PluginCatalogPort> catalog_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::plugin
