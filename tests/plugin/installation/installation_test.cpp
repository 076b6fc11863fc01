// The plugin service over the real catalog, package installer and runtime: what a user sees
// when installing and removing packages whose plugins run as real Node.js processes.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "application/services/plugin_service.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "plugin/catalog.hpp"
#include "plugin/marketplace/package_archive.hpp"
#include "plugin/marketplace/package_installer.hpp"
#include "plugin/marketplace/zip_builder.hpp"
#include "plugin/runtime.hpp"
#include "support/application/fake_registry_client.hpp"
#include "support/application/recording_installation_notifier.hpp"
#include "support/application/run_task.hpp"
#include "support/plugin/fake_grant_issuer.hpp"
#include "support/plugin/memory_link_store.hpp"
#include "support/plugin/process_probe.hpp"
#include "support/plugin/status_watch.hpp"
#include "support/plugin/temp_folder.hpp"

namespace quorvane::plugin {
namespace {
namespace fs = std::filesystem;
using application::PluginRuntimeStatus;
namespace support = ::quorvane::testing;
using support::must;

const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures";

std::string manifest(const std::string& id) {
    return R"({"name":")" + id +
           R"(","title":"T","version":"1.0.0","description":"D","actions":[],"apiVersion":1,"main":"main.js"})";
}

std::string read_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Polls until `done`; the guard only keeps a broken build from hanging.
template <typename Done>
bool eventually(Done done) {
    for (int round = 0; round < 3000; ++round) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
using ::quorvane::testing::process_gone;

struct Host {
    support::TempFolder temp;
    support::TaskRunner runner{2};
    async::BlockingPool blocking{1};
    fs::path installed = temp.path() / "plugins";
    std::shared_ptr<PluginCatalog> catalog =
        std::make_shared<PluginCatalog>(CatalogFolders{.built_in = temp.path() / "resources" / "plugins",
                                                       .installed = installed,
                                                       .development = temp.path() / "development-plugins"},
                                        std::make_shared<support::MemoryLinkStore>());
    std::shared_ptr<support::FakeGrantIssuer> grants = std::make_shared<support::FakeGrantIssuer>();
    std::shared_ptr<support::StatusWatch> statuses = std::make_shared<support::StatusWatch>();
    std::shared_ptr<PluginRuntime> runtime = std::make_shared<PluginRuntime>(
        catalog,
        PluginRuntimeConfig{.plugins_folder = installed,
                            .development_folder = temp.path() / "development-plugins",
                            .built_in_log_folder = temp.path() / "plugin-logs"},
        async::PoolExecutor(runner.executor()), std::make_shared<async::SteadyClock>(), grants, statuses);
    std::shared_ptr<support::FakeRegistryClient> registry = std::make_shared<support::FakeRegistryClient>();
    std::shared_ptr<support::RecordingInstallationNotifier> notifier =
        std::make_shared<support::RecordingInstallationNotifier>();
    std::shared_ptr<application::PluginService> service = application::PluginService::create(
        catalog, runtime, registry,
        std::make_shared<FolderPackageInstaller>(installed, [this] { catalog->reload_catalog(); }), notifier,
        async::PoolExecutor(runner.executor()), blocking);

    ~Host() { (void)runner.run(runtime->stop_all()); }

    // Offers the package on the registry: one version whose archive holds the manifest and main.js.
    void offer(const std::string& id, const std::string& script) {
        auto archive =
            testing::make_zip({{id + "/", "", std::nullopt, true},
                               {id + "/manifest.json", manifest(id), std::nullopt, true},
                               {id + "/main.js", read_text(fixtures / script), std::nullopt, true}});
        registry->set_catalogue({{support::registry_package(id, "1.0.0", {{"1.0.0", sha256_hex(archive)}})}});
        registry->set_archive(id, "1.0.0", std::move(archive));
    }
};

TEST(PackageInstallation, APackageTheCatalogRefusesCompletesWithTheCatalogsReason) {
    log::CaptureSink logs;
    Host host;
    host.offer("system", "never_connects.js");
    must(host.service->install_package_spawn("system"));
    EXPECT_EQ(host.notifier->wait_for_outcome("system"), domain::InstallationPhase::completed());
    const std::string reason = "User plugin 'system' shadows a built-in plugin id";
    EXPECT_TRUE(eventually([&] {
        return logs.contains(log::Level::Warn, application::plugin_service_log_target,
                             "Installed package's process failed to start",
                             {{"package_id", "system"}, {"error", reason}});
    }));
    const auto errors = must(host.service->plugin_errors());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (application::PluginError{"system", "BUILTIN_ID_SHADOWED", reason}));
}

TEST(PackageInstallation, RemovingARunningPackageEndsItsProcessAndGrantBeforeItsFolderGoes) {
    Host host;
    host.offer("deck", "never_connects.js");
    must(host.service->install_package_spawn("deck"));
    ASSERT_EQ(host.notifier->wait_for_outcome("deck"), domain::InstallationPhase::completed());
    int pid = -1;
    ASSERT_TRUE(eventually(
        [&] { return (pid = host.runner.run(host.runtime->process_id("deck")).value_or(-1)) > 0; }));

    must(host.runner.run(host.service->remove_package("deck")));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(host.grants->called("revoke deck 1"));
    EXPECT_EQ(host.runtime->status("deck").status, PluginRuntimeStatus::Stopped);
    EXPECT_FALSE(fs::exists(host.installed / "deck"));
    EXPECT_TRUE(must(host.service->list_plugins()).empty());

    const auto again = host.runner.run(host.service->remove_package("deck"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "Plugin not found: deck");
}

}  // namespace
}  // namespace quorvane::plugin
