/*
 * Checks the small adapters that tell the editor about connection requests, plugin statuses and
 * installation phases, and the one that reports which clients are connected. The first three are
 * handed the app handle of EditorEvents, so a call on the adapter ends as a recorded event whose
 * name and JSON text are compared. When the recorder refuses events they behave differently: the
 * approval adapter stays silent, the status adapter warns and the installation adapter logs an
 * error. The status adapter also remembers the last entry of a plugin, which decides whether a
 * publication is announced. The presence adapter emits nothing here and is asked against a session
 * world with live sockets.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop/adapters/notification_adapters.hpp"
#include "domain/views_installation.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "tests/desktop/adapters/editor_events.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

using application::PluginRuntimeStatus;
using application::PluginStatusEntry;

// ---- Connection requests ----------------------------------------------------------------------

TEST(ClientApprovalAdapter, AsksTheEditorWithTheRequestIdAndTheNameUnchanged) {
    // The quotes in the first name must come out escaped in the JSON, and the empty name of the
    // second request is still sent as "" instead of being dropped.
    EditorEvents editor;
    desktop::ClientApprovalAdapter adapter(editor.app);
    adapter.notify("0b6e1c2a-51d5-4c2e-9f0a-3f1e2d4c5b6a", "Kitchen \"tablet\"");
    adapter.notify("0b6e1c2a-51d5-4c2e-9f0a-3f1e2d4c5b6b", "");
    EXPECT_EQ(editor.take(),
              (std::vector<EditorEvent>{
                  {"client-connection-request",
                   R"({"uuid":"0b6e1c2a-51d5-4c2e-9f0a-3f1e2d4c5b6a","name":"Kitchen \"tablet\""})"},
                  {"client-connection-request", R"({"uuid":"0b6e1c2a-51d5-4c2e-9f0a-3f1e2d4c5b6b","name":""})"}}));
}

// Follows a request all the way round: the approvals create the uuid, the adapter puts it in the
// event, and the answer given with the uuid read from that event must reach the callback.
TEST(ClientApprovalAdapter, TheEditorAnswersWithTheUuidItWasShown) {
    EditorEvents editor;
    auto approvals = std::make_shared<server::PendingApprovals>(std::make_shared<desktop::ClientApprovalAdapter>(editor.app));
    // Holds -1 until the callback stores a decision, so a missing answer shows up in the final
    // comparison.
    std::atomic<int> decision{-1};
    auto request = approvals->request_approval(
        "Tablet", [&](server::ApprovalDecision answer) { decision = static_cast<int>(answer); });
    const auto events = editor.take();
    ASSERT_EQ(events.size(), 1u);
    const auto payload = json::parse(events[0].payload);
    ASSERT_TRUE(payload);
    const std::string uuid(*payload->if_object()->find("uuid")->if_string());
    // A uuid in text form is 32 hexadecimal digits and four hyphens, 36 characters in all; the
    // next check allows lower-case digits alone.
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
    approvals->respond(uuid, true);
    EXPECT_EQ(decision.load(), static_cast<int>(server::ApprovalDecision::Approved));
}

TEST(ClientApprovalAdapter, AFailedEmissionIsDroppedWithoutALog) {
    EditorEvents editor;
    editor.fail_with("the window is gone");
    log::CaptureSink sink;
    desktop::ClientApprovalAdapter(editor.app).notify("0b6e1c2a-51d5-4c2e-9f0a-3f1e2d4c5b6a", "Tablet");
    // The sink must be empty altogether, so a record of any level or text fails the test.
    EXPECT_TRUE(sink.events().empty());
}

// ---- Plugin statuses --------------------------------------------------------------------------

struct Publication {
    std::string plugin;
    PluginRuntimeStatus status;
    // A missing code is a value of its own: going from none to "E" with the same message counts as
    // a change.
    std::optional<std::string> code;
    std::optional<std::string> message;
};

// A publication is announced when its status, code or message differs from the last entry of the
// same plugin. The first one for a plugin is announced too, even when it says Available, which is
// what status answers for an unknown plugin.
TEST(PluginStatusAdapter, AnnouncesOnlyChangesOfStatusCodeOrMessage) {
    using S = PluginRuntimeStatus;
    struct Case {
        std::string name;
        std::vector<Publication> publications;
        std::size_t announcements;
    };
    // In "two plugins" the third publication repeats the last entry of "a", although "b" came
    // between them, so there are 2 announcements. In "back and forth" the return to Running is
    // compared with Disconnected, not with the older Running, so there are 3.
    const std::vector<Case> cases{
        {"running twice", {{"a", S::Running, {}, {}}, {"a", S::Running, {}, {}}}, 1},
        {"a plugin never seen", {{"a", S::Stopped, {}, {}}}, 1},
        {"available for a plugin never seen", {{"a", S::Available, {}, {}}}, 1},
        {"the same error twice", {{"a", S::Error, "E", "m"}, {"a", S::Error, "E", "m"}}, 1},
        {"another message", {{"a", S::Error, "E", "first"}, {"a", S::Error, "E", "second"}}, 2},
        {"another code", {{"a", S::Error, "E1", "m"}, {"a", S::Error, "E2", "m"}}, 2},
        {"a code appears", {{"a", S::Error, {}, "m"}, {"a", S::Error, "E", "m"}}, 2},
        {"another status", {{"a", S::Starting, {}, {}}, {"a", S::Running, {}, {}}}, 2},
        {"two plugins", {{"a", S::Running, {}, {}}, {"b", S::Running, {}, {}}, {"a", S::Running, {}, {}}}, 2},
        {"back and forth",
         {{"a", S::Running, {}, {}}, {"a", S::Disconnected, {}, {}}, {"a", S::Running, {}, {}}},
         3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Editor and adapter are new for each case, because the plugin names repeat and a
        // remembered entry would suppress an announcement.
        EditorEvents editor;
        desktop::PluginStatusAdapter adapter(editor.app);
        for (const auto& publication : test.publications) {
            adapter.publish(publication.plugin, publication.status, publication.code, publication.message);
        }
        const auto events = editor.take();
        EXPECT_EQ(events.size(), test.announcements);
        // The event carries null: it says that something changed, but not which plugin or to what.
        for (const auto& event : events) EXPECT_EQ(event, (EditorEvent{"plugin:status-updated", "null"}));
    }
}

TEST(PluginStatusAdapter, KeepsTheLastEntryOfEachPluginAndAvailableForOthers) {
    EditorEvents editor;
    desktop::PluginStatusAdapter adapter(editor.app);
    EXPECT_EQ(adapter.status("com.example.deck"), (PluginStatusEntry{PluginRuntimeStatus::Available, {}, {}}));
    adapter.publish("com.example.deck", PluginRuntimeStatus::Error, "HANDSHAKE_TIMEOUT", "no handshake");
    adapter.publish("com.example.other", PluginRuntimeStatus::Running, std::nullopt, std::nullopt);
    EXPECT_EQ(adapter.status("com.example.deck"),
              (PluginStatusEntry{PluginRuntimeStatus::Error, "HANDSHAKE_TIMEOUT", "no handshake"}));
    EXPECT_EQ(adapter.status("com.example.other"), (PluginStatusEntry{PluginRuntimeStatus::Running, {}, {}}));
    // Publishing replaces the whole entry. With no code or message given, those of the earlier
    // error must be gone and not carried over.
    adapter.publish("com.example.deck", PluginRuntimeStatus::Starting, std::nullopt, std::nullopt);
    EXPECT_EQ(adapter.status("com.example.deck"), (PluginStatusEntry{PluginRuntimeStatus::Starting, {}, {}}));
    EXPECT_EQ(adapter.status("com.example.unknown"), (PluginStatusEntry{PluginRuntimeStatus::Available, {}, {}}));
}

// The entry is kept whether or not the editor could be told, so a later call of status still gives
// the right answer.
TEST(PluginStatusAdapter, AFailedEmissionIsAWarningAndTheStatusIsStillKept) {
    EditorEvents editor;
    editor.fail_with("the window is gone");
    log::CaptureSink sink;
    desktop::PluginStatusAdapter adapter(editor.app);
    adapter.publish("com.example.deck", PluginRuntimeStatus::Running, std::nullopt, std::nullopt);
    EXPECT_TRUE(sink.contains(log::Level::Warn, "desktop_lib::adapters::plugin_status",
                              "Failed to emit Plugin status update", {{"error", "the window is gone"}}));
    EXPECT_EQ(adapter.status("com.example.deck").status, PluginRuntimeStatus::Running);
}

// Checks that no announcement is lost or added when publishers overlap. The threads use separate
// plugins, so each one's run of changes is the same however they interleave.
TEST(PluginStatusAdapter, PublishersOnManyThreadsAnnounceEveryChange) {
    EditorEvents editor;
    desktop::PluginStatusAdapter adapter(editor.app);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // The thread number is captured by value, since the loop changes its variable while
        // earlier threads may still be starting.
        threads.emplace_back([&adapter, thread] {
            const std::string plugin = "plugin-" + std::to_string(thread);
            for (int round = 0; round < 50; ++round) {
                // Even rounds publish Running and odd rounds Stopped, so no round repeats the one
                // before it and all 50 must be announced.
                adapter.publish(plugin, round % 2 == 0 ? PluginRuntimeStatus::Running : PluginRuntimeStatus::Stopped,
                                std::nullopt, std::nullopt);
                (void)adapter.status(plugin);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads with 50 changes each make 200 events. The count is final because the threads have
    // been joined.
    EXPECT_EQ(editor.take().size(), 200u);
}

// ---- Installation phases ----------------------------------------------------------------------

TEST(InstallationNotifierAdapter, SendsEachPhaseWithItsPackage) {
    EditorEvents editor;
    desktop::InstallationNotifierAdapter adapter(editor.app);
    adapter.notify_phase("com.example.deck", domain::InstallationPhase::verifying());
    // A failed phase carries a nested failure object, while verifying has its kind and nothing
    // more. The category is written in camel case, as "checksumMismatch".
    adapter.notify_phase("com.example.deck",
                         domain::InstallationPhase::failed({domain::InstallationFailureCategory::ChecksumMismatch,
                                                            "checksum mismatch: expected a, got b"}));
    EXPECT_EQ(editor.take(),
              (std::vector<EditorEvent>{
                  {"marketplace:installation-phase", R"({"packageId":"com.example.deck","phase":{"kind":"verifying"}})"},
                  {"marketplace:installation-phase",
                   R"({"packageId":"com.example.deck","phase":{"kind":"failed","failure":{"category":"checksumMismatch",)"
                   R"("message":"checksum mismatch: expected a, got b"}}})"}}));
}

TEST(InstallationNotifierAdapter, AFailedEmissionIsAnError) {
    EditorEvents editor;
    editor.fail_with("the window is gone");
    log::CaptureSink sink;
    desktop::InstallationNotifierAdapter(editor.app).notify_phase("p", domain::InstallationPhase::extracting());
    EXPECT_TRUE(sink.contains(log::Level::Error, "desktop_lib::adapters::installation_notifier",
                              "Failed to emit marketplace:installation-phase to frontend",
                              {{"error", "the window is gone"}}));
}

// ---- Presence ---------------------------------------------------------------------------------

std::string client_uuid_of(const std::string& client_state) {
    // Expects the message a client reads right after registering; other messages lack the
    // clientUuid looked up here.
    const auto value = json::parse(client_state);
    return std::string(*value->if_object()->find("event")->if_object()->find("payload")->if_object()->find(
        "clientUuid")->if_string());
}

TEST(ClientPresenceAdapter, NamesTheClientsWithALiveSession) {
    SessionWorld world;
    world.current_profile();
    // The same adapter is asked before, during and after the sessions, so it has to read the
    // registry afresh on each call.
    desktop::ClientPresenceAdapter presence(world.registry);
    EXPECT_TRUE(presence.connected_client_uuids().empty());

    auto first = world.register_client("One");
    auto second = world.register_client("Two");
    // Waiting for both states makes sure the server has answered the two registrations before
    // presence is asked.
    const auto first_state = first->read();
    const auto second_state = second->read();
    ASSERT_TRUE(first_state && second_state);
    const std::string first_uuid = client_uuid_of(*first_state);
    const std::string second_uuid = client_uuid_of(*second_state);
    // A socket that never registered is no client.
    TestWsClient anonymous(world.port());
    // This socket is open when the set is compared, so counting bare connections would fail the
    // test.
    ASSERT_TRUE(anonymous.open());
    EXPECT_EQ(presence.connected_client_uuids(), (std::unordered_set<std::string>{first_uuid, second_uuid}));

    first->close();
    // The server notices a closed socket in its own time, so the result is polled until just the
    // second client is left.
    EXPECT_TRUE(eventually(
        [&] { return presence.connected_client_uuids() == std::unordered_set<std::string>{second_uuid}; }));
}

}  // namespace
}  // namespace quorvane::testing
