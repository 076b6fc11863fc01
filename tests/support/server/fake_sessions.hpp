/*
 * Plays the session side of a server in memory: a test loads grants and failures, lets the
 * transport run, then looks at what was asked. The state of a fake sits behind its own observed_,
 * through which calls change it, tests read it and waits watch it; nothing locks two fakes
 * together. The session registry is the meeting point: registration binds clients in it, and the
 * scripted dispatcher fetches senders from it to push texts and close instructions. FakeSessions
 * builds the set around one registry and makes a server state of it. A grant has to be added
 * before its token is presented.
 */
#pragma once

// The one set of fakes for what the transport asks of the sessions side: the session registry,
// the grant store, the plugin lifecycle, the request broker, approvals, client registration and
// the dispatcher. Each records what it was asked and is safe to call from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/session/server_state.hpp"
#include "tests/support/server/waiting.hpp"

namespace quorvane::testing {

using server::ConnectionId;
using server::ConnectionRole;

// Tracks live connections by id, with side maps for plugins, editors and clients. A connection
// that loses its plugin to a newer one keeps its channels and role until remove_connection, so
// send_control can still tell it to close.
class FakeSessionRegistry final : public server::SessionRegistry {
public:
    // Gives the connection that this one pushes out of its plugin's place, or nothing. If A holds
    // plugin "demo" and B is admitted for it, the result is A, the plugin points to B and A has no
    // plugin binding left; a later remove_connection for A then reports no plugin and leaves B's
    // entry alone.
    boost::asio::awaitable<std::optional<ConnectionId>> admit(server::RegistryAdmission admission) override {
        std::optional<ConnectionId> replaced;
        observed_.update([&] {
            const ConnectionId id = admission.connection_id;
            connections_.insert_or_assign(id, admission.channels);
            roles_.insert_or_assign(id, admission.role);
            if (admission.editor_plugin_id) editor_bindings_.insert_or_assign(id, *admission.editor_plugin_id);
            if (admission.plugin) {
                const auto previous = plugin_connections_.find(admission.plugin->plugin_id);
                if (previous != plugin_connections_.end()) {
                    // Has to come before the insert below: when an id is admitted again for the
                    // same plugin, both lines touch the same key, and the new binding must be the
                    // one that stays. Such an id is not reported as replaced by itself.
                    plugin_bindings_.erase(previous->second);
                    if (previous->second != id) replaced = previous->second;
                }
                plugin_connections_.insert_or_assign(admission.plugin->plugin_id, id);
                plugin_bindings_.insert_or_assign(id, *admission.plugin);
            }
            admitted_.push_back(id);
        });
        co_return replaced;
    }

    // False for an unknown connection as well as when the send itself gives false. The sender is
    // taken out inside read and used after it, so the send does not run within observed_.
    boost::asio::awaitable<bool> send_control(ConnectionId connection_id, server::CloseReason reason) override {
        const auto control = observed_.read([&]() -> std::optional<server::ControlSender> {
            const auto found = connections_.find(connection_id);
            if (found == connections_.end()) return std::nullopt;
            return found->second.control;
        });
        co_return control && control->send(reason);
    }

    // Walks the values because the map is keyed by client uuid. It is bind_client that makes this
    // true; being admitted with a client role is not enough.
    [[nodiscard]] bool speaks_for_client(const ConnectionId& connection_id) const override {
        return observed_.read([&] {
            for (const auto& [uuid, id] : client_connections_) {
                if (id == connection_id) return true;
            }
            return false;
        });
    }

    // Takes the connection out of the maps in one update and reports the role, plugin and client
    // it still had at that moment. An unknown id gives a default report but is still added to
    // removals_, so a repeated removal shows up in the history.
    boost::asio::awaitable<server::RemovedConnection> remove_connection(ConnectionId connection_id) override {
        server::RemovedConnection removed;
        // The channels are dropped outside the lock, like any other sender clone.
        std::optional<server::ConnectionChannels> dropped;
        observed_.update([&] {
            if (const auto found = connections_.find(connection_id); found != connections_.end()) {
                dropped.emplace(std::move(found->second));
                connections_.erase(found);
            }
            if (const auto found = roles_.find(connection_id); found != roles_.end()) {
                removed.role = found->second;
                roles_.erase(found);
            }
            if (const auto found = plugin_bindings_.find(connection_id); found != plugin_bindings_.end()) {
                const auto live = plugin_connections_.find(found->second.plugin_id);
                // The plugin is reported and its entry erased only while it still points to this
                // connection; otherwise the removal of an old connection would cut off its
                // successor.
                if (live != plugin_connections_.end() && live->second == connection_id) {
                    removed.plugin = found->second;
                    plugin_connections_.erase(live);
                }
                plugin_bindings_.erase(found);
            }
            editor_bindings_.erase(connection_id);
            // Goes on from the iterator that erase returns, since the erased one is no longer
            // valid. Should several uuids share this connection, all of them go and the last in
            // key order is reported.
            for (auto client = client_connections_.begin(); client != client_connections_.end();) {
                if (client->second == connection_id) {
                    removed.client_uuid = client->first;
                    client = client_connections_.erase(client);
                } else {
                    ++client;
                }
            }
            removals_.push_back(connection_id);
        });
        co_return removed;
    }

    // What registration does once a client is attached.
    void bind_client(const std::string& client_uuid, const ConnectionId& connection_id) {
        // A uuid that is bound again moves to the new connection, so removing the old one no
        // longer reports it. The role becomes Client whatever admit stored before.
        observed_.update([&] {
            client_connections_.insert_or_assign(client_uuid, connection_id);
            roles_.insert_or_assign(connection_id, ConnectionRole::Client);
        });
    }

    // The sender is handed out by value, so the caller can use it after the lookup has ended.
    // There is none once the connection has been removed.
    [[nodiscard]] std::optional<server::OutboundSender> outbound(const ConnectionId& connection_id) const {
        return observed_.read([&]() -> std::optional<server::OutboundSender> {
            const auto found = connections_.find(connection_id);
            if (found == connections_.end()) return std::nullopt;
            return found->second.outbound;
        });
    }
    // Every connection in the registry now.
    [[nodiscard]] std::vector<ConnectionId> connection_ids() const {
        return observed_.read([&] {
            std::vector<ConnectionId> ids;
            for (const auto& [id, channels] : connections_) ids.push_back(id);
            return ids;
        });
    }
    [[nodiscard]] std::vector<ConnectionId> admitted() const { return observed_.read([&] { return admitted_; }); }
    [[nodiscard]] std::vector<ConnectionId> removals() const { return observed_.read([&] { return removals_; }); }
    // The connection most recently admitted for the plugin, or nothing once that one has been
    // removed; an earlier connection does not get its place back.
    [[nodiscard]] std::optional<ConnectionId> plugin_connection(const std::string& plugin_id) const {
        return observed_.read([&]() -> std::optional<ConnectionId> {
            const auto found = plugin_connections_.find(plugin_id);
            if (found == plugin_connections_.end()) return std::nullopt;
            return found->second;
        });
    }
    // Tests for equality because connections_ both grows and shrinks. The two waits below look at
    // histories that only grow, so what they wait for stays true once reached.
    bool wait_for_size(std::size_t count) const {
        return observed_.wait_for([&] { return connections_.size() == count; });
    }
    bool wait_for_admissions(std::size_t count) const {
        return observed_.wait_for([&] { return admitted_.size() >= count; });
    }
    bool wait_for_removal(const ConnectionId& connection_id) const {
        return observed_.wait_for(
            [&] { return std::find(removals_.begin(), removals_.end(), connection_id) != removals_.end(); });
    }

private:
    Observed observed_;
    std::map<ConnectionId, server::ConnectionChannels> connections_;
    std::map<ConnectionId, ConnectionRole> roles_;
    // Leads from a plugin to its current connection, while plugin_bindings_ leads back from the
    // connection to the plugin. Both change within one update, so a reader does not see them
    // disagree.
    std::map<std::string, ConnectionId> plugin_connections_;
    std::map<ConnectionId, server::PluginBinding> plugin_bindings_;
    std::map<ConnectionId, std::string> editor_bindings_;
    std::map<std::string, ConnectionId> client_connections_;
    // A history in call order that removal does not shorten; an id admitted twice appears twice.
    std::vector<ConnectionId> admitted_;
    std::vector<ConnectionId> removals_;
};

// What a plugin token stands for. With the defaults it is a grant of generation 1 for api version
// 1 that validates without limit and can be bound.
struct FakePluginGrant {
    std::string plugin_id;
    std::uint64_t spawn_generation = 1;
    std::uint32_t api_version = 1;
    // How many more validations succeed; negative is without limit.
    int validations_left = -1;
    // The grant stops being current before the connection loop binds it.
    bool bind_fails = false;
};

// The editor counterpart has a session id in place of the generation, and it is the session that
// holds one active connection at a time.
struct FakeEditorGrant {
    std::string plugin_id;
    std::string session_id;
    std::uint32_t api_version = 1;
    // How many more checks succeed; negative is without limit.
    int checks_left = -1;
    // Makes bind_editor_connection give nothing, although check_editor_grant still accepts the
    // token.
    bool bind_fails = false;
};

// Admission takes two steps here. A token is first turned into an identity, and binding then
// searches the grants by that identity, not by the token, so a grant can pass the first step and
// still fail the second. Releasing looks at the bindings alone and needs no grant.
class FakePluginAuth final : public server::PluginAuth {
public:
    // Adding a token again replaces its grant as a whole, including the validations left. Bindings
    // already made stay as they are.
    void add_plugin_grant(const std::string& token, FakePluginGrant grant) {
        observed_.update([&] { plugin_grants_.insert_or_assign(token, std::move(grant)); });
    }
    void add_editor_grant(const std::string& token, FakeEditorGrant grant) {
        observed_.update([&] { editor_grants_.insert_or_assign(token, std::move(grant)); });
    }

    boost::asio::awaitable<std::optional<server::PluginIdentity>> validate_plugin_token(
        std::string token, std::uint32_t requested_api_version) override {
        co_return observed_.read([&]() -> std::optional<server::PluginIdentity> {
            const auto found = plugin_grants_.find(token);
            // An unknown token or another api version is turned away before the count is looked
            // at, so such a call uses up no validation.
            if (found == plugin_grants_.end() || found->second.api_version != requested_api_version) return std::nullopt;
            if (found->second.validations_left == 0) return std::nullopt;
            // With validations_left at 2, two calls succeed and bring it to 0, and the third gets
            // nothing. A negative value skips both tests and stays as it is.
            if (found->second.validations_left > 0) --found->second.validations_left;
            return server::PluginIdentity{found->second.plugin_id, found->second.spawn_generation,
                                          found->second.api_version};
        });
    }

    boost::asio::awaitable<std::optional<server::EditorIdentity>> check_editor_grant(
        std::string token, std::uint32_t requested_api_version) override {
        co_return observed_.read([&]() -> std::optional<server::EditorIdentity> {
            const auto found = editor_grants_.find(token);
            if (found == editor_grants_.end() || found->second.api_version != requested_api_version) return std::nullopt;
            // Works as in validate_plugin_token: 0 refuses, a positive count goes down by one for
            // a check that succeeds, and a negative one is left alone.
            if (found->second.checks_left == 0) return std::nullopt;
            if (found->second.checks_left > 0) --found->second.checks_left;
            // The identity carries an empty token; bind_editor_connection finds the grant again by
            // session and plugin.
            return server::EditorIdentity{.plugin_id = found->second.plugin_id,
                                          .session_id = found->second.session_id,
                                          .token = {},
                                          .api_version = found->second.api_version};
        });
    }

    // Looks the grant up without comparing versions and without using a validation, so it still
    // answers for a token whose validations have run out.
    boost::asio::awaitable<std::optional<server::PluginGrantSummary>> grant_for_token(std::string token) override {
        co_return observed_.read([&]() -> std::optional<server::PluginGrantSummary> {
            const auto found = plugin_grants_.find(token);
            if (found == plugin_grants_.end()) return std::nullopt;
            return server::PluginGrantSummary{found->second.plugin_id, found->second.spawn_generation,
                                              found->second.api_version};
        });
    }

    // Callers for the same plugin get the same mutex, which is what lets it put their admissions
    // in order. It is made on the first request and kept in the map, so a later caller does not
    // get a fresh one while an earlier caller still holds the old.
    boost::asio::awaitable<std::shared_ptr<async::AsyncMutex>> plugin_admission_lock(std::string plugin_id) override {
        co_return observed_.read([&] {
            auto& mutex = admission_locks_[plugin_id];
            if (!mutex) mutex = std::make_shared<async::AsyncMutex>();
            return mutex;
        });
    }

    boost::asio::awaitable<std::optional<server::GrantBinding>> bind_plugin_connection(
        server::PluginIdentity identity, ConnectionId connection_id) override {
        std::optional<server::GrantBinding> result;
        observed_.update([&] {
            // Plugin and generation must both match, so an identity from an older generation does
            // not bind once its grant has been replaced by a newer one.
            const auto grant = std::find_if(plugin_grants_.begin(), plugin_grants_.end(), [&](const auto& entry) {
                return entry.second.plugin_id == identity.plugin_id &&
                       entry.second.spawn_generation == identity.spawn_generation;
            });
            // Leaves the lambda with result still empty, which is how the caller learns that the
            // grant is no longer current. A binding made earlier is not touched.
            if (grant == plugin_grants_.end() || grant->second.bind_fails) return;
            server::GrantBinding binding;
            const auto previous = plugin_bindings_.find(identity.plugin_id);
            // Binding the same connection again names no replaced connection, so the caller is not
            // told to close the one it is binding.
            if (previous != plugin_bindings_.end() && previous->second.first != connection_id) {
                binding.replaced = previous->second.first;
            }
            plugin_bindings_.insert_or_assign(identity.plugin_id, std::pair{connection_id, identity.spawn_generation});
            result = binding;
        });
        co_return result;
    }

    // Releases only if the plugin is still bound to this connection with this generation. If c1
    // was bound with generation 1 and c2 then with generation 2, the late release for c1 gives
    // false and c2 stays bound. The call is recorded with its outcome either way.
    boost::asio::awaitable<bool> release_plugin_connection(std::string plugin_id, std::uint64_t spawn_generation,
                                                           ConnectionId connection_id) override {
        bool released = false;
        observed_.update([&] {
            const auto binding = plugin_bindings_.find(plugin_id);
            if (binding != plugin_bindings_.end() && binding->second.first == connection_id &&
                binding->second.second == spawn_generation) {
                plugin_bindings_.erase(binding);
                released = true;
            }
            plugin_releases_.push_back({connection_id, released});
        });
        co_return released;
    }

    boost::asio::awaitable<std::optional<server::GrantBinding>> bind_editor_connection(
        server::EditorIdentity identity, ConnectionId connection_id) override {
        std::optional<server::GrantBinding> result;
        observed_.update([&] {
            const auto grant = std::find_if(editor_grants_.begin(), editor_grants_.end(), [&](const auto& entry) {
                // Both ids must match a grant, but the active connection below is kept by session
                // id alone.
                return entry.second.session_id == identity.session_id && entry.second.plugin_id == identity.plugin_id;
            });
            if (grant == editor_grants_.end() || grant->second.bind_fails) return;
            server::GrantBinding binding;
            // A first bind creates an empty entry here, so there is nothing to replace. The
            // reference stays good through the rest of the update because nothing else is inserted
            // into the map.
            auto& active = editor_active_[identity.session_id];
            if (active && *active != connection_id) binding.replaced = active;
            active = connection_id;
            result = binding;
        });
        co_return result;
    }

    boost::asio::awaitable<bool> release_editor_connection(server::EditorIdentity identity,
                                                           ConnectionId connection_id) override {
        bool released = false;
        observed_.update([&] {
            auto& active = editor_active_[identity.session_id];
            // A connection that has been replaced finds its successor here and releases nothing.
            // On a match the optional is emptied but the entry stays, and the next bind sees no
            // active connection.
            if (active && *active == connection_id) {
                active.reset();
                released = true;
            }
            editor_releases_.push_back({connection_id, released});
        });
        co_return released;
    }

    // (connection, whether it released) for each release call, in order.
    [[nodiscard]] std::vector<std::pair<ConnectionId, bool>> plugin_releases() const {
        return observed_.read([&] { return plugin_releases_; });
    }
    [[nodiscard]] std::vector<std::pair<ConnectionId, bool>> editor_releases() const {
        return observed_.read([&] { return editor_releases_; });
    }
    bool wait_for_editor_releases(std::size_t count) const {
        return observed_.wait_for([&] { return editor_releases_.size() >= count; });
    }
    bool wait_for_plugin_releases(std::size_t count) const {
        return observed_.wait_for([&] { return plugin_releases_.size() >= count; });
    }

private:
    Observed observed_;
    std::map<std::string, FakePluginGrant> plugin_grants_;
    std::map<std::string, FakeEditorGrant> editor_grants_;
    std::map<std::string, std::shared_ptr<async::AsyncMutex>> admission_locks_;
    // Holds the connection together with the generation it was bound with, since a release has to
    // match both.
    std::map<std::string, std::pair<ConnectionId, std::uint64_t>> plugin_bindings_;
    std::map<std::string, std::optional<ConnectionId>> editor_active_;
    std::vector<std::pair<ConnectionId, bool>> plugin_releases_;
    std::vector<std::pair<ConnectionId, bool>> editor_releases_;
};

// Compares by all fields, so a test can check a recorded failure against an expected one in a
// single step.
struct RecordedAuthFailure {
    std::string plugin_id;
    std::uint64_t spawn_generation = 0;
    std::string code;
    std::string message;
    friend bool operator==(const RecordedAuthFailure&, const RecordedAuthFailure&) = default;
};

// Writes connects and disconnects down as "plugin#generation", for example "demo#3", so a test can
// tell two runs of one plugin apart.
class FakePluginLifecycle final : public server::PluginLifecycle {
public:
    boost::asio::awaitable<void> record_auth_failure(std::string plugin_id, std::uint64_t spawn_generation,
                                                     std::string code, std::string message) override {
        observed_.update([&] { failures_.push_back({plugin_id, spawn_generation, code, message}); });
        co_return;
    }
    boost::asio::awaitable<Result<void, std::string>> on_plugin_connected(std::string plugin_id,
                                                                          std::uint64_t spawn_generation) override {
        bool fails = false;
        // The call is recorded even when it is about to fail, and the flag is read in the same
        // update, so set_connect_fails takes effect either before or after the whole call.
        observed_.update([&] {
            connected_.push_back(plugin_id + "#" + std::to_string(spawn_generation));
            fails = connect_fails_;
        });
        if (fails) co_return fail(std::string("no live process"));
        co_return Result<void, std::string>();
    }
    boost::asio::awaitable<void> on_plugin_disconnected(std::string plugin_id, std::uint64_t spawn_generation) override {
        observed_.update([&] { disconnected_.push_back(plugin_id + "#" + std::to_string(spawn_generation)); });
        co_return;
    }
    boost::asio::awaitable<void> clear_plugin_variables(std::string plugin_id) override {
        observed_.update([&] { cleared_.push_back(plugin_id); });
        co_return;
    }

    // Stays in force for later connects until it is set back to false.
    void set_connect_fails(bool fails) {
        observed_.update([&] { connect_fails_ = fails; });
    }
    [[nodiscard]] std::vector<RecordedAuthFailure> failures() const { return observed_.read([&] { return failures_; }); }
    [[nodiscard]] std::vector<std::string> connected() const { return observed_.read([&] { return connected_; }); }
    [[nodiscard]] std::vector<std::string> disconnected() const { return observed_.read([&] { return disconnected_; }); }
    [[nodiscard]] std::vector<std::string> cleared() const { return observed_.read([&] { return cleared_; }); }

private:
    Observed observed_;
    bool connect_fails_ = false;
    std::vector<RecordedAuthFailure> failures_;
    std::vector<std::string> connected_;
    std::vector<std::string> disconnected_;
    std::vector<std::string> cleared_;
};

class FakeBroker final : public server::PluginRequestBroker {
public:
    void cancel_for_connection(const ConnectionId& connection_id) override {
        // Adds an entry for each call, so cancelling twice for one connection shows as two
        // entries.
        observed_.update([&] { cancelled_.push_back(connection_id); });
    }
    [[nodiscard]] std::vector<ConnectionId> cancelled() const { return observed_.read([&] { return cancelled_; }); }

private:
    Observed observed_;
    std::vector<ConnectionId> cancelled_;
};

// Keeps a list of approval questions that only grows, so an index stays valid for the life of the
// fake: 0 is the first question asked, 1 the second. A test waits for a question, answers it by
// index, and can see when its request has been dropped.
class FakeApprovals final : public server::ApprovalRegistry {
public:
    struct Question {
        std::string name;
        std::function<void(server::ApprovalDecision)> answer;
        // Set when the request object is destroyed, whether or not an answer came first.
        bool withdrawn = false;
    };

    std::unique_ptr<server::ApprovalRequest> request_approval(
        std::string name, std::function<void(server::ApprovalDecision)> on_decision) override {
        std::size_t index = 0;
        observed_.update([&] {
            // Size and insertion belong to one update; otherwise two callers at once could be
            // given the same index.
            index = questions_.size();
            questions_.push_back({std::move(name), std::move(on_decision)});
        });
        // The caller owns the request, and its lifetime is the signal: dropping it at once marks
        // the question as withdrawn.
        return std::make_unique<Request>(this, index);
    }

    bool wait_for_questions(std::size_t count) const {
        return observed_.wait_for([&] { return questions_.size() >= count; });
    }
    bool wait_until_withdrawn(std::size_t index) const {
        // The bounds test comes first, so a wait may begin before the question has been asked.
        return observed_.wait_for([&] { return index < questions_.size() && questions_[index].withdrawn; });
    }
    // Answers as the user would, from the calling thread.
    void answer(std::size_t index, server::ApprovalDecision decision) {
        // The callback is copied out and called after read has ended. It may drop its request, and
        // the destructor of that request enters observed_ again. An index with no question throws
        // std::out_of_range, and withdrawn is not looked at, so a late answer still reaches the
        // callback.
        const auto callback = observed_.read([&] { return questions_.at(index).answer; });
        callback(decision);
    }
    [[nodiscard]] std::string name(std::size_t index) const {
        return observed_.read([&] { return questions_.at(index).name; });
    }

private:
    // Refers to its question by index, since a pointer into the vector would dangle when it grows.
    // The owner is a plain pointer, so the FakeApprovals must outlive the requests it gave out.
    class Request final : public server::ApprovalRequest {
    public:
        Request(FakeApprovals* owner, std::size_t index) : owner_(owner), index_(index) {}
        ~Request() override {
            owner_->observed_.update([&] { owner_->questions_[index_].withdrawn = true; });
        }

    private:
        FakeApprovals* owner_;
        std::size_t index_;
    };

    Observed observed_;
    std::vector<Question> questions_;
};

// Completes registrations by binding a made-up client uuid in the shared registry, from which
// speaks_for_client and the client uuid of a removal then follow.
class FakeRegistration final : public server::ClientRegistration {
public:
    explicit FakeRegistration(std::shared_ptr<FakeSessionRegistry> registry) : registry_(std::move(registry)) {}

    boost::asio::awaitable<Result<void, server::HandlerFailure>> finalize_client_registration(
        server::PendingRegistration registration) override {
        std::optional<std::string> failure;
        std::string uuid;
        observed_.update([&] {
            finalized_.push_back(registration.name);
            failure = failure_;
            // Numbered after the attempt is added, so failed attempts count too: if the first one
            // fails, the next to succeed becomes "client-2".
            uuid = "client-" + std::to_string(finalized_.size());
        });
        if (failure) co_return fail(server::HandlerFailure{*failure});
        // Runs after the update above, in the registry's own lock. wait_for_finalized can
        // therefore return a moment before the client is bound, or when the attempt failed and
        // nothing gets bound.
        registry_->bind_client(uuid, registration.connection_id);
        co_return Result<void, server::HandlerFailure>();
    }
    boost::asio::awaitable<void> notify_clients_changed() override {
        observed_.update([&] { ++notices_; });
        co_return;
    }

    // The failure applies to later registrations until it is cleared with std::nullopt.
    void set_failure(std::optional<std::string> failure) {
        observed_.update([&] { failure_ = std::move(failure); });
    }
    [[nodiscard]] std::vector<std::string> finalized() const { return observed_.read([&] { return finalized_; }); }
    [[nodiscard]] int notices() const { return observed_.read([&] { return notices_; }); }
    bool wait_for_finalized(std::size_t count) const {
        return observed_.wait_for([&] { return finalized_.size() >= count; });
    }

private:
    std::shared_ptr<FakeSessionRegistry> registry_;
    Observed observed_;
    std::optional<std::string> failure_;
    std::vector<std::string> finalized_;
    int notices_ = 0;
};

// A dispatcher driven by the frames themselves, so that a test says from the client what the
// server should do:
//   "fail"                      a handler failure with the text "unknown variant `fail`"
//   "reject"                    Reject with "Blocked"
//   "close"                     Close
//   "await <name>"              AwaitApproval for a client called <name>
//   "echo <text>"               <text> queued for this connection, then Continue
//   "burst <n> <instruction>"   n texts "1".."n" queued, then the instruction ("replaced",
//                               "revoked", "policy" or "none"), then Continue
//   "blob <n> <size>"           n texts of <size> bytes queued, then Continue
//   anything else               Continue
class ScriptedDispatcher final : public server::MessageDispatcher {
public:
    struct Received {
        ConnectionId connection_id;
        std::string text;
        std::optional<server::AuthenticatedPeer> peer;
    };

    // Must be given the registry that the connections are admitted to; in another one the senders
    // are not found, and "echo", "blob" and "burst" then queue nothing.
    explicit ScriptedDispatcher(std::shared_ptr<FakeSessionRegistry> registry) : registry_(std::move(registry)) {}

    boost::asio::awaitable<Result<server::DispatchOutcome, server::HandlerFailure>> dispatch_ws_message(
        ConnectionId connection_id, std::string text, std::optional<server::AuthenticatedPeer> peer) override {
        // Recorded before the text is interpreted, so wait_for_frames also counts frames that
        // fail, are rejected or close the connection.
        observed_.update([&] { received_.push_back({connection_id, text, peer}); });
        using namespace server::dispatch;
        if (text == "fail") co_return fail(server::HandlerFailure{"unknown variant `fail`"});
        if (text == "reject") co_return server::DispatchOutcome(Reject{server::RejectionReason::Blocked});
        if (text == "close") co_return server::DispatchOutcome(Close{});
        if (text.starts_with("await ")) {
            // The name is what follows the six characters of "await ", so "await Bob" asks for
            // approval of "Bob".
            co_return server::DispatchOutcome(AwaitApproval{{text.substr(6), connection_id}});
        }
        if (text.starts_with("echo ")) {
            // A missing connection or a failed send is ignored, and the outcome is still Continue,
            // as no return follows here.
            if (const auto outbound = registry_->outbound(connection_id)) (void)outbound->send(text.substr(5));
        }
        if (text.starts_with("blob ")) {
            // In "blob 3 10" the search from position 5 finds the space at 6, which gives count 3
            // and size 10. Both numbers are needed: text that does not parse makes std::stoi or
            // std::stoul throw out of the coroutine.
            const auto space = text.find(' ', 5);
            const int count = std::stoi(text.substr(5, space - 5));
            const auto size = static_cast<std::size_t>(std::stoul(text.substr(space + 1)));
            if (const auto outbound = registry_->outbound(connection_id)) {
                // Built once and sent count times, so a large burst does not build the text anew
                // for each send.
                const auto blob = server::share_text(std::string(size, 'x'));
                for (int index = 0; index < count; ++index) (void)outbound->send(blob);
            }
        }
        if (text.starts_with("burst ")) {
            // In "burst 2 replaced" the space is found at 7, so count is 2 and the instruction is
            // "replaced".
            const auto space = text.find(' ', 6);
            const int count = std::stoi(text.substr(6, space - 6));
            const std::string instruction = text.substr(space + 1);
            if (const auto outbound = registry_->outbound(connection_id)) {
                // The texts are queued before the close instruction is sent, so a test can see
                // what happens to output that is already waiting when the connection is told to
                // close.
                for (int index = 1; index <= count; ++index) (void)outbound->send(std::to_string(index));
            }
            // Goes through the registry's control sender, not the outbound one. An instruction
            // that matches none of these three lines, such as "none", sends no close reason.
            if (instruction == "replaced") (void)co_await registry_->send_control(connection_id, server::CloseReason::SessionReplaced);
            if (instruction == "revoked") (void)co_await registry_->send_control(connection_id, server::CloseReason::RevokedGrant);
            if (instruction == "policy") (void)co_await registry_->send_control(connection_id, server::CloseReason::PolicyViolation);
        }
        co_return server::DispatchOutcome(Continue{});
    }

    [[nodiscard]] std::vector<Received> received() const { return observed_.read([&] { return received_; }); }
    [[nodiscard]] std::vector<std::string> texts() const {
        return observed_.read([&] {
            std::vector<std::string> texts;
            for (const auto& entry : received_) texts.push_back(entry.text);
            return texts;
        });
    }
    bool wait_for_frames(std::size_t count) const {
        return observed_.wait_for([&] { return received_.size() >= count; });
    }

private:
    std::shared_ptr<FakeSessionRegistry> registry_;
    Observed observed_;
    std::vector<Received> received_;
};

// Every fake, wired into one server state.
struct FakeSessions {
    // Has to stay above registration and dispatcher: members are initialised in the order they are
    // declared, and both of those take this registry.
    std::shared_ptr<FakeSessionRegistry> registry = std::make_shared<FakeSessionRegistry>();
    std::shared_ptr<FakePluginAuth> grants = std::make_shared<FakePluginAuth>();
    std::shared_ptr<FakePluginLifecycle> plugins = std::make_shared<FakePluginLifecycle>();
    std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
    std::shared_ptr<FakeApprovals> approvals = std::make_shared<FakeApprovals>();
    std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>(registry);
    std::shared_ptr<ScriptedDispatcher> dispatcher = std::make_shared<ScriptedDispatcher>(registry);
    // Change these before calling state(), which passes them on to the server state it builds.
    server::ConnectionLimits limits;

    // Each call builds a new server state around the same fakes, so what one state records is
    // visible through these members and to another state as well.
    [[nodiscard]] std::shared_ptr<server::ServerState> state() const {
        return std::make_shared<server::ServerState>(server::ServerState{
            .registry = registry,
            .grants = grants,
            .plugins = plugins,
            .broker = broker,
            .approvals = approvals,
            .registration = registration,
            .dispatcher = dispatcher,
            .limits = limits,
        });
    }
};

}  // namespace quorvane::testing
