/*
 * Exercises the connection bookkeeping of SessionMaps directly, with no registry or lock around
 * it. A connection is first registered with its channels and given a role, then bound under a
 * plugin, editor or client name, and the lookups are checked before and after rebinding or
 * removal. The rule running through the tests is that a plugin name or client uuid belongs to the
 * connection bound last, so removing an older connection must not disturb the newer one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>

#include "server/session/live_session_registry.hpp"

namespace quorvane::server {
namespace {

// Real channels on an executor that nobody runs: sends only queue.
class SessionRegistryTest : public ::testing::Test {
protected:
    ConnectionPipes pipes() { return ConnectionPipes::make(io_.get_executor()); }
    // Binds no name, so each test chooses its own. The pipes go into `keep` because they hold the
    // writer's end: were they dropped here, sends to this connection would fail.
    ConnectionId add(ConnectionRole role, std::vector<ConnectionPipes>& keep) {
        const ConnectionId id = ConnectionId::make();
        keep.push_back(pipes());
        maps_.register_connection(id, keep.back().channels);
        maps_.set_role(id, role);
        return id;
    }

    // Declared before `keep_`, so it is destroyed after the pipes built on its executor.
    boost::asio::io_context io_;
    SessionMaps maps_;
    std::vector<ConnectionPipes> keep_;
};

TEST_F(SessionRegistryTest, RemovingAnUnknownConnectionChangesNothing) {
    const ConnectionId known = add(ConnectionRole::Client, keep_);
    maps_.bind_client("c1", known);
    // This id was never registered, so there is nothing to report and "c1" must stay bound.
    const RemovedConnection removed = maps_.remove_connection(ConnectionId::make());
    EXPECT_FALSE(removed.plugin);
    EXPECT_FALSE(removed.client_uuid);
    EXPECT_FALSE(removed.role);
    EXPECT_EQ(maps_.client_of_connection(known), "c1");
    EXPECT_EQ(maps_.client_outbounds().size(), 1u);
}

TEST_F(SessionRegistryTest, APluginThatReconnectsKeepsOnlyItsNewConnection) {
    const ConnectionId old_connection = add(ConnectionRole::Plugin, keep_);
    const ConnectionId new_connection = add(ConnectionRole::Plugin, keep_);
    EXPECT_FALSE(maps_.bind_plugin("p", old_connection, 1));
    // A bind hands back the connection it displaced; the first bind displaced none and returned
    // nothing.
    EXPECT_EQ(maps_.bind_plugin("p", new_connection, 2), old_connection);
    EXPECT_FALSE(maps_.live_plugin_binding(old_connection));
    EXPECT_EQ(maps_.live_plugin_binding(new_connection), (PluginBinding{"p", 2}));

    const RemovedConnection removed_old = maps_.remove_connection(old_connection);
    // The old connection no longer owns "p". Reporting the plugin here would make it look gone
    // while the new connection still serves it. The role is still reported, as it belongs to the
    // connection and not to the binding.
    EXPECT_FALSE(removed_old.plugin);
    EXPECT_EQ(removed_old.role, ConnectionRole::Plugin);
    const auto route = maps_.plugin_route("p");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->connection_id, new_connection);
    EXPECT_EQ(route->spawn_generation, 2u);

    EXPECT_EQ(maps_.remove_connection(new_connection).plugin, (PluginBinding{"p", 2}));
    EXPECT_FALSE(maps_.plugin_route("p"));
}

// Returning the connection as its own predecessor would make a caller mistake the live connection
// for a displaced one.
TEST_F(SessionRegistryTest, BindingAPluginToItsOwnConnectionReplacesNothing) {
    const ConnectionId connection = add(ConnectionRole::Plugin, keep_);
    EXPECT_FALSE(maps_.bind_plugin("p", connection, 1));
    EXPECT_FALSE(maps_.bind_plugin("p", connection, 1));
    EXPECT_EQ(maps_.live_plugin_binding(connection), (PluginBinding{"p", 1}));
}

TEST_F(SessionRegistryTest, EditorPanelsLeaveThePluginsSetOneByOne) {
    const ConnectionId first = add(ConnectionRole::Editor, keep_);
    const ConnectionId second = add(ConnectionRole::Editor, keep_);
    maps_.bind_editor("p", first);
    // Unlike a plugin bind, a second editor joins the first instead of displacing it.
    maps_.bind_editor("p", second);
    EXPECT_EQ(maps_.editor_outbounds("p").size(), 2u);
    (void)maps_.remove_connection(first);
    ASSERT_EQ(maps_.editor_outbounds("p").size(), 1u);
    EXPECT_EQ(maps_.editor_outbounds("p").front().first, second);
    EXPECT_FALSE(maps_.editor_binding(first));
    (void)maps_.remove_connection(second);
    EXPECT_TRUE(maps_.editor_outbounds("p").empty());
}

TEST_F(SessionRegistryTest, ClientUuidsFollowTheirNewestConnection) {
    const ConnectionId old_connection = add(ConnectionRole::Client, keep_);
    const ConnectionId new_connection = add(ConnectionRole::Client, keep_);
    maps_.bind_client("c1", old_connection);
    maps_.bind_client("c1", new_connection);
    // "c1" has already moved to the new connection, so the old one leaves without a uuid.
    EXPECT_FALSE(maps_.remove_connection(old_connection).client_uuid);
    EXPECT_EQ(maps_.client_outbound("c1")->first, new_connection);

    // One connection under two uuids loses both.
    maps_.bind_client("c2", new_connection);
    // Only the presence of a uuid is checked, not which of the two is reported.
    EXPECT_TRUE(maps_.remove_connection(new_connection).client_uuid);
    EXPECT_TRUE(maps_.connected_client_uuids().empty());
}

TEST_F(SessionRegistryTest, ABroadcastReachesEachClientConnectionOnceTheFirstNamedBeforeTheRest) {
    const ConnectionId a = add(ConnectionRole::Client, keep_);
    const ConnectionId b = add(ConnectionRole::Client, keep_);
    const ConnectionId c = add(ConnectionRole::Client, keep_);
    const ConnectionId editor = add(ConnectionRole::Editor, keep_);
    maps_.bind_client("c1", a);
    maps_.bind_client("c2", b);
    maps_.bind_client("c3", c);
    // The second uuid for `b` makes four bindings but three connections, so a visit per uuid would
    // reach `b` twice.
    maps_.bind_client("c4", b);
    const auto visited = [&](const ConnectionId* first) {
        std::vector<ConnectionId> order;
        maps_.visit_client_outbounds(first, [&](const ConnectionId& id, const OutboundSender&) { order.push_back(id); });
        return order;
    };
    // Only the place of the first connection is fixed; the rest are compared without regard to
    // order.
    const auto sorted = [](std::vector<ConnectionId> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    auto order = visited(&b);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), b);
    EXPECT_EQ(sorted(order), sorted({a, b, c}));
    // An editor named as first is not a client, so it is neither visited nor added.
    EXPECT_EQ(sorted(visited(&editor)), sorted({a, b, c}));

    // A uuid that moves takes its old connection out of the broadcast, unless another uuid keeps it.
    maps_.bind_client("c1", c);
    maps_.bind_client("c2", a);
    // Now c1 and c3 lead to `c`, c2 to `a` and c4 to `b`, so all three are still reached.
    EXPECT_EQ(sorted(visited(nullptr)), sorted({a, b, c}));
    EXPECT_EQ(maps_.client_of_connection(b), "c4");
    EXPECT_EQ(maps_.client_of_connection(a), "c2");
    // This takes the last uuid from `b`, which drops out even when named as first.
    maps_.bind_client("c4", c);
    EXPECT_EQ(sorted(visited(&b)), sorted({a, c}));
    EXPECT_FALSE(maps_.client_of_connection(b));
    EXPECT_FALSE(maps_.client_of_connection(editor));
    (void)maps_.remove_connection(c);
    // Removing `c` takes c1, c3 and c4 with it, leaving `a` under c2.
    EXPECT_EQ(visited(nullptr), std::vector<ConnectionId>{a});
}

TEST_F(SessionRegistryTest, ControlToAFinishedWriterIsRefused) {
    const ConnectionId live = add(ConnectionRole::Client, keep_);
    const ConnectionId finished = ConnectionId::make();
    {
        // The writer's end goes with these pipes; the registry keeps only the senders.
        ConnectionPipes gone = pipes();
        maps_.register_connection(finished, gone.channels);
    }
    // Success means the instruction was queued, since no writer runs to take it.
    EXPECT_TRUE(maps_.send_control(live, CloseReason::SessionReplaced));
    EXPECT_FALSE(maps_.send_control(finished, CloseReason::SessionReplaced));
    EXPECT_FALSE(maps_.send_control(ConnectionId::make(), CloseReason::SessionReplaced));
}

TEST_F(SessionRegistryTest, UuidsWithoutChannelsAreUnreachable) {
    const ConnectionId connection = add(ConnectionRole::Client, keep_);
    maps_.bind_client("c1", connection);
    // Binding does not require a registered connection: "c2" counts as a connected uuid yet has no
    // sender, so the uuid count can exceed the number of reachable clients.
    maps_.bind_client("c2", ConnectionId::make());
    const auto outbounds = maps_.client_outbounds();
    ASSERT_EQ(outbounds.size(), 1u);
    EXPECT_EQ(outbounds.front().first, connection);
    EXPECT_FALSE(maps_.client_outbound("c2"));
    EXPECT_EQ(maps_.connected_client_uuids().size(), 2u);
}

}  // namespace
}  // namespace quorvane::server
