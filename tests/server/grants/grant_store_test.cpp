/*
 * Checks the life of plugin and editor grants in GrantStore: a token is issued, exchanged for an
 * identity, and that identity binds a connection which can later be replaced, released or revoked.
 * Plugin grants are told apart by generation, so that actions of an earlier process cannot disturb
 * a newer one. Editor grants also expire, and their tests use a clock whose reading and whose
 * sleepers are moved separately. Store coroutines run to completion one by one, while expiry
 * timers run in the background, so tests wait for a timer to fall asleep before they advance it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "kit/log/log.hpp"
#include "server/plugin_auth.hpp"
#include "support/application/run_task.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::server {
namespace {

using testing::TaskRunner;

class GrantStoreTest : public ::testing::Test {
protected:
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        // Blocks until the task is done, so consecutive calls in a test take effect in the order
        // written.
        return runner_.run(std::move(task));
    }
    // Builds the identity by hand with API version 1, the version the grants here are issued for,
    // so a test can bind without validating the token first.
    PluginIdentity identity_of(const plugin::PluginGrant& grant, const std::string& plugin_id) {
        return PluginIdentity{plugin_id, grant.generation, 1};
    }

    // Declared before the stores because they take its executor when they are built.
    TaskRunner runner_{2};
    std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
    std::shared_ptr<GrantStore> store_ = std::make_shared<GrantStore>(clock_, async::PoolExecutor(runner_.executor()));
};

TEST_F(GrantStoreTest, TokensAreSixtyFourLowerCaseHexDigits) {
    const auto first = run(store_->issue_plugin_grant("p", 1));
    EXPECT_EQ(first.token.size(), 64u);
    // npos means no character falls outside the set, which rules out upper-case digits as well.
    EXPECT_EQ(first.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(run(store_->issue_plugin_grant("q", 1)).token, first.token);
}

TEST_F(GrantStoreTest, GenerationsCountAcrossPluginsFromOne) {
    // The counter belongs to the store and not to the plugin: p gets 1, q gets 2, and p's next
    // grant is 3.
    EXPECT_EQ(run(store_->issue_plugin_grant("p", 1)).generation, 1u);
    EXPECT_EQ(run(store_->issue_plugin_grant("q", 1)).generation, 2u);
    EXPECT_EQ(run(store_->issue_plugin_grant("p", 1)).generation, 3u);
}

TEST_F(GrantStoreTest, ANewGrantRetiresTheOldTokenAndBinding) {
    const auto first = run(store_->issue_plugin_grant("p", 1));
    const ConnectionId connection = ConnectionId::make();
    ASSERT_TRUE(run(store_->bind_plugin_connection(identity_of(first, "p"), connection)));
    const auto second = run(store_->issue_plugin_grant("p", 1));

    // Created after both issues, so it records just what follows.
    log::CaptureSink sink;
    EXPECT_FALSE(run(store_->validate_plugin_token(first.token, 1)));
    // One active grant after two issues shows that the second replaced the first instead of
    // standing beside it.
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::plugin_auth", "Plugin auth validate: token not found",
                              {{"token_len", "64"}, {"active_grants", "1"}}));
    // The connection was not released by anyone; issuing the new grant alone ended its binding.
    EXPECT_FALSE(store_->is_current_plugin_connection("p", connection, first.generation));
    // The process started before the new grant cannot bind any more.
    EXPECT_FALSE(run(store_->bind_plugin_connection(identity_of(first, "p"), connection)));
    // Validation returns the identity of the new generation, here 2, where the retired grant had
    // 1.
    EXPECT_EQ(run(store_->validate_plugin_token(second.token, 1)), identity_of(second, "p"));
}

TEST_F(GrantStoreTest, ValidationRefusesOtherLengthsAndVersions) {
    const auto grant = run(store_->issue_plugin_grant("p", 1));
    log::CaptureSink sink;
    // Ten of the 64 characters match the real token, but a prefix is not enough. The log states
    // the length and not the token.
    EXPECT_FALSE(run(store_->validate_plugin_token(grant.token.substr(0, 10), 1)));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::plugin_auth", "Plugin auth validate: token not found",
                              {{"token_len", "10"}}));
    std::string upper = grant.token;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A token made of digits alone has no upper-case form and would still be the valid one, so the
    // check is skipped then.
    if (upper != grant.token) EXPECT_FALSE(run(store_->validate_plugin_token(upper, 1)));
    // The token is right this time; the refusal comes from asking for version 2 on a grant issued
    // for version 1.
    EXPECT_FALSE(run(store_->validate_plugin_token(grant.token, 2)));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::plugin_auth", "Plugin auth validate: API version mismatch",
                              {{"plugin_id", "p"}, {"grant_api_version", "1"}, {"requested", "2"}}));
}

TEST_F(GrantStoreTest, RevokingByGenerationTouchesOnlyThatGeneration) {
    const auto old_grant = run(store_->issue_plugin_grant("p", 1));
    const auto grant = run(store_->issue_plugin_grant("p", 1));
    const ConnectionId connection = ConnectionId::make();
    ASSERT_TRUE(run(store_->bind_plugin_connection(identity_of(grant, "p"), connection)));

    log::CaptureSink sink;
    // A late revoke that names generation 1 while generation 2 is current does nothing: no log,
    // and the current token and binding stay.
    run(store_->revoke_plugin_grant_generation("p", old_grant.generation));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(run(store_->validate_plugin_token(grant.token, 1)));
    EXPECT_TRUE(store_->is_current_plugin_connection("p", connection, grant.generation));

    // Naming the current generation removes the token and the binding together.
    run(store_->revoke_plugin_grant_generation("p", grant.generation));
    EXPECT_TRUE(sink.contains(log::Level::Info, "server::plugin_auth", "Plugin grant generation revoked",
                              {{"plugin_id", "p"}, {"spawn_generation", std::to_string(grant.generation)}}));
    EXPECT_FALSE(run(store_->grant_for_token(grant.token)));
    EXPECT_FALSE(store_->is_current_plugin_connection("p", connection, grant.generation));
}

TEST_F(GrantStoreTest, RevokingWithoutAGrantStillDropsTheBinding) {
    const auto grant = run(store_->issue_plugin_grant("p", 1));
    const ConnectionId connection = ConnectionId::make();
    ASSERT_TRUE(run(store_->bind_plugin_connection(identity_of(grant, "p"), connection)));
    run(store_->revoke_plugin_grant("p"));
    // Starts after the first revoke, so it hears just the second one, which finds no grant and
    // must not log a revocation.
    log::CaptureSink sink;
    run(store_->revoke_plugin_grant("p"));
    EXPECT_FALSE(sink.contains(log::Level::Info, "server::plugin_auth", "Plugin grant revoked"));
    EXPECT_FALSE(store_->is_current_plugin_connection("p", connection, grant.generation));
}

TEST_F(GrantStoreTest, RevocationClosesTheBoundConnection) {
    // The hook may run on one of the runner's threads, so the list is guarded both there and in
    // the final comparison.
    std::mutex mutex;
    std::vector<ConnectionId> closed;
    store_->set_revocation_hook([&](const ConnectionId& id) {
        std::lock_guard lock(mutex);
        closed.push_back(id);
    });
    const auto grant = run(store_->issue_plugin_grant("p", 1));
    const ConnectionId connection = ConnectionId::make();
    ASSERT_TRUE(run(store_->bind_plugin_connection(identity_of(grant, "p"), connection)));
    // The hook must have run by the time this returns, because the list is checked straight after
    // with no waiting.
    run(store_->revoke_all_plugin_grants());
    std::lock_guard lock(mutex);
    EXPECT_EQ(closed, std::vector<ConnectionId>{connection});
}

TEST_F(GrantStoreTest, ReleaseNeedsTheSameConnectionAndGeneration) {
    const auto grant = run(store_->issue_plugin_grant("p", 1));
    const ConnectionId connection = ConnectionId::make();
    const auto bound = run(store_->bind_plugin_connection(identity_of(grant, "p"), connection));
    ASSERT_TRUE(bound);
    // The first bind displaces nobody, so the outcome is present while its replaced field is
    // empty.
    EXPECT_FALSE(bound->replaced);
    const ConnectionId newer = ConnectionId::make();
    // A second bind under the same generation takes over and reports the connection it displaced.
    EXPECT_EQ(run(store_->bind_plugin_connection(identity_of(grant, "p"), newer))->replaced, connection);

    // Connection and generation must both match. The displaced connection fails on the first and
    // generation 2 on the second, so a late release cannot drop the newer binding.
    EXPECT_FALSE(run(store_->release_plugin_connection("p", grant.generation, connection)));
    EXPECT_FALSE(run(store_->release_plugin_connection("p", grant.generation + 1, newer)));
    EXPECT_TRUE(store_->is_current_plugin_connection("p", newer, grant.generation));
    EXPECT_TRUE(run(store_->release_plugin_connection("p", grant.generation, newer)));
    EXPECT_FALSE(store_->is_current_plugin_connection("p", newer, grant.generation));
}

TEST_F(GrantStoreTest, RevokingAllAlsoEndsEditorGrants) {
    // Issuing an editor grant is a plain call and not a coroutine, so it needs no run(). It
    // returns an optional, which is empty when the grant is refused.
    const EditorGrant editor = *store_->issue_editor_grant("p", 1);
    (void)run(store_->issue_plugin_grant("p", 1));
    run(store_->revoke_all_plugin_grants());
    EXPECT_FALSE(run(store_->check_editor_grant(editor.token, 1)));
}

// Reading the time and waking the sleepers move apart, so that the check's own expiry and the
// expiry task can be seen one at a time.
class SplitClock final : public async::Clock {
public:
    // The base is fixed at construction, so the reading changes through set_offset alone and not
    // with real time.
    [[nodiscard]] TimePoint now() const override { return base_ + offset_.load(); }
    [[nodiscard]] boost::asio::awaitable<void> sleep_for(Duration duration) override {
        // Sleepers wait on the inner manual clock. Moving the offset leaves them asleep, and
        // advancing them leaves now() unchanged.
        return sleeps.sleep_for(duration);
    }
    // Sets the distance from the base and does not add to it: 30 seconds followed by 200 reads as
    // 200.
    void set_offset(Duration offset) { offset_ = offset; }

    async::ManualClock sleeps;

private:
    TimePoint base_ = std::chrono::steady_clock::now();
    // Atomic because the test thread sets it while store tasks on the runner's threads may read
    // it.
    std::atomic<Duration> offset_{Duration::zero()};
};

// Adds a second store on the split clock and shares the runner with the base fixture. Tests here
// use editors_, not store_.
class EditorGrantTest : public GrantStoreTest {
protected:
    std::shared_ptr<SplitClock> split_ = std::make_shared<SplitClock>();
    std::shared_ptr<GrantStore> editors_ = std::make_shared<GrantStore>(split_, async::PoolExecutor(runner_.executor()));

    // A grant whose panel connected and left at offset 0.
    std::pair<EditorGrant, EditorIdentity> released(const ConnectionId& panel) {
        // Counting from the timers already asleep lets a test call this more than once: the first
        // call goes from 0 to 2 and the next from 2 to 4.
        const std::size_t sleeping = split_->sleeps.sleeper_count();
        const EditorGrant grant = *editors_->issue_editor_grant("p", 1);
        auto identity = run(editors_->check_editor_grant(grant.token, 1));
        EXPECT_TRUE(identity);
        EXPECT_TRUE(run(editors_->bind_editor_connection(*identity, panel)));
        EXPECT_TRUE(run(editors_->release_editor_connection(*identity, panel)));
        // One expiry timer from the issue, one from the release.
        EXPECT_TRUE(quorvane::testing::eventually([&] { return split_->sleeps.sleeper_count() == sleeping + 2; }));
        return {grant, *identity};
    }
};

TEST_F(EditorGrantTest, AReleasedGrantLastsExactlyItsWindow) {
    struct Case {
        std::chrono::milliseconds after;
        bool usable;
    };
    // The last millisecond of the window still counts: a check at 60,000 ms passes and one at
    // 60,001 ms fails.
    for (const Case& c : {Case{std::chrono::milliseconds(60'000), true}, Case{std::chrono::milliseconds(60'001), false}}) {
        SCOPED_TRACE(c.after.count());
        // Puts the second case back at 0 too; otherwise its grant would be released at 60,000 ms
        // and be only 1 ms old when checked.
        split_->set_offset(std::chrono::milliseconds(0));
        const auto [grant, identity] = released(ConnectionId::make());
        split_->set_offset(c.after);
        log::CaptureSink sink;
        EXPECT_EQ(run(editors_->check_editor_grant(grant.token, 1)).has_value(), c.usable);
        // The timers are still asleep, so it is the check itself that finds the grant expired,
        // revokes it and logs this.
        EXPECT_EQ(sink.contains(log::Level::Info, "server::plugin_auth", "Expired Editor grant revoked"), !c.usable);
    }
}

TEST_F(EditorGrantTest, TheExpiryTaskSparesAPanelThatCameBack) {
    const ConnectionId panel = ConnectionId::make();
    const auto [grant, identity] = released(panel);
    split_->set_offset(std::chrono::seconds(30));
    const ConnectionId again = ConnectionId::make();
    // The identity from the first check still binds after the release, as 30 seconds is inside the
    // window.
    ASSERT_TRUE(run(editors_->bind_editor_connection(identity, again)));
    // Wakes both timers while now() still reads 30 seconds.
    split_->sleeps.advance(std::chrono::seconds(60));
    ASSERT_TRUE(quorvane::testing::eventually([&] { return split_->sleeps.sleeper_count() == 0; }));
    // Far past a window counted from the release or from the return. The grant still passes
    // because a panel holds it.
    split_->set_offset(std::chrono::seconds(200));
    EXPECT_TRUE(run(editors_->check_editor_grant(grant.token, 1)));
}

TEST_F(EditorGrantTest, TheExpiryTaskRemovesAGrantLeftAlone) {
    const auto [grant, identity] = released(ConnectionId::make());
    log::CaptureSink sink;
    // Only the sleepers move and now() stays at offset 0, so the removal comes from the expiry
    // task and not from a check that reads the time.
    split_->sleeps.advance(std::chrono::seconds(60));
    // The task runs on another thread, so the test polls for its log line instead of expecting it
    // at once.
    ASSERT_TRUE(quorvane::testing::eventually([&] {
        return sink.contains(log::Level::Info, "server::plugin_auth", "Expired Editor grant revoked",
                             {{"session_id", grant.session_id}});
    }));
    // Even a check that does not itself see an expired time finds nothing.
    EXPECT_FALSE(run(editors_->check_editor_grant(grant.token, 1)));
}

TEST_F(EditorGrantTest, AReplacedPanelDoesNotReleaseTheGrant) {
    const EditorGrant grant = *editors_->issue_editor_grant("p", 1);
    const auto identity = *run(editors_->check_editor_grant(grant.token, 1));
    const ConnectionId first = ConnectionId::make();
    const ConnectionId second = ConnectionId::make();
    ASSERT_TRUE(run(editors_->bind_editor_connection(identity, first)));
    // Both panels bind with one identity; the second takes the place of the first, which is
    // reported back.
    EXPECT_EQ(run(editors_->bind_editor_connection(identity, second))->replaced, first);
    // The first panel no longer holds the grant, so its release is refused.
    EXPECT_FALSE(run(editors_->release_editor_connection(identity, first)));
    // Revoking returns the connection that was bound. Getting the second one back shows that the
    // refused release left it in place.
    EXPECT_EQ(editors_->revoke_editor_session(grant.session_id), second);
    EXPECT_FALSE(run(editors_->check_editor_grant(grant.token, 1)));
}

TEST_F(EditorGrantTest, RevokingAnUnusedSessionClosesNothing) {
    const EditorGrant grant = *editors_->issue_editor_grant("p", 1);
    log::CaptureSink sink;
    // The grant is gone afterwards, but the result is empty because no panel was bound to it.
    EXPECT_FALSE(editors_->revoke_editor_session(grant.session_id));
    EXPECT_TRUE(sink.contains(log::Level::Info, "server::plugin_auth", "Editor grant revoked",
                              {{"session_id", grant.session_id}}));
    EXPECT_FALSE(run(editors_->check_editor_grant(grant.token, 1)));
    // A well-formed token that the store did not issue is refused like a revoked one.
    EXPECT_FALSE(run(editors_->check_editor_grant(generate_grant_token(), 1)));
}

// No panel connects here, so the window counts from the issue instead of a release, with the same
// limit of 60,000 ms inclusive.
TEST_F(EditorGrantTest, AnUnusedGrantExpiresAWindowAfterItsIssue) {
    struct Case {
        std::chrono::milliseconds after;
        bool usable;
    };
    for (const Case& c : {Case{std::chrono::milliseconds(60'000), true}, Case{std::chrono::milliseconds(60'001), false}}) {
        SCOPED_TRACE(c.after.count());
        // Each case issues its grant at offset 0, so that c.after is the grant's full age.
        split_->set_offset(std::chrono::milliseconds(0));
        const EditorGrant grant = *editors_->issue_editor_grant("p", 1);
        split_->set_offset(c.after);
        log::CaptureSink sink;
        EXPECT_EQ(run(editors_->check_editor_grant(grant.token, 1)).has_value(), c.usable);
        EXPECT_EQ(sink.contains(log::Level::Info, "server::plugin_auth", "Expired Editor grant revoked",
                                {{"session_id", grant.session_id}}),
                  !c.usable);
    }
}

// Apart from the test above: its grants' timers may still be starting, which would blur the count.
TEST_F(EditorGrantTest, TheIssuesOwnTimerRetiresAGrantNobodyEverPresents) {
    const std::size_t sleeping = split_->sleeps.sleeper_count();
    const EditorGrant left = *editors_->issue_editor_grant("p", 1);
    // One timer is expected and not two, since nothing is released. It must be asleep before the
    // advance below, or it could miss it.
    ASSERT_TRUE(quorvane::testing::eventually([&] { return split_->sleeps.sleeper_count() == sleeping + 1; }));
    log::CaptureSink sink;
    split_->sleeps.advance(std::chrono::seconds(60));
    ASSERT_TRUE(quorvane::testing::eventually([&] {
        return sink.contains(log::Level::Info, "server::plugin_auth", "Expired Editor grant revoked",
                             {{"session_id", left.session_id}});
    }));
    EXPECT_FALSE(run(editors_->check_editor_grant(left.token, 1)));
}

TEST_F(EditorGrantTest, APluginHoldsABoundedNumberOfGrantsAndTheOldestUnusedMakesRoom) {
    std::vector<EditorGrant> grants;
    // Fills p's allowance exactly, with index order as age order.
    for (std::size_t index = 0; index < max_editor_grants_per_plugin; ++index) {
        grants.push_back(*editors_->issue_editor_grant("p", 1));
    }
    // The first two are in use by panels; the third is the oldest unused one.
    for (std::size_t index = 0; index < 2; ++index) {
        const auto identity = run(editors_->check_editor_grant(grants[index].token, 1));
        ASSERT_TRUE(identity);
        ASSERT_TRUE(run(editors_->bind_editor_connection(*identity, ConnectionId::make())));
    }
    // One grant more than the allowance. It succeeds by dropping grants[2], since the two older
    // ones are held by panels.
    const EditorGrant newest = *editors_->issue_editor_grant("p", 1);
    EXPECT_TRUE(run(editors_->check_editor_grant(newest.token, 1)));
    EXPECT_FALSE(run(editors_->check_editor_grant(grants[2].token, 1)));
    // The held grants, the next oldest unused one and the last of the batch all remain, so making
    // room cost one grant.
    for (std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{3}, max_editor_grants_per_plugin - 1}) {
        EXPECT_TRUE(run(editors_->check_editor_grant(grants[index].token, 1))) << index;
    }
    // Another plugin has a bound of its own.
    EXPECT_TRUE(editors_->issue_editor_grant("q", 1));

    // With every grant held, no more is issued.
    std::vector<EditorGrant> held;
    for (std::size_t index = 0; index < max_editor_grants_per_plugin; ++index) {
        held.push_back(*editors_->issue_editor_grant("r", 1));
        // The token has to be checked first, because binding needs the identity that the check
        // returns.
        const auto identity = run(editors_->check_editor_grant(held.back().token, 1));
        ASSERT_TRUE(run(editors_->bind_editor_connection(*identity, ConnectionId::make())));
    }
    log::CaptureSink sink;
    // With no unused grant to drop, the call returns empty and logs the refusal; it does not take
    // a grant away from a panel.
    EXPECT_FALSE(editors_->issue_editor_grant("r", 1));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "server::plugin_auth", "Editor grant refused: too many open grants",
                              {{"plugin_id", "r"}}));
    // The refused issue must leave every held grant usable.
    for (const EditorGrant& grant : held) EXPECT_TRUE(run(editors_->check_editor_grant(grant.token, 1)));
}

}  // namespace
}  // namespace quorvane::server
