/*
 * Exercises PluginService against a PluginWorld, whose catalog, runtime, registry and installer
 * are set up and inspected by the tests. The service looks a plugin up in the catalog, drives the
 * runtime or installer, and returns a result or a domain error. Tests check that result together
 * with the recorded runtime and installer calls, so they also fix which steps must not happen and
 * in which order the others come. Table tests build a new world per case, because recorded calls
 * and statuses pile up within one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/plugin_service.hpp"
#include "kit/log/log.hpp"
#include "support/application/plugin_world.hpp"

namespace quorvane::application {
namespace {

using testing::catalog_entry;
using testing::fails_with;
using testing::must;
using testing::PluginWorld;
using Status = PluginStatusEntry;

constexpr auto service_target = plugin_service_log_target;

domain::DomainError infrastructure_error(const std::string& text) { return domain::DomainError::infrastructure(text); }

// Derives both paths from the id, so "com.script" gets "/src/com.script" and "/built/com.script".
// The other status members keep their defaults.
DevelopmentLinkStatus link(const std::string& package_id) {
    DevelopmentLinkStatus status;
    status.link = {package_id, "/src/" + package_id, "/built/" + package_id};
    return status;
}

class PluginServiceTest : public ::testing::Test {
protected:
    // Gives the tests one plugin with a script and one without; the service starts and stops only
    // the former.
    void SetUp() override {
        world.catalog->set_entries({catalog_entry("com.script", "index.js"), catalog_entry("com.static", std::nullopt)});
    }

    PluginWorld world;
    // Declared after world, so it is created once the world is complete and destroyed before it.
    log::CaptureSink logs;
};

TEST_F(PluginServiceTest, ListShowsEveryEntryInCatalogOrderWithItsRuntimeStatus) {
    world.runtime->set_status("com.script", Status{PluginRuntimeStatus::Error, "HANDSHAKE_TIMEOUT", "no handshake"});
    const auto plugins = must(world.service->list_plugins());
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0].name, "com.script");
    EXPECT_EQ(plugins[0].status, PluginRuntimeStatus::Error);
    EXPECT_EQ(plugins[0].error_code, "HANDSHAKE_TIMEOUT");
    EXPECT_EQ(plugins[1].name, "com.static");
    // No status was set for com.static; an entry without a script counts as available.
    EXPECT_EQ(plugins[1].status, PluginRuntimeStatus::Available);

    // A catalog that cannot be read fails both queries with its own error, rather than giving an
    // empty list.
    world.catalog->failure = infrastructure_error("catalog unreadable");
    EXPECT_EQ(world.service->list_plugins().error().text(), "Infrastructure error: catalog unreadable");
    EXPECT_EQ(world.service->plugin_errors().error().text(), "Infrastructure error: catalog unreadable");
}

TEST_F(PluginServiceTest, IssuesBecomePluginErrorsInIssueOrder) {
    world.catalog->set_issues({CatalogIssue{"com.broken", "manifest.json is not valid JSON", IssueCode::InvalidJson},
                               CatalogIssue{"com.twice", "duplicate id", IssueCode::DuplicateId}});
    const auto errors = must(world.service->plugin_errors());
    ASSERT_EQ(errors.size(), 2u);
    // Compares the whole JSON, which fixes the member order and the code spelling: InvalidJson is
    // written as "INVALID_JSON".
    EXPECT_EQ(to_json(errors),
              R"([{"name":"com.broken","errorCode":"INVALID_JSON","message":"manifest.json is not valid JSON"},)"
              R"({"name":"com.twice","errorCode":"DUPLICATE_ID","message":"duplicate id"}])");
}

TEST_F(PluginServiceTest, StatusOfAnEntryWithoutScriptIsAvailableWhateverTheRuntimeHolds) {
    // The runtime is given an error for the scriptless plugin on purpose. The default status
    // expected below shows that the service does not pass that error on.
    world.runtime->set_status("com.static", Status{PluginRuntimeStatus::Error, "X", "y"});
    world.runtime->set_status("com.script", Status{PluginRuntimeStatus::Running});
    EXPECT_EQ(must(world.service->plugin_status("com.static")), Status{});
    EXPECT_EQ(must(world.service->plugin_status("com.script")).status, PluginRuntimeStatus::Running);
}

TEST_F(PluginServiceTest, UnknownPluginsAreNotFoundAndTheRuntimeIsNotCalled) {
    // Ids compare byte for byte.
    for (const std::string id : {"com.missing", "COM.SCRIPT", "com.script "}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(fails_with<domain::DomainError::PluginNotFound>(world.service->plugin_status(id)));
        EXPECT_TRUE(fails_with<domain::DomainError::PluginNotFound>(world.run(world.service->start_plugin(id))));
        EXPECT_TRUE(fails_with<domain::DomainError::PluginNotFound>(world.run(world.service->stop_plugin(id))));
        const auto restarted = world.run(world.service->restart_plugin(id));
        ASSERT_TRUE(fails_with<domain::DomainError::PluginNotFound>(restarted));
        EXPECT_EQ(restarted.error().text(), "Plugin not found: " + id);
    }
    // The lookup has to come before the runtime is used: not even the restart may send a stop for
    // an unknown id.
    EXPECT_TRUE(world.runtime->calls().empty());
}

TEST_F(PluginServiceTest, StartStopAndRestartDriveTheRuntimeAndGiveTheFreshStatus) {
    EXPECT_EQ(must(world.run(world.service->start_plugin("com.script"))).status, PluginRuntimeStatus::Starting);
    // The runtime receives the whole catalog entry, not just the id.
    EXPECT_EQ(world.runtime->started().at(0), catalog_entry("com.script", "index.js"));
    EXPECT_EQ(must(world.run(world.service->stop_plugin("com.script"))).status, PluginRuntimeStatus::Stopped);
    EXPECT_EQ(must(world.run(world.service->restart_plugin("com.script"))).status, PluginRuntimeStatus::Starting);
    // The two stops in a row are right: one is from stop_plugin and the other from restart_plugin,
    // which stops first even though the plugin is already stopped.
    EXPECT_EQ(world.runtime->calls(),
              (std::vector<std::string>{"start:com.script", "stop:com.script", "stop:com.script", "start:com.script"}));

    // No script: nothing to start or stop.
    for (auto operation : {&PluginService::start_plugin, &PluginService::stop_plugin, &PluginService::restart_plugin}) {
        EXPECT_EQ(must(world.run(((*world.service).*operation)("com.static"))), Status{});
    }
    // Still the four calls from above, so the three operations on com.static succeeded without
    // reaching the runtime.
    EXPECT_EQ(world.runtime->calls().size(), 4u);
}

TEST_F(PluginServiceTest, RuntimeFailuresComeBackUnchangedExceptARestartsStop) {
    // The failure stays in force for the restarts below, so they too meet a stop that fails.
    world.runtime->fail_stop("com.script", infrastructure_error("kill failed"));
    EXPECT_EQ(world.run(world.service->stop_plugin("com.script")).error().text(), "Infrastructure error: kill failed");

    // The restart logs the failed stop and starts anyway.
    EXPECT_EQ(must(world.run(world.service->restart_plugin("com.script"))).status, PluginRuntimeStatus::Starting);
    EXPECT_TRUE(logs.contains(log::Level::Warn, service_target, "Failed to stop Plugin during restart",
                              {{"plugin", "com.script"}, {"error", "Infrastructure error: kill failed"}}));

    world.runtime->fail_start("com.script", infrastructure_error("spawn failed"));
    EXPECT_EQ(world.run(world.service->start_plugin("com.script")).error().text(), "Infrastructure error: spawn failed");
    // A restart forgives only its stop. When the start fails as well, that error is what the
    // caller gets.
    EXPECT_EQ(world.run(world.service->restart_plugin("com.script")).error().text(),
              "Infrastructure error: spawn failed");

    world.runtime->fail_all(infrastructure_error("not stopped"));
    EXPECT_EQ(world.run(world.service->stop_all()).error().text(), "Infrastructure error: not stopped");
    EXPECT_EQ(world.run(world.service->start_all()).error().text(), "Infrastructure error: not stopped");
}

TEST_F(PluginServiceTest, StartAllAndStopAllForwardToTheRuntime) {
    must(world.run(world.service->start_all()));
    must(world.run(world.service->stop_all()));
    EXPECT_EQ(world.runtime->calls(), (std::vector<std::string>{"start_all", "stop_all"}));
}

TEST_F(PluginServiceTest, CreatingALinkRecordsItAndStartsNothing) {
    // The call is made directly, without world.run(), so the link is already listed when it
    // returns.
    const auto created = must(world.service->development_link(LinkRequest{"com.dev", "/src", "/built"}));
    EXPECT_EQ(created.link.package_id, "com.dev");
    ASSERT_EQ(world.service->development_links().size(), 1u);
    EXPECT_EQ(world.service->development_links()[0].link.built_path, "/built");
    EXPECT_TRUE(world.runtime->calls().empty());
}

TEST_F(PluginServiceTest, RemovingALinkRestartsTheInstalledPackageOnlyWhenThePluginWasRunning) {
    struct Case {
        std::string name;
        PluginRuntimeStatus before;
        bool installed;
        std::vector<std::string> calls;
        PluginRuntimeStatus after;
    };
    // Running and Disconnected both count as running, so an installed package is started again
    // after the stop. A stopped plugin still gets the stop call but no start. Without an installed
    // package there is nothing to fall back to, so the status stays Stopped.
    const std::vector<Case> cases = {
        {"running, installed", PluginRuntimeStatus::Running, true, {"stop:com.script", "start:com.script"},
         PluginRuntimeStatus::Starting},
        {"disconnected, installed", PluginRuntimeStatus::Disconnected, true, {"stop:com.script", "start:com.script"},
         PluginRuntimeStatus::Starting},
        {"stopped, installed", PluginRuntimeStatus::Stopped, true, {"stop:com.script"}, PluginRuntimeStatus::Stopped},
        {"running, not installed", PluginRuntimeStatus::Running, false, {"stop:com.script"},
         PluginRuntimeStatus::Stopped},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        PluginWorld fresh;
        // In the case that is not installed, the catalog is given only the link, so no entry is
        // set for the package.
        if (entry.installed) fresh.catalog->set_entries({catalog_entry("com.script", "index.js")});
        fresh.catalog->set_links({link("com.script")});
        fresh.runtime->set_status("com.script", Status{entry.before});

        const auto removed = must(fresh.run(fresh.service->remove_development_link("com.script")));
        EXPECT_EQ(removed.link.package_id, "com.script");
        EXPECT_EQ(removed.installed, entry.installed);
        EXPECT_TRUE(fresh.service->development_links().empty());
        // Compares the full call list, so an extra start or a start before the stop fails the
        // case.
        EXPECT_EQ(fresh.runtime->calls(), entry.calls);
        EXPECT_EQ(fresh.runtime->status("com.script").status, entry.after);
    }
}

TEST_F(PluginServiceTest, RemovingALinkGoesOnWhenTheStopFailsAndRefusesUnknownLinks) {
    world.catalog->set_links({link("com.script")});
    world.runtime->set_status("com.script", Status{PluginRuntimeStatus::Running});
    world.runtime->fail_stop("com.script", infrastructure_error("kill failed"));
    // must() requires success here although the stop fails: the failure may not keep the link in
    // place.
    must(world.run(world.service->remove_development_link("com.script")));
    EXPECT_TRUE(world.service->development_links().empty());

    // The same id is now unknown because the first removal took the link away, so a second removal
    // is an error rather than a silent success.
    const auto missing = world.run(world.service->remove_development_link("com.script"));
    ASSERT_TRUE(fails_with<domain::DomainError::DevelopmentLinkNotFound>(missing));
    EXPECT_EQ(missing.error().text(), "Development Link not found: com.script");
}

TEST_F(PluginServiceTest, SocketReportsReachTheRuntimeAndStaleGenerationsAreOnlyLogged) {
    must(world.run(world.service->start_plugin("com.script")));
    // The generation tells one spawned process of a plugin from another. It is read after the
    // start, since there has to be a live process for it to belong to.
    const std::uint64_t live = *world.runtime->live_generation("com.script");

    world.run(world.service->plugin_connected("com.script", live));
    EXPECT_EQ(world.runtime->status("com.script").status, PluginRuntimeStatus::Running);
    world.run(world.service->plugin_disconnected("com.script", live));
    EXPECT_EQ(world.runtime->status("com.script").status, PluginRuntimeStatus::Disconnected);
    // Reports that match the live process leave no log events, so the warnings checked below can
    // come only from the stale ones.
    EXPECT_TRUE(logs.events().empty());

    // Any number other than the live one would do; if live were 1, stale would be 11 and the error
    // text would end in "(11)".
    const std::uint64_t stale = live + 10;
    const std::string missing = "Infrastructure error: Plugin process generation not found: com.script (" +
                                std::to_string(stale) + ")";
    world.run(world.service->plugin_connected("com.script", stale));
    EXPECT_TRUE(logs.contains(log::Level::Warn, service_target, "Authenticated Plugin connection did not match a live process",
                              {{"plugin", "com.script"}, {"spawn_generation", stale}, {"error", missing}}));
    world.run(world.service->plugin_disconnected("com.script", stale));
    EXPECT_TRUE(logs.contains(log::Level::Warn, service_target, "Plugin connection cleanup did not match a live process",
                              {{"plugin", "com.script"}, {"spawn_generation", stale}, {"error", missing}}));
    // The stale connect came after the disconnect. Had it been accepted, the status would be
    // Running again.
    EXPECT_EQ(world.runtime->status("com.script").status, PluginRuntimeStatus::Disconnected);
}

TEST_F(PluginServiceTest, AuthenticationFailuresStopThePluginWithTheirCodeAndMessage) {
    const PluginAuthFailure failure = version_mismatch_failure(1);
    EXPECT_EQ(failure.code, "VERSION_MISMATCH");
    EXPECT_EQ(failure.message, "Plugin presented an unsupported API version (expected 1)");

    // The generation, code and message are handed on as given, and the recorded call joins them
    // with colons. The plugin ends in Error with the same code and message, so its status tells
    // why it was stopped.
    world.run(world.service->record_auth_failure("com.script", 5, failure));
    EXPECT_EQ(world.runtime->status("com.script"),
              (Status{PluginRuntimeStatus::Error, "VERSION_MISMATCH", failure.message}));
    EXPECT_EQ(world.runtime->calls().back(),
              "stop_after_connection_failure:com.script:5:VERSION_MISMATCH:" + failure.message);

    world.runtime->fail_reports("com.script", infrastructure_error("gone"));
    // The runtime's refusal is checked through the log, where it must appear as a warning with the
    // plugin, its generation and the error.
    world.run(world.service->record_auth_failure("com.script", 6, failure));
    EXPECT_TRUE(logs.contains(log::Level::Warn, service_target, "Failed to record Plugin authentication failure",
                              {{"plugin", "com.script"}, {"spawn_generation", 6}, {"error", "Infrastructure error: gone"}}));
}

TEST_F(PluginServiceTest, RemovingAPackageStopsItAndUninstallsItUnlessItIsBuiltIn) {
    struct Case {
        std::string name;
        PluginOrigin origin;
        std::optional<domain::DomainError> stop_failure;
        std::optional<std::string> error;
        std::vector<std::string> runtime_calls;
        std::vector<std::string> installer_calls;
    };
    // A built-in package is refused before its process is touched, so both call lists are empty. A
    // failed stop ends the removal before the uninstall, unlike a restart or a link removal, which
    // go on after one.
    const std::vector<Case> cases = {
        {"installed", PluginOrigin::Installed, std::nullopt, std::nullopt, {"stop:com.pkg"}, {"uninstall:com.pkg"}},
        // A linked package goes the same way: its installed copy is removed, its link stays.
        {"linked", PluginOrigin::Linked, std::nullopt, std::nullopt, {"stop:com.pkg"}, {"uninstall:com.pkg"}},
        {"built-in", PluginOrigin::BuiltIn, std::nullopt, "Package is built-in and cannot be removed: com.pkg", {}, {}},
        {"stop fails", PluginOrigin::Installed, infrastructure_error("kill failed"), "Infrastructure error: kill failed",
         {"stop:com.pkg"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginWorld fresh;
        auto entry = catalog_entry("com.pkg", "index.js");
        entry.origin = c.origin;
        fresh.catalog->set_entries({entry});
        if (c.stop_failure) fresh.runtime->fail_stop("com.pkg", *c.stop_failure);
        const auto removed = fresh.run(fresh.service->remove_package("com.pkg"));
        // Turns success into an empty optional and failure into its text, so one comparison covers
        // both outcomes.
        EXPECT_EQ(removed ? std::optional<std::string>() : removed.error().text(), c.error);
        EXPECT_EQ(fresh.runtime->calls(), c.runtime_calls);
        EXPECT_EQ(fresh.installer->calls(), c.installer_calls);
    }
    // Uses the fixture's world, which holds "com.script"; the capital S makes this id unknown, and
    // nothing may be stopped for it.
    const auto unknown = world.run(world.service->remove_package("com.Script"));
    ASSERT_TRUE(fails_with<domain::DomainError::PluginNotFound>(unknown));
    EXPECT_TRUE(world.runtime->calls().empty());
}

TEST_F(PluginServiceTest, APackageIsNotRemovedWhileItsInstallationRuns) {
    world.catalog->set_entries({catalog_entry("com.pkg", "index.js")});
    world.registry->set_catalogue({{testing::registry_package("com.pkg", "2.0.0", {{"2.0.0", ""}})}});
    // Holding the listing keeps the installation unfinished until release_listing() below, so the
    // removal is tried while the package id is taken.
    world.registry->hold_next_listing();
    must(world.service->install_package_spawn("com.pkg"));
    world.settle();

    const auto refused = world.run(world.service->remove_package("com.pkg"));
    ASSERT_TRUE(fails_with<domain::DomainError::InstallationAlreadyInProgress>(refused));
    EXPECT_EQ(refused.error().text(), "An Installation is already in progress for package: com.pkg");
    // The refusal has to come before the stop, or a plugin would be halted by a removal that never
    // takes place.
    EXPECT_TRUE(world.runtime->calls().empty());
    EXPECT_TRUE(world.installer->calls().empty());

    world.registry->release_listing();
    (void)world.notifier->wait_for_outcome("com.pkg");
    // The removal follows only after the outcome has arrived and the world has settled, so that
    // the installation no longer holds the id.
    world.settle();
    must(world.run(world.service->remove_package("com.pkg")));
    EXPECT_EQ(world.installer->calls(), (std::vector<std::string>{"uninstall:com.pkg"}));
    // The removal gave the id back.
    world.registry->set_catalogue({});
    // Only the acceptance of the new installation matters, since it would be refused if the
    // removal still held the id. The outcome is awaited so that no work is left running when the
    // test ends, but it is not checked.
    must(world.service->install_package_spawn("com.pkg"));
    (void)world.notifier->wait_for_outcome("com.pkg", 2);
    world.settle();
}

}  // namespace
}  // namespace quorvane::application
