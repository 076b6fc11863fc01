/*
 * Drives a package installation through all its phases and checks what each collaborator was asked
 * to do. A request starts a task that lists the registry, downloads and verifies the archive,
 * stages it, activates it and starts the plugin. Fakes in a PluginWorld record their calls and can
 * be told to fail, and the notifier collects the phases. Tests wait for the final phase, then let
 * the world settle before they read the records. Several tests build a new world for each case so
 * that calls do not carry over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/services/package_installation.hpp"
#include "application/services/plugin_service.hpp"
#include "kit/log/log.hpp"
#include "support/application/plugin_world.hpp"

namespace quorvane::application {
namespace {

using testing::catalog_entry;
using testing::fails_with;
using testing::must;
using testing::PluginWorld;
using testing::registry_package;
using Category = domain::InstallationFailureCategory;
using Phase = domain::InstallationPhase;
using Status = PluginStatusEntry;
using Kinds = std::vector<std::string>;

constexpr auto installation_target = plugin_service_log_target;
const std::string package = "com.pkg";

// Copies the characters as raw bytes, which makes an archive whose fake digest can be read
// directly in the tests.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

domain::DomainError infrastructure(const std::string& text) {
    return domain::DomainError::infrastructure(text);
}

// Builds the expected final phase. Outcomes are compared whole, so both the category and the exact
// message have to match.
Phase failure(Category category, std::string message) {
    return Phase::failed(domain::InstallationFailure{category, std::move(message)});
}

// A registry that offers com.pkg 2.0.0 (recommended) with the archive "abc123", whose digest in
// the fake installer is its own text.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The catalogue states the digest as "ABC123" while the archive yields "abc123". A
        // successful install thus also shows that letter case does not matter when digests are
        // compared.
        world.registry->set_catalogue(
            {{registry_package(package, "2.0.0", {{"1.0.0", "old"}, {"2.0.0", "ABC123"}})}});
        world.registry->set_archive(package, "2.0.0", bytes("abc123"));
        // Activation puts the new version in the catalog.
        world.installer->on_activate = [this] { world.catalog->set_entries({version("2.0.0")}); };
    }

    static CatalogEntry version(const std::string& text) {
        CatalogEntry entry = catalog_entry(package, "index.js");
        entry.version = text;
        return entry;
    }

    // An update of a plugin whose version 1.0.0 is installed, in the given state.
    void installed(PluginRuntimeStatus status) {
        // Three fakes have to agree: the catalog names the old version, the installer knows that a
        // folder is in place, and the runtime reports the given state.
        world.catalog->set_entries({version("1.0.0")});
        world.installer->installed.insert(package);
        world.runtime->set_status(package, Status{status});
    }

    // Requests the install, waits for its final phase and then settles. The last step matters
    // because the final phase is announced while the task still holds the package, so work may
    // remain after the wait returns.
    Phase install() {
        must(world.service->install_package_spawn(package));
        const Phase outcome = world.notifier->wait_for_outcome(package);
        world.settle();
        return outcome;
    }

    PluginWorld world;
    log::CaptureSink logs;
};

TEST_F(InstallationTest, ASuccessfulInstallRunsEveryPhaseAndStartsTheNewVersion) {
    const std::thread::id blocking = world.blocking_thread();
    EXPECT_EQ(install(), Phase::completed());
    EXPECT_EQ(world.notifier->kinds(package),
              (Kinds{"downloading", "verifying", "extracting", "activating", "completed"}));
    // The archive is requested in exactly the recommended version, although the catalogue also
    // offers 1.0.0.
    EXPECT_EQ(world.registry->calls(), (Kinds{"list_plugins", "download:com.pkg@2.0.0"}));
    EXPECT_EQ(world.installer->calls(),
              (Kinds{"verify:com.pkg@2.0.0", "stage:com.pkg@2.0.0", "activate:com.pkg"}));
    // The folder work never runs on a task thread.
    EXPECT_EQ(world.installer->threads(), std::set<std::thread::id>{blocking});
    // The stop is issued on a first install as well, when nothing is running yet.
    EXPECT_EQ(world.runtime->calls(), (Kinds{"stop:com.pkg", "start:com.pkg"}));
    EXPECT_EQ(world.runtime->started().at(0).version, "2.0.0");
}

TEST_F(InstallationTest, AnUpdateReplacesTheRunningVersionAndDeletesThePreviousOne) {
    installed(PluginRuntimeStatus::Running);
    EXPECT_EQ(install(), Phase::completed());
    // The "displaced" ending marks an activation that replaced an installed version; a first
    // install records the call without it.
    EXPECT_EQ(world.installer->calls().back(), "activate:com.pkg:displaced");
    EXPECT_EQ(world.runtime->calls(), (Kinds{"stop:com.pkg", "start:com.pkg"}));
    EXPECT_EQ(world.runtime->started().at(0).version, "2.0.0");
}

TEST_F(InstallationTest, FailuresBeforeActivationEndTheTaskWithTheirPhasesAndCategory) {
    struct Case {
        std::string name;
        // Runs after the case's world has been given a working catalogue and archive, so each case
        // changes only the one thing that should fail.
        std::function<void(PluginWorld&)> arrange;
        Kinds phases;
        Phase outcome;
        Kinds registry_calls;
    };
    // Shared by four cases, because a missing package, a missing recommendation, an unusable entry
    // and a shadowed package all end in the same message.
    const std::string no_version = "package 'com.pkg' has no installable version on the Registry";
    const Kinds listed_only{"list_plugins"};
    const Kinds downloaded{"list_plugins", "download:com.pkg@2.0.0"};
    const std::vector<Case> cases = {
        {"registry down",
         [](PluginWorld& w) { w.registry->fail_listing(infrastructure("connection refused")); },
         {"downloading", "failed"},
         failure(Category::Network, "Infrastructure error: connection refused"),
         listed_only},
        {"not listed",
         [](PluginWorld& w) {
             // The listing succeeds but holds another package, so the task stops without a
             // download.
             w.registry->set_catalogue({{registry_package("com.other", "1.0.0", {{"1.0.0", "x"}})}});
         },
         {"downloading", "failed"},
         failure(Category::Internal, no_version),
         listed_only},
        {"no recommended version",
         [](PluginWorld& w) {
             w.registry->set_catalogue({{registry_package(package, std::nullopt, {{"2.0.0", "x"}})}});
         },
         {"downloading", "failed"},
         failure(Category::Internal, no_version),
         listed_only},
        {"recommended version without artifact",
         [](PluginWorld& w) {
             // The version is listed twice, first with an empty digest and then with a usable one.
             // The first match decides, so the second entry does not rescue the install.
             w.registry->set_catalogue(
                 {{registry_package(package, "2.0.0", {{"2.0.0", ""}, {"2.0.0", "x"}})}});
         },
         {"downloading", "failed"},
         failure(Category::Internal, no_version),
         listed_only},
        {"only a later package of that name is installable",
         [](PluginWorld& w) {
             // Two packages share the name, and the first has neither a recommendation nor
             // versions. The search ends at that one and never reaches the installable package
             // behind it.
             w.registry->set_catalogue({{registry_package(package, std::nullopt, {}),
                                         registry_package(package, "2.0.0", {{"2.0.0", "abc123"}})}});
         },
         {"downloading", "failed"},
         failure(Category::Internal, no_version),
         listed_only},
        {"download fails",
         [](PluginWorld& w) { w.registry->fail_downloads(infrastructure("HTTP status 500")); },
         {"downloading", "failed"},
         failure(Category::Network, "Infrastructure error: HTTP status 500"),
         downloaded},
        {"checksum mismatch",
         [](PluginWorld& w) { w.registry->set_archive(package, "2.0.0", bytes("tampered")); },
         {"downloading", "verifying", "failed"},
         failure(Category::ChecksumMismatch, "checksum mismatch: expected ABC123, got tampered"),
         downloaded},
        {"rejected archive",
         [](PluginWorld& w) { w.installer->reject_reason = "entry escapes the folder: ../x"; },
         {"downloading", "verifying", "extracting", "failed"},
         failure(Category::RejectedArchive, "rejected archive: entry escapes the folder: ../x"),
         downloaded},
        {"worker ends abnormally",
         [](PluginWorld& w) { w.installer->throw_in_stage = "disk on fire"; },
         {"downloading", "verifying", "extracting", "failed"},
         failure(Category::Internal, "installation task panicked: disk on fire"),
         downloaded},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The fixture's own world lasts for the whole test, so its recorded calls and phases would
        // mix between cases.
        PluginWorld fresh;
        fresh.registry->set_catalogue({{registry_package(package, "2.0.0", {{"2.0.0", "ABC123"}})}});
        fresh.registry->set_archive(package, "2.0.0", bytes("abc123"));
        entry.arrange(fresh);
        must(fresh.service->install_package_spawn(package));
        EXPECT_EQ(fresh.notifier->wait_for_outcome(package), entry.outcome);
        fresh.settle();
        EXPECT_EQ(fresh.notifier->kinds(package), entry.phases);
        EXPECT_EQ(fresh.registry->calls(), entry.registry_calls);
        // A failure before activation leaves the plugin alone: it is not even stopped. The stop
        // belongs to the activation phase.
        EXPECT_TRUE(fresh.runtime->calls().empty());
        for (const std::string& call : fresh.installer->calls())
            EXPECT_EQ(call.rfind("activate", 0), std::string::npos);
    }
}

TEST_F(InstallationTest, AFailedActivationRestartsThePreviousVersionOnlyWhenItWasRunning) {
    struct Case {
        std::string name;
        PluginRuntimeStatus before;
        bool restart_fails;
        Kinds runtime_calls;
    };
    // Starting counts as running, so that plugin is restarted too. Stopped and failed plugins also
    // receive the stop but are not started again, since an update should not bring up a plugin
    // that was down before.
    const std::vector<Case> cases = {
        {"running", PluginRuntimeStatus::Running, false, {"stop:com.pkg", "start:com.pkg"}},
        {"running, restart fails", PluginRuntimeStatus::Starting, true, {"stop:com.pkg", "start:com.pkg"}},
        {"stopped", PluginRuntimeStatus::Stopped, false, {"stop:com.pkg"}},
        {"in error", PluginRuntimeStatus::Error, false, {"stop:com.pkg"}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The log sink belongs to the fixture and is shared by all cases; a warning left over from
        // the restart case would make the following ones fail.
        logs.clear();
        PluginWorld fresh;
        fresh.registry->set_catalogue({{registry_package(package, "2.0.0", {{"2.0.0", "abc123"}})}});
        fresh.registry->set_archive(package, "2.0.0", bytes("abc123"));
        fresh.catalog->set_entries({version("1.0.0")});
        fresh.installer->installed.insert(package);
        // Activation fails after the stop has already happened, which is the point where a restart
        // becomes necessary.
        fresh.installer->activation_failure = infrastructure("folder is in use");
        fresh.runtime->set_status(package, Status{entry.before});
        if (entry.restart_fails) fresh.runtime->fail_start(package, infrastructure("spawn failed"));

        must(fresh.service->install_package_spawn(package));
        // The reported failure is that of the activation, even in the case where the restart fails
        // as well. The second error goes only to the log.
        EXPECT_EQ(fresh.notifier->wait_for_outcome(package),
                  failure(Category::Internal, "Infrastructure error: folder is in use"));
        fresh.settle();
        EXPECT_EQ(fresh.notifier->kinds(package),
                  (Kinds{"downloading", "verifying", "extracting", "activating", "failed"}));
        EXPECT_EQ(fresh.runtime->calls(), entry.runtime_calls);
        // The catalog still holds the old entry because the activation did not go through, so the
        // restart picks up 1.0.0.
        if (entry.runtime_calls.size() > 1) EXPECT_EQ(fresh.runtime->started().at(0).version, "1.0.0");
        // The staged folder has to be dropped last, or the rejected version would stay on disk.
        EXPECT_EQ(fresh.installer->calls().back(), "discard:com.pkg");
        // Comparing with restart_fails checks both directions: the warning appears when the
        // restart fails and is absent in the other three cases.
        EXPECT_EQ(
            logs.contains(log::Level::Warn, installation_target,
                          "Failed to restart the previous version after a failed update",
                          {{"package_id", package}, {"restart_error", "Infrastructure error: spawn failed"}}),
            entry.restart_fails);
    }
}

TEST_F(InstallationTest, AnUpdateWhoseNewVersionFailsToStartEndsCompletedWithTheNewVersionInPlace) {
    struct Case {
        std::string name;
        std::function<void(testing::FakePluginRuntime&)> break_start;
        // Holds the expected error text of the warning, or nothing when no warning may be logged.
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {"start fails",
         [](testing::FakePluginRuntime& runtime) {
             runtime.fail_start(package, infrastructure("node exited"));
         },
         "Infrastructure error: node exited"},
        {"start records an error",
         [](testing::FakePluginRuntime& runtime) {
             // Here the start call itself succeeds and the problem is visible only in the status
             // recorded afterwards. The warning then takes the status's detail text, "main.js
             // missing", and not its code.
             runtime.set_status_after_start(
                 package, Status{PluginRuntimeStatus::Error, "SPAWN_FAILED", "main.js missing"});
         },
         "main.js missing"},
        // Still starting when the start returns, as a process that exits at once is.
        {"exits at once", [](testing::FakePluginRuntime&) {}, std::nullopt},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        logs.clear();
        PluginWorld fresh;
        fresh.registry->set_catalogue({{registry_package(package, "2.0.0", {{"2.0.0", "abc123"}})}});
        fresh.registry->set_archive(package, "2.0.0", bytes("abc123"));
        fresh.catalog->set_entries({version("1.0.0")});
        fresh.installer->installed.insert(package);
        // Both steps happen at activation, before the new process is started: the catalog switches
        // to 2.0.0 and the start is made to fail. The hook refers to this iteration's variables,
        // which last until after the outcome has been awaited.
        fresh.installer->on_activate = [&] {
            fresh.catalog->set_entries({version("2.0.0")});
            entry.break_start(*fresh.runtime);
        };
        fresh.runtime->set_status(package, Status{PluginRuntimeStatus::Running});

        must(fresh.service->install_package_spawn(package));
        // Once activation has succeeded, a failed start does not turn the installation into a
        // failure.
        EXPECT_EQ(fresh.notifier->wait_for_outcome(package), Phase::completed());
        fresh.settle();
        EXPECT_EQ(fresh.notifier->kinds(package),
                  (Kinds{"downloading", "verifying", "extracting", "activating", "completed"}));
        // The previous version is gone with the activation; nothing brings it back.
        EXPECT_EQ(fresh.installer->calls().back(), "activate:com.pkg:displaced");
        // A single start is expected. Falling back to the old version would add another one.
        EXPECT_EQ(fresh.runtime->calls(), (Kinds{"stop:com.pkg", "start:com.pkg"}));
        EXPECT_EQ(fresh.runtime->started().at(0).version, "2.0.0");
        // The first check ignores the fields, so it also proves that no such warning exists in the
        // last case. The second adds the package and the error text where a warning is due.
        EXPECT_EQ(logs.contains(log::Level::Warn, installation_target, "Installed package's process failed to start"),
                  entry.warning.has_value());
        if (entry.warning) {
            EXPECT_TRUE(logs.contains(log::Level::Warn, installation_target, "Installed package's process failed to start",
                                      {{"package_id", package}, {"error", *entry.warning}}));
        }
    }
}

TEST_F(InstallationTest, AFirstInstallThatDoesNotStartStaysInstalledWithAWarning) {
    // Nothing was installed before, so there is no version to go back to; the outcome is the same
    // as for an update.
    world.runtime->fail_start(package, infrastructure("node exited"));
    EXPECT_EQ(install(), Phase::completed());
    EXPECT_EQ(world.installer->calls().back(), "activate:com.pkg");
    EXPECT_TRUE(logs.contains(log::Level::Warn, installation_target, "Installed package's process failed to start",
                              {{"package_id", package}, {"error", "Infrastructure error: node exited"}}));
}

TEST_F(InstallationTest, ASecondRequestIsRefusedDuringEveryPhaseAndAcceptedOnceTheTaskEnded) {
    // The hook may run on a different thread from the test body, so additions to the list are
    // guarded.
    std::mutex mutex;
    std::vector<std::string> refusals;
    world.notifier->set_hook([&](const std::string& id, const Phase&) {
        // Asks for the same package from inside each phase notification, while the task is still
        // between steps.
        auto again = world.service->install_package_spawn(id);
        std::lock_guard lock(mutex);
        refusals.push_back(again ? "accepted" : again.error().text());
    });
    EXPECT_EQ(install(), Phase::completed());
    const std::string refused = "An Installation is already in progress for package: com.pkg";
    // One refusal for each of the five phases. The last comes from "completed" itself, so the
    // package is released only after its final phase has been announced.
    EXPECT_EQ(refusals, (Kinds(5, refused)));

    // Removed before the next install, since that run would otherwise add further refusals and the
    // hook refers to locals of this test.
    world.notifier->set_hook(nullptr);
    must(world.service->install_package_spawn(package));
    // The notifier still remembers the first outcome, so the wait has to ask for the second one or
    // it would return at once.
    EXPECT_EQ(world.notifier->wait_for_outcome(package, 2), Phase::completed());
    world.settle();
}

TEST_F(InstallationTest, InstallationsOfDifferentPackagesRunSideBySide) {
    world.registry->set_catalogue({{registry_package(package, "2.0.0", {{"2.0.0", "abc123"}}),
                                    registry_package("com.second", "1.0.0", {{"1.0.0", "zz"}})}});
    world.registry->set_archive("com.second", "1.0.0", bytes("zz"));
    // The fixture's hook would replace the catalog with a single entry on each activation, and the
    // other package would then be missing when it is started. The next line lists both in advance
    // instead.
    world.installer->on_activate = nullptr;
    world.catalog->set_entries({version("2.0.0"), catalog_entry("com.second", "main.js")});

    // Stops the first task at a known point, so the overlap does not depend on timing. It must be
    // set before that task is spawned.
    world.registry->hold_next_listing();
    must(world.service->install_package_spawn(package));
    // The first task's opening turn ends in the held listing.
    world.settle();
    must(world.service->install_package_spawn("com.second"));
    // The lock is per package: the waiting one is refused while the other has just been accepted.
    EXPECT_TRUE(fails_with<domain::DomainError::InstallationAlreadyInProgress>(
        world.service->install_package_spawn(package)));
    // The second finishes while the first still waits for its listing.
    EXPECT_EQ(world.notifier->wait_for_outcome("com.second"), Phase::completed());
    // The first task has reported only its opening phase, which shows that the second one really
    // overtook it.
    EXPECT_EQ(world.notifier->kinds(package), (Kinds{"downloading"}));
    // Without this the first task would stay in its listing, and the wait below could not end.
    world.registry->release_listing();
    EXPECT_EQ(world.notifier->wait_for_outcome(package), Phase::completed());
    world.settle();
}

TEST(InstallTarget, TheFirstPackageAndVersionOfTheNameDecide) {
    RegistryCatalogue catalogue{
        {registry_package("a", "1.0.0", {{"0.9.0", "c0"}, {"1.0.0", "c1"}, {"1.0.0", "c2"}}),
         registry_package("a", "3.0.0", {{"3.0.0", "c3"}})}};
    // The first "a" recommends 1.0.0, so 0.9.0 is passed over, and of the two 1.0.0 entries the
    // earlier one supplies "c1". The later package "a" with 3.0.0 is not considered, although its
    // version is higher.
    EXPECT_EQ(select_install_target(catalogue, "a"), (InstallRequest{"a", "1.0.0", "c1"}));
    // Package names are matched with regard to letter case, unlike queue names and digests.
    EXPECT_EQ(select_install_target(catalogue, "A"), std::nullopt);
    EXPECT_EQ(select_install_target(catalogue, "b"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::application
