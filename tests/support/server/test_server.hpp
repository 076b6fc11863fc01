/*
 * Lets a plain synchronous test drive an asynchronous HTTP server. Constructing a `TestServer`
 * starts the pool and lays out the folders but opens no port; `start` does that and keeps the
 * handle `port` reads. Stopping goes through `block_on`, which parks the test's thread while the
 * pool runs the coroutine, so it needs a running pool and a caller outside it. The destructor
 * therefore stops the server before the pool, and the folder tree goes last, with the members.
 */
#pragma once

// A real LAN server on an ephemeral port of 0.0.0.0, over the fakes of the sessions side and
// fresh temporary folders, with a task pool of its own.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kit/async/task_pool.hpp"
#include "server/http/http_server.hpp"
#include "tests/support/server/fake_sessions.hpp"

namespace quorvane::testing {

// Runs a coroutine on the executor and waits for its result on the calling thread.
template <typename T>
T block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
    // Giving up does not cancel the coroutine: it may still run after the throw, so what it refers
    // to has to outlive it.
    if (future.wait_for(safety_limit) != std::future_status::ready) throw std::runtime_error("task did not finish");
    // Rethrows here, on the waiting thread, an exception that escaped the coroutine.
    return future.get();
}

// A fresh folder under the system's temporary folder, removed again with its contents.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-server-XXXXXX").string();
        // `mkdtemp` replaces the six X's in place, hence the mutable string; `path_` takes the
        // finished name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, or while the other still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes a file (and its folders) below the temporary folder.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& content) const {
        // `relative` must not be absolute: `/` would then discard `path_` and write outside the
        // folder.
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is flushed before
        // the path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

class TestServer {
public:
    explicit TestServer(std::size_t threads = 4) : pool_(threads) {
        pool_.start();
        folders_.client = root_.path() / "resources" / "client";
        folders_.app_data = root_.path() / "data";
        folders_.builtin_plugins = root_.path() / "resources" / "plugins";
        folders_.development_plugins = root_.path() / "data" / "development-plugins";
        for (const auto& folder : {folders_.client, folders_.app_data, folders_.builtin_plugins,
                                   folders_.development_plugins, folders_.app_data / "plugins",
                                   folders_.app_data / "files", folders_.app_data / "icons"}) {
            std::filesystem::create_directories(folder);
        }
    }
    ~TestServer() {
        stop();
        pool_.stop();
        pool_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void start(std::shared_ptr<server::ControlChannelHandle> control_channel = nullptr,
               std::chrono::milliseconds drain_limit = server::connection_drain_limit) {
        // Port 0 lets the system pick a free one, so servers running side by side do not collide.
        auto started = server::start_http_server(pool_.executor(), {.address = "0.0.0.0",
                                                                    .port = 0,
                                                                    .folders = folders_,
                                                                    .state = sessions_.state(),
                                                                    .control_channel = std::move(control_channel),
                                                                    .drain_limit = drain_limit});
        if (!started) throw std::runtime_error(started.error().text());
        handle_ = *started;
    }
    void stop() {
        // The handle is kept after a stop, so the destructor stops the same handle again after an
        // explicit `stop`.
        if (!handle_) return;
        block_on(pool_.executor(), server::stop_http_server(handle_));
    }

    // Only valid after a successful `start`; before it the handle is null.
    [[nodiscard]] std::uint16_t port() const { return handle_->port; }
    [[nodiscard]] FakeSessions& sessions() { return sessions_; }
    [[nodiscard]] const server::HttpFolders& folders() const { return folders_; }
    [[nodiscard]] const TempFolder& root() const { return root_; }
    [[nodiscard]] async::TaskPool& pool() { return pool_; }
    [[nodiscard]] const std::shared_ptr<server::ServerHandle>& handle() const { return handle_; }

private:
    // Declared first, so destroyed last: the handle and the fakes go while the pool object still
    // exists.
    async::TaskPool pool_;
    TempFolder root_;
    server::HttpFolders folders_;
    FakeSessions sessions_;
    std::shared_ptr<server::ServerHandle> handle_;
};

}  // namespace quorvane::testing
