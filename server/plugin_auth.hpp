#pragma once

// What the transport asks of the grant store: checks of presented tokens, and binding admitted
// connections to their grants. Tokens are compared by the store; the transport never logs them.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kit/async/async_mutex.hpp"
#include "kit/async/clock.hpp"
#include "kit/async/executors.hpp"
#include "plugin/grant_issuer.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::server {

// A validated plugin token: the process it was issued for.
struct PluginIdentity {
    std::string plugin_id;
    std::uint64_t spawn_generation = 0;
    std::uint32_t api_version = 0;
    friend bool operator==(const PluginIdentity&, const PluginIdentity&) = default;
};

// A checked editor token: the panel session it was issued for.
struct EditorIdentity {
    std::string plugin_id;
    std::string session_id;
    std::array<std::uint8_t, 32> token{};
    std::uint32_t api_version = 0;
    friend bool operator==(const EditorIdentity&, const EditorIdentity&) = default;
};

// The plugin grant stored under a token, whatever its role or version.
struct PluginGrantSummary {
    std::string plugin_id;
    std::uint64_t spawn_generation = 0;
    std::uint32_t api_version = 0;
};

// A connection bound to its grant.
struct GrantBinding {
    // The connection the grant was bound to before, when that was another one.
    std::optional<ConnectionId> replaced;
};

class PluginAuth {
public:
    virtual ~PluginAuth() = default;

    // The identity of a plugin grant stored under exactly this token with this API version.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<PluginIdentity>> validate_plugin_token(
        std::string token, std::uint32_t requested_api_version) = 0;
    // The identity of a usable editor grant; an expired one is removed on the way.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<EditorIdentity>> check_editor_grant(
        std::string token, std::uint32_t requested_api_version) = 0;
    // The plugin grant stored under the token, without any check and without logging.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<PluginGrantSummary>> grant_for_token(std::string token) = 0;

    // The mutex that serialises admission and clean-up of one plugin's connections.
    [[nodiscard]] virtual boost::asio::awaitable<std::shared_ptr<async::AsyncMutex>> plugin_admission_lock(
        std::string plugin_id) = 0;
    // Nothing when the grant is no longer the plugin's current one.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<GrantBinding>> bind_plugin_connection(
        PluginIdentity identity, ConnectionId connection_id) = 0;
    // True when it removed the plugin's binding to this connection.
    [[nodiscard]] virtual boost::asio::awaitable<bool> release_plugin_connection(std::string plugin_id,
                                                                                 std::uint64_t spawn_generation,
                                                                                 ConnectionId connection_id) = 0;
    // Nothing when the grant was revoked or expired.
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<GrantBinding>> bind_editor_connection(
        EditorIdentity identity, ConnectionId connection_id) = 0;
    // Ends the grant's use by this connection and starts its expiry; false when a newer
    // connection holds it.
    [[nodiscard]] virtual boost::asio::awaitable<bool> release_editor_connection(EditorIdentity identity,
                                                                                 ConnectionId connection_id) = 0;
};

// What the editor page receives for a panel: {"sessionId", "token"}.
struct EditorGrant {
    std::string session_id;
    std::string token;
    friend bool operator==(const EditorGrant&, const EditorGrant&) = default;
};

// How long an editor grant stays usable while no connection holds it (from its issue, and from
// each release).
inline constexpr std::chrono::milliseconds editor_grant_window{60'000};
// The open editor grants one plugin may have at once.
inline constexpr std::size_t max_editor_grants_per_plugin = 16;

// 32 bytes from the system's secure generator as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string generate_grant_token();

// The grant store: plugin grants per spawned process, editor grants per panel session, the
// connection bound to each, and the admission locks. Tokens are never logged.
class GrantStore final : public PluginAuth, public plugin::PluginGrantIssuer {
public:
    struct State;

    // `clock` times editor grant expiry; `executor` runs the expiry tasks.
    GrantStore(std::shared_ptr<async::Clock> clock, async::PoolExecutor executor);
    ~GrantStore() override;
    GrantStore(const GrantStore&) = delete;
    GrantStore& operator=(const GrantStore&) = delete;

    boost::asio::awaitable<plugin::PluginGrant> issue_plugin_grant(std::string plugin_id,
                                                                   std::uint32_t api_version) override;
    boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) override;
    boost::asio::awaitable<void> revoke_plugin_grant_generation(std::string plugin_id,
                                                                std::uint64_t generation) override;
    boost::asio::awaitable<void> revoke_all_plugin_grants() override;

    boost::asio::awaitable<std::optional<PluginIdentity>> validate_plugin_token(
        std::string token, std::uint32_t requested_api_version) override;
    boost::asio::awaitable<std::optional<EditorIdentity>> check_editor_grant(
        std::string token, std::uint32_t requested_api_version) override;
    boost::asio::awaitable<std::optional<PluginGrantSummary>> grant_for_token(std::string token) override;
    boost::asio::awaitable<std::shared_ptr<async::AsyncMutex>> plugin_admission_lock(std::string plugin_id) override;
    boost::asio::awaitable<std::optional<GrantBinding>> bind_plugin_connection(PluginIdentity identity,
                                                                               ConnectionId connection_id) override;
    boost::asio::awaitable<bool> release_plugin_connection(std::string plugin_id, std::uint64_t spawn_generation,
                                                           ConnectionId connection_id) override;
    boost::asio::awaitable<std::optional<GrantBinding>> bind_editor_connection(EditorIdentity identity,
                                                                               ConnectionId connection_id) override;
    boost::asio::awaitable<bool> release_editor_connection(EditorIdentity identity,
                                                           ConnectionId connection_id) override;

    // True only while the plugin's binding names exactly this connection and generation.
    [[nodiscard]] bool is_current_plugin_connection(const std::string& plugin_id, const ConnectionId& connection_id,
                                                    std::uint64_t spawn_generation) const;
    // The connection the plugin's grant is bound to now.
    [[nodiscard]] std::optional<ConnectionId> plugin_connection(const std::string& plugin_id) const;
    // A new grant, unused until a panel connects with it. At the per-plugin bound the plugin's
    // oldest grant that no connection holds is revoked; nothing when every one is held.
    [[nodiscard]] std::optional<EditorGrant> issue_editor_grant(std::string plugin_id, std::uint32_t api_version);
    // Removes the session's grant; gives the panel connection that used it, for the caller to close.
    [[nodiscard]] std::optional<ConnectionId> revoke_editor_session(const std::string& session_id);
    // Called, outside the store's locks, with each connection whose plugin grant was revoked, so
    // that it is closed ("RevokedGrant") instead of acting on.
    void set_revocation_hook(std::function<void(const ConnectionId&)> hook);

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::server
