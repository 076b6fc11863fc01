#pragma once

// When the application may really end: the running servers once start-up attached them, whether
// start-up has finished, and the one orderly shutdown of the process (plugin processes, then the
// HTTP server, then the developer control channel).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/async/executors.hpp"
#include "kit/async/task_executor.hpp"
#include "kit/result.hpp"

namespace quorvane::server {
struct ServerHandle;
}

namespace quorvane::desktop {

// What the shutdown asks of the plugin service.
class PluginStopper {
public:
    virtual ~PluginStopper() = default;
    // Stops every plugin process; fails when one of them would not stop.
    [[nodiscard]] virtual boost::asio::awaitable<Result<void, domain::DomainError>> stop_all() = 0;
};

// What the shutdown asks of the grant store once the plugins were stopped (or killed).
class GrantRevoker {
public:
    virtual ~GrantRevoker() = default;
    [[nodiscard]] virtual boost::asio::awaitable<void> revoke_all() = 0;
};

class ShutdownBound;

// The servers that start-up hands over.
class RunningServers {
public:
    virtual ~RunningServers() = default;
    // Stops the HTTP server, then the control channel (which deletes the control file); never fails.
    [[nodiscard]] virtual boost::asio::awaitable<void> stop() = 0;
};

// The LAN server and its control channel behind `RunningServers`.
[[nodiscard]] std::shared_ptr<RunningServers> running_http_servers(std::shared_ptr<server::ServerHandle> handle);

// The port the HTTP server was started on; shared with the application runtime.
class HttpPortRecord {
public:
    void set(std::uint16_t port);
    void clear();
    [[nodiscard]] std::optional<std::uint16_t> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> port_;
};

class Lifecycle {
public:
    // `runtime` runs the shutdown task; `grants` may be null. `bound`, when given, is armed once
    // the plugins have stopped, when the shutdown is certain to end the process.
    Lifecycle(async::PoolExecutor runtime, std::shared_ptr<PluginStopper> plugins,
              std::shared_ptr<HttpPortRecord> http_port, std::shared_ptr<GrantRevoker> grants = nullptr,
              std::shared_ptr<ShutdownBound> bound = nullptr);
    ~Lifecycle();
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    // Hands the freshly started servers over; false when they were stopped instead, because a
    // shutdown was already requested.
    [[nodiscard]] boost::asio::awaitable<bool> attach_servers(std::shared_ptr<RunningServers> servers);
    void set_http_port(std::uint16_t port);
    [[nodiscard]] const std::shared_ptr<HttpPortRecord>& http_port() const;
    // Start-up has finished, on whichever path; called once.
    void finish_startup();
    [[nodiscard]] boost::asio::awaitable<void> wait_for_startup_outcome() const;

    // Why the shutdown is asked for: only quitting may go on past plugins that would not stop.
    enum class Purpose { Exit, Restart };

    // True when the process's shutdown succeeded; starts it when nobody has yet. Every caller that
    // arrives while it runs waits for the same outcome. After a shutdown that failed because
    // plugins would not stop, the next exit request finishes it anyway (the processes were killed
    // and their grants revoked) and returns true, so the application can always be quit; a
    // restart request gets the kept failure at once instead, so no restart leaves plugins behind.
    [[nodiscard]] boost::asio::awaitable<bool> request_shutdown(Purpose purpose = Purpose::Exit);
    // Set by the first request; never cleared.
    [[nodiscard]] bool shutdown_requested() const;
    // The window layer's task runtime, where exit requests and the shutdown run.
    [[nodiscard]] const async::Executor& runtime() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::desktop
