#pragma once

// The plugin service over the fakes of its five ports, with a one-thread task pool and a
// one-thread blocking pool. With one task thread, a task started by the service finishes the turn
// it is in before anything the test runs next on the pool (`settle`).

#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "application/services/plugin_service.hpp"
#include "kit/async/task_pool.hpp"
#include "support/application/fake_package_installer.hpp"
#include "support/application/fake_plugin_catalog.hpp"
#include "support/application/fake_plugin_runtime.hpp"
#include "support/application/fake_registry_client.hpp"
#include "support/application/recording_installation_notifier.hpp"
#include "support/application/run_task.hpp"

namespace quorvane::testing {

class PluginWorld {
public:
    // Runs one coroutine on the task pool and gives its value.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return runner.run(std::move(task));
    }

    // Returns once the task turn now running on the pool (an installation's last) is over.
    void settle() { runner.run(nothing()); }

    // The thread of the blocking pool.
    std::thread::id blocking_thread() {
        return runner.run(blocking_id(blocking));
    }

    TaskRunner runner{1};
    async::BlockingPool blocking{1};
    std::shared_ptr<FakePluginCatalog> catalog = std::make_shared<FakePluginCatalog>();
    std::shared_ptr<FakePluginRuntime> runtime = std::make_shared<FakePluginRuntime>();
    std::shared_ptr<FakeRegistryClient> registry = std::make_shared<FakeRegistryClient>();
    std::shared_ptr<FakePackageInstaller> installer = std::make_shared<FakePackageInstaller>();
    std::shared_ptr<RecordingInstallationNotifier> notifier = std::make_shared<RecordingInstallationNotifier>();
    std::shared_ptr<application::PluginService> service = application::PluginService::create(
        catalog, runtime, registry, installer, notifier, async::PoolExecutor(runner.executor()), blocking);

private:
    static boost::asio::awaitable<bool> nothing() { co_return true; }
    static boost::asio::awaitable<std::thread::id> blocking_id(async::BlockingPool& pool) {
        auto which = [] { return std::this_thread::get_id(); };
        co_return co_await pool.run(std::move(which));
    }
};

}  // namespace quorvane::testing
