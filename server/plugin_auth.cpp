/*
 * Keeps, in memory, the grants by which plugin processes and editor panels identify themselves,
 * and the connection that currently uses each. A plugin's path is issue, validate, bind, then
 * release or revoke; an editor's is issue, check, bind, release, with a timer that removes a grant
 * left idle. Validating reserves nothing, so binding looks the grant up again under the lock. The
 * shared State is also held by the sleeping expiry tasks. The revocation hook is called only after
 * the locks are dropped, and no coroutine suspends while holding one.
 */
#include "server/plugin_auth.hpp"

#include <atomic>
#include <array>
#include <mutex>
#include <unordered_map>

#include <openssl/evp.h>

#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "kit/secrets.hpp"
#include "kit/uuid.hpp"

namespace quorvane::server {
namespace {

constexpr auto auth_target = "server::plugin_auth";

using Token = std::array<std::uint8_t, 32>;

Token new_token() {
    Token token{};
    fill_random(token);
    return token;
}

// The text form is what callers present and what digest_of is given, also for editor tokens that
// are stored as raw bytes. Hashing the raw bytes instead would give a key that no lookup finds.
std::string token_text(const Token& token) { return hex_text(token); }

// Grants are found by the SHA-256 of their token, so that the lookup's timing tells nothing
// about the token itself; the token is then compared in constant time.
using TokenDigest = std::array<std::uint8_t, 32>;

TokenDigest digest_of(std::string_view token) {
    TokenDigest digest{};
    unsigned int length = 0;
    (void)EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // SHA-256 yields exactly 32 bytes, the size of TokenDigest, so the reported length is not
    // needed.
    return digest;
}

// Folds the leading bytes into the hash, the first as the most significant. With an 8-byte size_t,
// 8 of the 32 bytes are used, and a digest starting 01 02 gives a value starting 0x0102. Mixing
// them further is unnecessary as SHA-256 output is already evenly spread; digests with the same
// prefix are told apart by the map's full comparison.
struct DigestHash {
    std::size_t operator()(const TokenDigest& digest) const noexcept {
        std::size_t value = 0;
        for (std::size_t index = 0; index < sizeof value; ++index) value = (value << 8) | digest[index];
        return value;
    }
};

template <typename Entry>
using ByDigest = std::unordered_map<TokenDigest, Entry, DigestHash>;

// The entry stored under the token, when its stored token is the same secret.
template <typename Map>
auto find_token(Map& map, std::string_view token, auto token_of) {
    // The caller must hold the map's mutex and keep it for as long as it uses the iterator. An
    // unknown token and a failed comparison both give end(), so callers cannot tell them apart.
    const auto found = map.find(digest_of(token));
    if (found != map.end() && !same_secret(token, token_of(found->second))) return map.end();
    return found;
}

// At most one exists per plugin, because issuing a new grant first removes the one before it.
struct PluginGrantEntry {
    std::string token;
    std::string plugin_id;
    // Tells this grant from earlier ones of the same plugin. Numbers are drawn from one counter
    // for all plugins, starting at 1, so the default 0 marks no issued grant.
    std::uint64_t spawn_generation = 0;
    std::uint32_t api_version = 0;
};

// Stored by plugin id, so a plugin has one current connection at most. The generation lets a late
// release or revocation for an earlier spawn see that the binding is not its own.
struct PluginConnectionBinding {
    ConnectionId connection_id;
    std::uint64_t spawn_generation = 0;
};

// `released_at` and `active_connection` are opposites: exactly one of them is set. Issue, bind and
// release keep it so by changing both under editors_mutex; the expiry check relies on it.
struct EditorGrantEntry {
    // Since when no connection holds it: its issue, then each release; none while held.
    std::optional<std::uint64_t> released_at;
    // Issue order, to find a plugin's oldest grant.
    std::uint64_t issued = 0;
    std::string plugin_id;
    std::string session_id;
    Token token{};
    std::uint32_t api_version = 0;
    std::optional<ConnectionId> active_connection;
};

// The view points into the entry, so it is valid only while the entry stays in the map.
std::string_view plugin_token_of(const PluginGrantEntry& entry) {
    return entry.token;
}

// Returned by value because the entry holds only raw bytes; the temporary lives until the
// comparison in find_token has finished.
std::string editor_token_of(const EditorGrantEntry& entry) {
    return token_text(entry.token);
}

}  // namespace

std::string generate_grant_token() {
    return token_text(new_token());
}

// Owned through a shared pointer, because an expiry task may still be asleep when the GrantStore
// is destroyed.
struct GrantStore::State {
    State(std::shared_ptr<async::Clock> grant_clock, async::Executor task_executor)
        : clock(std::move(grant_clock)), executor(std::move(task_executor)), start(clock->now()) {}

    std::shared_ptr<async::Clock> clock;
    async::Executor executor;
    // Zero point of now_millis(), so the stored times are small offsets that mean something only
    // within this State.
    async::Clock::TimePoint start;

    // Taken in this order: grants (which also guards the plugin tokens), bindings, editors.
    mutable std::mutex grants_mutex;
    // Changed together with `plugin_tokens` under grants_mutex: an id there leads to that plugin's
    // single grant here. Erasing from one map alone would leave a token that still validates or an
    // id that leads nowhere.
    ByDigest<PluginGrantEntry> plugin_grants;
    // The digest of each plugin's current token.
    std::unordered_map<std::string, TokenDigest> plugin_tokens;
    mutable std::mutex bindings_mutex;
    std::unordered_map<std::string, PluginConnectionBinding> connection_bindings;
    mutable std::mutex editors_mutex;
    ByDigest<EditorGrantEntry> editor_grants;
    std::uint64_t next_editor_grant = 0;  // under editors_mutex
    // Guards only the map of locks and is not held while a plugin is being admitted.
    std::mutex admission_mutex;
    std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>> admission_locks;
    std::atomic<std::uint64_t> next_generation{1};
    std::mutex hook_mutex;
    std::function<void(const ConnectionId&)> revocation_hook;

    [[nodiscard]] std::uint64_t now_millis() const {
        const auto elapsed = clock->now() - start;
        // A clock that reads earlier than `start` counts as 0; casting the negative count to
        // unsigned would give an enormous time.
        if (elapsed.count() < 0) return 0;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

    // Under `bindings_mutex`: removes the plugin's binding, giving its connection.
    std::optional<ConnectionId> unbind_locked(const std::string& plugin_id,
                                              std::optional<std::uint64_t> generation = std::nullopt) {
        const auto found = connection_bindings.find(plugin_id);
        if (found == connection_bindings.end()) return std::nullopt;
        // With a generation given, only that spawn's binding is removed: for a binding of
        // generation 5, a call with 4 leaves it alone and gives nothing.
        if (generation && found->second.spawn_generation != *generation) return std::nullopt;
        // Copied out first, since the erase below destroys the entry.
        ConnectionId connection_id = found->second.connection_id;
        connection_bindings.erase(found);
        return connection_id;
    }

    // Call it without holding any of the State's mutexes: the hook is unknown code and may call
    // back into the store, which would deadlock on a held std::mutex. By then the bindings are
    // already gone.
    void revoked(const std::vector<ConnectionId>& connections) {
        std::function<void(const ConnectionId&)> hook;
        {
            std::lock_guard lock(hook_mutex);
            // Copied so that the hook runs outside hook_mutex; it may even replace itself through
            // set_revocation_hook.
            hook = revocation_hook;
        }
        if (!hook) return;
        for (const auto& connection_id : connections) hook(connection_id);
    }
};

namespace {

// Declared ahead of its body because issuing and releasing editor grants both start it. The
// parameters are values, not references, as the task sleeps long after its starter has returned.
boost::asio::awaitable<void> expire_editor_grant(std::shared_ptr<GrantStore::State> state, TokenDigest token,
                                                 std::string session_id, std::uint64_t released_at);

}  // namespace

GrantStore::GrantStore(std::shared_ptr<async::Clock> clock, async::PoolExecutor executor)
    : state_(std::make_shared<State>(std::move(clock), executor.get())) {}

// Expiry tasks that are still waiting keep their own reference to the State, so destroying the
// store does not pull it from under them.
GrantStore::~GrantStore() = default;

// Affects revocations that fetch the hook from now on; one that has already copied the former hook
// still calls that.
void GrantStore::set_revocation_hook(std::function<void(const ConnectionId&)> hook) {
    std::lock_guard lock(state_->hook_mutex);
    state_->revocation_hook = std::move(hook);
}

// Replaces whatever the plugin had: the old token stops validating and the old connection is
// unbound in the same locked step that stores the new grant. The returned generation has to
// accompany later calls about this spawn.
boost::asio::awaitable<plugin::PluginGrant> GrantStore::issue_plugin_grant(std::string plugin_id,
                                                                           std::uint32_t api_version) {
    const std::uint64_t generation = state_->next_generation.fetch_add(1);
    std::string text = generate_grant_token();
    // Carried out of the locked block, so that the hook can be told once the mutexes are free.
    std::optional<ConnectionId> unbound;
    {
        std::lock_guard grants(state_->grants_mutex);
        if (const auto previous = state_->plugin_tokens.find(plugin_id); previous != state_->plugin_tokens.end()) {
            state_->plugin_grants.erase(previous->second);
            state_->plugin_tokens.erase(previous);
        }
        {
            // Taken while grants_mutex is still held. bind_plugin_connection takes the two in the
            // same order, so it cannot slip a connection of the old grant in between.
            std::lock_guard bindings(state_->bindings_mutex);
            unbound = state_->unbind_locked(plugin_id);
        }
        const TokenDigest digest = digest_of(text);
        state_->plugin_grants.insert_or_assign(digest,
                                               PluginGrantEntry{text, plugin_id, generation, api_version});
        state_->plugin_tokens.insert_or_assign(plugin_id, digest);
        log::info(auth_target, "Plugin grant issued", {{"plugin_id", plugin_id}, {"spawn_generation", generation}});
    }
    if (unbound) state_->revoked({*unbound});
    co_return plugin::PluginGrant{.token = std::move(text), .generation = generation};
}

// Revokes whichever generation is current. Calling it for a plugin without a grant is harmless:
// the binding is still looked for, and the hook runs only if one was found.
boost::asio::awaitable<void> GrantStore::revoke_plugin_grant(std::string plugin_id) {
    std::optional<ConnectionId> unbound;
    {
        std::lock_guard grants(state_->grants_mutex);
        if (const auto token = state_->plugin_tokens.find(plugin_id); token != state_->plugin_tokens.end()) {
            state_->plugin_grants.erase(token->second);
            state_->plugin_tokens.erase(token);
            log::info(auth_target, "Plugin grant revoked", {{"plugin_id", plugin_id}});
        }
        std::lock_guard bindings(state_->bindings_mutex);
        unbound = state_->unbind_locked(plugin_id);
    }
    if (unbound) state_->revoked({*unbound});
    co_return;
}

// Revokes only if the plugin's current grant is of this generation. Suppose generation 4 was
// replaced by 5: a late call for 4 finds 5 and returns without touching the new grant or its
// connection.
boost::asio::awaitable<void> GrantStore::revoke_plugin_grant_generation(std::string plugin_id,
                                                                        std::uint64_t generation) {
    std::optional<ConnectionId> unbound;
    {
        std::lock_guard grants(state_->grants_mutex);
        const auto token = state_->plugin_tokens.find(plugin_id);
        if (token == state_->plugin_tokens.end()) co_return;
        const auto grant = state_->plugin_grants.find(token->second);
        if (grant == state_->plugin_grants.end() || grant->second.spawn_generation != generation) co_return;
        state_->plugin_grants.erase(grant);
        state_->plugin_tokens.erase(token);
        {
            std::lock_guard bindings(state_->bindings_mutex);
            unbound = state_->unbind_locked(plugin_id, generation);
        }
        log::info(auth_target, "Plugin grant generation revoked",
                  {{"plugin_id", plugin_id}, {"spawn_generation", generation}});
    }
    if (unbound) state_->revoked({*unbound});
}

// Holds grants_mutex throughout, so no plugin can validate or bind while only some of the maps are
// empty. The connection ids are collected before the bindings are cleared, since the hook needs
// them afterwards.
boost::asio::awaitable<void> GrantStore::revoke_all_plugin_grants() {
    std::vector<ConnectionId> unbound;
    {
        std::lock_guard grants(state_->grants_mutex);
        state_->plugin_grants.clear();
        state_->plugin_tokens.clear();
        {
            std::lock_guard bindings(state_->bindings_mutex);
            for (const auto& [plugin_id, binding] : state_->connection_bindings) unbound.push_back(binding.connection_id);
            state_->connection_bindings.clear();
        }
        {
            std::lock_guard editors(state_->editors_mutex);
            state_->editor_grants.clear();
        }
        log::info(auth_target, "All plugin grants revoked");
    }
    state_->revoked(unbound);
    co_return;
}

// Turns a token into the identity that bind_plugin_connection expects. It changes nothing, so a
// token can be validated repeatedly and stays valid until its grant is replaced or revoked.
boost::asio::awaitable<std::optional<PluginIdentity>> GrantStore::validate_plugin_token(
    std::string token, std::uint32_t requested_api_version) {
    std::lock_guard grants(state_->grants_mutex);
    const auto grant = find_token(state_->plugin_grants, token, plugin_token_of);
    if (grant == state_->plugin_grants.end()) {
        // Only the length of the token and the number of grants are logged, not the token itself.
        log::warn(auth_target, "Plugin auth validate: token not found",
                  {{"token_len", token.size()}, {"active_grants", state_->plugin_grants.size()}});
        co_return std::nullopt;
    }
    // The versions must be equal; a newer or older one is refused alike, and the grant remains for
    // another try.
    if (grant->second.api_version != requested_api_version) {
        log::warn(auth_target, "Plugin auth validate: API version mismatch",
                  {{"plugin_id", grant->second.plugin_id},
                   {"grant_api_version", grant->second.api_version},
                   {"requested", requested_api_version}});
        co_return std::nullopt;
    }
    co_return PluginIdentity{grant->second.plugin_id, grant->second.spawn_generation, grant->second.api_version};
}

// The same lookup without a version to compare and without logging a miss.
boost::asio::awaitable<std::optional<PluginGrantSummary>> GrantStore::grant_for_token(std::string token) {
    std::lock_guard grants(state_->grants_mutex);
    const auto grant = find_token(state_->plugin_grants, token, plugin_token_of);
    if (grant == state_->plugin_grants.end()) co_return std::nullopt;
    co_return PluginGrantSummary{grant->second.plugin_id, grant->second.spawn_generation, grant->second.api_version};
}

// Gives every caller for the same plugin the same mutex, created on first use, so that they can
// admit its connections one at a time. Shared ownership lets a caller go on using it without
// admission_mutex.
boost::asio::awaitable<std::shared_ptr<async::AsyncMutex>> GrantStore::plugin_admission_lock(std::string plugin_id) {
    std::lock_guard lock(state_->admission_mutex);
    auto& mutex = state_->admission_locks[plugin_id];
    if (!mutex) mutex = std::make_shared<async::AsyncMutex>();
    co_return mutex;
}

// An empty result means the grant is no longer the one validated; a result whose `replaced` is
// empty means the binding succeeded and displaced nobody.
boost::asio::awaitable<std::optional<GrantBinding>> GrantStore::bind_plugin_connection(PluginIdentity identity,
                                                                                       ConnectionId connection_id) {
    std::lock_guard grants(state_->grants_mutex);
    const auto token = state_->plugin_tokens.find(identity.plugin_id);
    if (token == state_->plugin_tokens.end()) co_return std::nullopt;
    const auto grant = state_->plugin_grants.find(token->second);
    // The grant may have been replaced since validation. An identity of generation 4 is refused
    // once 5 is current, even though the plugin id still has a token.
    if (grant == state_->plugin_grants.end() || grant->second.spawn_generation != identity.spawn_generation ||
        grant->second.api_version != identity.api_version) {
        co_return std::nullopt;
    }
    std::lock_guard bindings(state_->bindings_mutex);
    GrantBinding result;
    const auto previous = state_->connection_bindings.find(identity.plugin_id);
    if (previous != state_->connection_bindings.end()) {
        // Binding the same connection again must not report it as replaced, or the caller would
        // take the live connection for a displaced one.
        if (previous->second.connection_id != connection_id) result.replaced = previous->second.connection_id;
        previous->second = PluginConnectionBinding{connection_id, identity.spawn_generation};
    } else {
        state_->connection_bindings.emplace(identity.plugin_id,
                                            PluginConnectionBinding{connection_id, identity.spawn_generation});
    }
    co_return result;
}

// Gives true only to the connection that still holds the binding. If B has replaced A, the late
// release by A gives false and leaves B bound. The grant itself is kept, so the plugin can connect
// again with the same token.
boost::asio::awaitable<bool> GrantStore::release_plugin_connection(std::string plugin_id,
                                                                   std::uint64_t spawn_generation,
                                                                   ConnectionId connection_id) {
    std::lock_guard bindings(state_->bindings_mutex);
    const auto found = state_->connection_bindings.find(plugin_id);
    if (found == state_->connection_bindings.end() || found->second.connection_id != connection_id ||
        found->second.spawn_generation != spawn_generation) {
        co_return false;
    }
    state_->connection_bindings.erase(found);
    co_return true;
}

// Both parts must match. The answer holds for the moment of the call only, as another connection
// may be bound as soon as the mutex is released.
bool GrantStore::is_current_plugin_connection(const std::string& plugin_id, const ConnectionId& connection_id,
                                              std::uint64_t spawn_generation) const {
    std::lock_guard bindings(state_->bindings_mutex);
    const auto found = state_->connection_bindings.find(plugin_id);
    return found != state_->connection_bindings.end() && found->second.connection_id == connection_id &&
           found->second.spawn_generation == spawn_generation;
}

std::optional<ConnectionId> GrantStore::plugin_connection(const std::string& plugin_id) const {
    std::lock_guard bindings(state_->bindings_mutex);
    const auto found = state_->connection_bindings.find(plugin_id);
    if (found == state_->connection_bindings.end()) return std::nullopt;
    return found->second.connection_id;
}

// Gives nothing when the plugin is at its limit and every grant is in use. Otherwise the new grant
// starts out idle, its waiting time running from `now`.
std::optional<EditorGrant> GrantStore::issue_editor_grant(std::string plugin_id, std::uint32_t api_version) {
    const std::uint64_t now = state_->now_millis();
    EditorGrantEntry entry{.released_at = now,
                           .issued = 0,
                           .plugin_id = std::move(plugin_id),
                           .session_id = new_uuid_v4(),
                           .token = new_token(),
                           .api_version = api_version,
                           .active_connection = std::nullopt};
    // Copied before `entry` is moved into the map; this is also where the token becomes text, the
    // form that the digest must be taken from.
    EditorGrant grant{entry.session_id, token_text(entry.token)};
    const TokenDigest digest = digest_of(grant.token);
    {
        std::lock_guard editors(state_->editors_mutex);
        std::size_t open = 0;
        auto oldest_idle = state_->editor_grants.end();
        for (auto held = state_->editor_grants.begin(); held != state_->editor_grants.end(); ++held) {
            if (held->second.plugin_id != entry.plugin_id) continue;
            ++open;
            // Only idle grants may be evicted. With idle grants numbered 3 and 5 and number 4 in
            // use, this settles on 3, whatever the order in which the unordered map is walked.
            if (!held->second.active_connection &&
                (oldest_idle == state_->editor_grants.end() || held->second.issued < oldest_idle->second.issued)) {
                oldest_idle = held;
            }
        }
        if (open >= max_editor_grants_per_plugin) {
            // A page asking again and again must not pile up grants: the oldest unused one makes
            // room; when every one is in use, the plugin has all the panels it may have.
            if (oldest_idle == state_->editor_grants.end()) {
                log::warn(auth_target, "Editor grant refused: too many open grants",
                          {{"plugin_id", entry.plugin_id}, {"open_grants", open}});
                return std::nullopt;
            }
            log::info(auth_target, "Editor grant revoked to make room",
                      {{"plugin_id", entry.plugin_id}, {"session_id", oldest_idle->second.session_id}});
            state_->editor_grants.erase(oldest_idle);
        }
        // A counter rather than the time, since two grants issued within the same millisecond
        // would otherwise have no order.
        entry.issued = state_->next_editor_grant++;
        log::info(auth_target, "Editor grant issued",
                  {{"plugin_id", entry.plugin_id}, {"session_id", entry.session_id}});
        state_->editor_grants.insert_or_assign(digest, std::move(entry));
    }
    // A grant that no panel ever takes up expires like a released one.
    async::spawn(state_->executor, expire_editor_grant(state_, digest, grant.session_id, now), "editor grant expiry");
    return grant;
}

// Grants are keyed by token digest, so finding a session means walking them all. The connection
// that held it is returned to the caller; the revocation hook is not called here.
std::optional<ConnectionId> GrantStore::revoke_editor_session(const std::string& session_id) {
    std::optional<ConnectionId> active;
    std::lock_guard editors(state_->editors_mutex);
    for (auto entry = state_->editor_grants.begin(); entry != state_->editor_grants.end();) {
        if (entry->second.session_id == session_id) {
            if (entry->second.active_connection) active = entry->second.active_connection;
            entry = state_->editor_grants.erase(entry);
        } else {
            ++entry;
        }
    }
    log::info(auth_target, "Editor grant revoked", {{"session_id", session_id}});
    return active;
}

// Checks only, without taking the grant up: it stays idle until bind_editor_connection. The expiry
// test comes before the version test, so an expired grant is removed even when the version is
// wrong too.
boost::asio::awaitable<std::optional<EditorIdentity>> GrantStore::check_editor_grant(
    std::string token, std::uint32_t requested_api_version) {
    const std::uint64_t now = state_->now_millis();
    std::lock_guard editors(state_->editors_mutex);
    const auto found = find_token(state_->editor_grants, token, editor_token_of);
    if (found == state_->editor_grants.end()) co_return std::nullopt;
    const EditorGrantEntry& entry = found->second;
    if (!entry.active_connection && entry.released_at) {
        // A reading not later than the release counts as no time passed, which avoids unsigned
        // wrap-around: 90 against 100 gives 0, and 130 against 100 gives 30.
        const std::uint64_t released = now > *entry.released_at ? now - *entry.released_at : 0;
        if (released > static_cast<std::uint64_t>(editor_grant_window.count())) {
            // Copied because `entry` and `found` both refer to memory that the erase frees.
            const std::string session_id = found->second.session_id;
            state_->editor_grants.erase(found);
            log::info(auth_target, "Expired Editor grant revoked", {{"session_id", session_id}});
            co_return std::nullopt;
        }
    }
    if (entry.api_version != requested_api_version) co_return std::nullopt;
    co_return EditorIdentity{.plugin_id = entry.plugin_id,
                             .session_id = entry.session_id,
                             .token = entry.token,
                             .api_version = entry.api_version};
}

// Looks the grant up afresh, since it may have expired or been revoked after check_editor_grant.
// The newest connection wins, and the one it displaces is reported in `replaced`.
boost::asio::awaitable<std::optional<GrantBinding>> GrantStore::bind_editor_connection(EditorIdentity identity,
                                                                                       ConnectionId connection_id) {
    const std::string text = token_text(identity.token);
    std::lock_guard editors(state_->editors_mutex);
    const auto found = find_token(state_->editor_grants, text, editor_token_of);
    if (found == state_->editor_grants.end() || found->second.api_version != identity.api_version ||
        found->second.plugin_id != identity.plugin_id || found->second.session_id != identity.session_id) {
        co_return std::nullopt;
    }
    GrantBinding result;
    const auto previous = std::exchange(found->second.active_connection, connection_id);
    // Marks the grant as held, so an expiry task that is already running leaves it alone when it
    // wakes.
    found->second.released_at.reset();
    if (previous && *previous != connection_id) result.replaced = previous;
    co_return result;
}

boost::asio::awaitable<bool> GrantStore::release_editor_connection(EditorIdentity identity,
                                                                   ConnectionId connection_id) {
    const std::string text = token_text(identity.token);
    const std::uint64_t now = state_->now_millis();
    std::lock_guard editors(state_->editors_mutex);
    const auto found = find_token(state_->editor_grants, text, editor_token_of);
    // Comparing the optional with an id also covers a grant that nobody holds: an empty optional
    // equals no connection. A displaced connection therefore cannot release its successor's hold.
    if (found == state_->editor_grants.end() || found->second.active_connection != connection_id) co_return false;
    found->second.active_connection.reset();
    // The same `now` goes to the expiry task below; the task recognises its own release by this
    // value, so the two must not be read from the clock separately.
    found->second.released_at = now;
    async::spawn(state_->executor, expire_editor_grant(state_, found->first, found->second.session_id, now),
                 "editor grant expiry");
    co_return true;
}

namespace {

boost::asio::awaitable<void> expire_editor_grant(std::shared_ptr<GrantStore::State> state, TokenDigest token,
                                                 std::string session_id, std::uint64_t released_at) {
    // The sleep comes before the lock: a std::mutex held across the suspension would block other
    // users for the whole window.
    co_await state->clock->sleep_for(editor_grant_window);
    std::lock_guard editors(state->editors_mutex);
    // Looks up by digest directly; the task was given the key itself, so there is no token to
    // compare.
    const auto found = state->editor_grants.find(token);
    // Everything may have changed during the sleep. Say the grant was released at 1000, taken up
    // again and released at 4000: the task for 1000 sees 4000 and stops, leaving the removal to
    // the task started at 4000. A grant that is held has no release time and is kept as well.
    if (found == state->editor_grants.end() || found->second.session_id != session_id ||
        found->second.active_connection || found->second.released_at != released_at) {
        co_return;
    }
    state->editor_grants.erase(found);
    log::info(auth_target, "Expired Editor grant revoked", {{"session_id", session_id}});
}

}  // namespace

}  // namespace quorvane::server
