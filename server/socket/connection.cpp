#include "server/socket/connection.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"
#include "kit/log/panic.hpp"
#include "server/socket/connection_writer.hpp"
#include "server/socket/frame_reader.hpp"
#include "server/socket/outbound_events.hpp"

namespace quorvane::server {
namespace {

constexpr auto socket_target = "server::socket";
constexpr auto connection_target = "server::socket::connection";

// How the reading ended: gracefully (the writer sends what is queued, then closes with 1008) or
// abruptly (the writer is stopped at once and nothing more is sent).
enum class End { Graceful, Abrupt };

// What one connection holds while it runs.
struct Session {
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<ServerState> state;
    ConnectionId id;
    ConnectionRole role;
    std::optional<PluginIdentity> plugin;
    std::optional<EditorIdentity> editor;
};

std::string role_message(ConnectionRole role, std::string_view what) {
    return std::string(role_name(role)) + " " + std::string(what);
}

boost::asio::awaitable<void> close_revoked(const Session& session) {
    const CloseFrame frame = close_frame_for(CloseReason::RevokedGrant);
    co_await send_close_frame(session.socket, frame.code, frame.reason);
}

// The plugin's grant is no longer current: undo the registration and turn the peer away.
boost::asio::awaitable<void> refuse_revoked_plugin(const Session& session,
                                                   std::optional<ConnectionId> replaced_by_registry) {
    (void)co_await session.state->registry->remove_connection(session.id);
    session.state->broker->cancel_for_connection(session.id);
    // The older connection lost its registry binding to this one; it is not restored.
    if (replaced_by_registry) {
        (void)co_await session.state->registry->send_control(*replaced_by_registry, CloseReason::SessionReplaced);
    }
    log::warn(socket_target, "Plugin grant was revoked before connection admission",
              {{"connection_id", session.id.text()}});
    co_await close_revoked(session);
}

boost::asio::awaitable<void> refuse_revoked_editor(const Session& session) {
    (void)co_await session.state->registry->remove_connection(session.id);
    session.state->broker->cancel_for_connection(session.id);
    log::warn(socket_target, "Editor grant was revoked before connection admission",
              {{"connection_id", session.id.text()}});
    co_await close_revoked(session);
}

// The plugin service found no live process for this grant (it has logged why).
boost::asio::awaitable<void> refuse_stale_plugin(const Session& session) {
    const RemovedConnection removed = co_await session.state->registry->remove_connection(session.id);
    session.state->broker->cancel_for_connection(session.id);
    (void)co_await session.state->grants->release_plugin_connection(session.plugin->plugin_id,
                                                                    session.plugin->spawn_generation, session.id);
    if (removed.plugin) co_await session.state->plugins->clear_plugin_variables(removed.plugin->plugin_id);
    co_await close_revoked(session);
}

// Enters the connection into the session registry; gives the connection that the registry
// dropped for it, whose pending requests are cancelled.
boost::asio::awaitable<std::optional<ConnectionId>> enter_registry(const Session& session,
                                                                   ConnectionChannels channels) {
    RegistryAdmission entry{.connection_id = session.id,
                            .channels = std::move(channels),
                            .role = session.role,
                            .editor_plugin_id = std::nullopt,
                            .plugin = std::nullopt};
    if (session.editor) entry.editor_plugin_id = session.editor->plugin_id;
    if (session.plugin) entry.plugin = PluginBinding{session.plugin->plugin_id, session.plugin->spawn_generation};
    const std::optional<ConnectionId> replaced_by_registry = co_await session.state->registry->admit(std::move(entry));
    if (replaced_by_registry) session.state->broker->cancel_for_connection(*replaced_by_registry);
    co_return replaced_by_registry;
}

// The admission's last word to the peer; an event that does not serialize is our own fault.
void send_authenticated(const Connection& connection, const Result<std::string, std::string>& event,
                        const char* fault) {
    if (!event) {
        log::report_panic(fault);
    } else {
        connection.send_text(*event);
    }
}

// Binds the plugin's grant to this connection, turns the connection it replaces away and tells
// the plugin service. False when the plugin was refused (and told so).
boost::asio::awaitable<bool> admit_plugin(const Session& session, const Connection& connection,
                                          std::optional<ConnectionId> replaced_by_registry) {
    const auto bound = co_await session.state->grants->bind_plugin_connection(*session.plugin, session.id);
    if (!bound) {
        co_await refuse_revoked_plugin(session, replaced_by_registry);
        co_return false;
    }
    if (bound->replaced) session.state->broker->cancel_for_connection(*bound->replaced);
    const std::optional<ConnectionId> replaced = bound->replaced ? bound->replaced : replaced_by_registry;
    if (replaced) {
        (void)co_await session.state->registry->send_control(*replaced, CloseReason::SessionReplaced);
        log::info(socket_target, "Plugin Connection replaced",
                  {{"plugin", session.plugin->plugin_id},
                   {"connection_id", session.id.text()},
                   {"replaced_connection_id", replaced->text()}});
    }
    log::info(socket_target, "Plugin authenticated",
              {{"plugin", session.plugin->plugin_id}, {"connection_id", session.id.text()}});
    const auto connected = co_await session.state->plugins->on_plugin_connected(session.plugin->plugin_id,
                                                                               session.plugin->spawn_generation);
    if (!connected) {
        co_await refuse_stale_plugin(session);
        co_return false;
    }
    send_authenticated(connection, encode_plugin_authenticated(), "Plugin authentication event must serialize");
    co_return true;
}

// Binds the editor panel's grant to this connection, once the panel it replaces is out. False
// when the panel was refused (and told so).
boost::asio::awaitable<bool> admit_editor(const Session& session, const Connection& connection) {
    const auto bound = co_await session.state->grants->bind_editor_connection(*session.editor, session.id);
    if (!bound) {
        co_await refuse_revoked_editor(session);
        co_return false;
    }
    if (bound->replaced) {
        // The older panel is out of the registry before this one is announced.
        (void)co_await session.state->registry->send_control(*bound->replaced, CloseReason::SessionReplaced);
        (void)co_await session.state->registry->remove_connection(*bound->replaced);
    }
    log::info(socket_target, "Editor authenticated",
              {{"plugin", session.editor->plugin_id},
               {"session_id", session.editor->session_id},
               {"connection_id", session.id.text()}});
    send_authenticated(connection, encode_editor_authenticated(), "Editor authentication event must serialize");
    co_return true;
}

// The registry entry, then the plugin's or the editor panel's binding. False when the connection
// was refused: it has been told, and what it was given is released again.
boost::asio::awaitable<bool> admit(const Session& session, const Connection& connection,
                                   ConnectionChannels channels) {
    // A plugin's admission and teardown never interleave with another connection of it.
    std::shared_ptr<async::AsyncMutex> admission_mutex;
    std::optional<async::AsyncMutex::Guard> admission;
    if (session.plugin) {
        admission_mutex = co_await session.state->grants->plugin_admission_lock(session.plugin->plugin_id);
        admission.emplace(co_await admission_mutex->lock());
    }
    const std::optional<ConnectionId> replaced_by_registry = co_await enter_registry(session, std::move(channels));
    if (session.plugin) {
        const bool admitted = co_await admit_plugin(session, connection, replaced_by_registry);
        if (!admitted) co_return false;
    }
    if (session.editor) {
        const bool admitted = co_await admit_editor(session, connection);
        if (!admitted) co_return false;
    }
    co_return true;
}

// Takes the ended connection out of the registry and gives back what its grant bound to it.
boost::asio::awaitable<void> release_connection(const Session& session) {
    const RemovedConnection removed = co_await session.state->registry->remove_connection(session.id);
    session.state->broker->cancel_for_connection(session.id);
    if (removed.client_uuid) co_await session.state->registration->notify_clients_changed();
    // A plugin connection that lost its registry place may still hold the grant (its successor
    // was turned away), so every plugin connection tries the release; the store only lets go of
    // a binding that names this connection, so a successor's binding and variables stay.
    std::optional<PluginBinding> ended_plugin = removed.plugin;
    if (!ended_plugin && session.plugin) {
        ended_plugin = PluginBinding{session.plugin->plugin_id, session.plugin->spawn_generation};
    }
    if (ended_plugin) {
        const auto mutex = co_await session.state->grants->plugin_admission_lock(ended_plugin->plugin_id);
        auto guard = co_await mutex->lock();
        const auto released = co_await session.state->grants->release_plugin_connection(
            ended_plugin->plugin_id, ended_plugin->spawn_generation, session.id);
        if (released) {
            co_await session.state->plugins->on_plugin_disconnected(ended_plugin->plugin_id,
                                                                    ended_plugin->spawn_generation);
            co_await session.state->plugins->clear_plugin_variables(ended_plugin->plugin_id);
        }
    }
    if (session.editor) (void)co_await session.state->grants->release_editor_connection(*session.editor, session.id);
}

// Ends the writer as the reading ended: after what is queued, with a close of 1008, or at once,
// with the socket closed under it.
void stop_writer(const Session& session, End end, ControlSender& own_control, const WriterAbort& abort) {
    if (end == End::Graceful) {
        (void)own_control.send(CloseReason::PolicyViolation);
        own_control.reset();
    } else {
        abort.abort();
        own_control.reset();
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(*session.socket).socket().close(ignored);
    }
}

// The user decides about a registering client. Nothing is dispatched meanwhile. Gives the end
// of the reading, or nothing to go on reading.
boost::asio::awaitable<std::optional<End>> await_registration_decision(const Session& session, FrameReader& reader,
                                                                       const Connection& connection,
                                                                       PendingRegistration registration) {
    // The user may take a while to answer: the connection bound must not give it up meanwhile.
    session.socket->next_layer().mark_registered();
    connection.send_client_message(connection_pending_text());
    auto request = registration.client_uuid
                       ? session.state->approvals->request_approval_for(registration.name, *registration.client_uuid,
                                                                        reader.decision_sink())
                       : session.state->approvals->request_approval(registration.name, reader.decision_sink());
    while (true) {
        FrameReader::Event event = co_await reader.next_frame_or_decision();
        if (const auto* frame = std::get_if<FrameReader::Frame>(&event)) {
            if (*frame) continue;
            // Withdraws the question.
            request.reset();
            co_return End::Abrupt;
        }
        request.reset();
        if (std::get<ApprovalDecision>(event) == ApprovalDecision::Denied) {
            connection.send_client_message(connection_rejected_text(RejectionReason::Denied));
            co_return End::Graceful;
        }
        auto finalized = co_await session.state->registration->finalize_client_registration(std::move(registration));
        if (!finalized) {
            log::error(connection_target, "Failed to finalize registration", {{"error", finalized.error().text}});
        }
        co_return std::nullopt;
    }
}

// A peer can fail every frame it sends, as fast as it can send them: its failures are logged a
// few at a time per connection and per peer address, with the number left out since the last line.
class FailureLog {
public:
    static constexpr int lines_per_window = 5;
    static constexpr std::chrono::seconds window{10};

    FailureLog(std::shared_ptr<PeerFailureBudget> peer_budget, std::string peer)
        : peer_budget_(std::move(peer_budget)), peer_(std::move(peer)) {}

    void failed(const std::string& error) {
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start_ >= window) {
            window_start_ = now;
            logged_ = 0;
        }
        if (logged_ >= lines_per_window) {
            ++suppressed_;
            return;
        }
        const auto held_for_peer = peer_budget_ ? peer_budget_->admit(peer_, now) : std::optional<std::uint64_t>(0);
        if (!held_for_peer) {
            ++suppressed_;
            return;
        }
        ++logged_;
        if (suppressed_ == 0 && *held_for_peer == 0) {
            log::error(connection_target, "Failed to handle message", {{"error", error}});
        } else if (*held_for_peer == 0) {
            log::error(connection_target, "Failed to handle message",
                       {{"error", error}, {"suppressed", suppressed_}});
        } else {
            log::error(connection_target, "Failed to handle message",
                       {{"error", error}, {"suppressed", suppressed_}, {"suppressed_from_peer", *held_for_peer}});
        }
        suppressed_ = 0;
    }

private:
    std::shared_ptr<PeerFailureBudget> peer_budget_;
    std::string peer_;
    std::chrono::steady_clock::time_point window_start_{};
    int logged_ = 0;
    std::uint64_t suppressed_ = 0;
};

// The peer's address, which the failure lines are bounded by.
std::string peer_address(const WebSocket& socket) {
    boost::system::error_code error;
    const auto endpoint = boost::beast::get_lowest_layer(socket).socket().remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

// A connection's start: for clients, a few per window for each peer address, as a peer can open
// and close connections as fast as it can. True when it was said, and so its end is to be said too.
bool log_connected(const Session& session, const std::string& peer) {
    std::vector<log::Field> fields{{"connection_id", session.id.text()}};
    if (session.role == ConnectionRole::Client) {
        const auto held = session.state->connection_lines->admit(peer);
        if (!held) return false;
        if (*held > 0) fields.emplace_back("suppressed_from_peer", *held);
    }
    log::emit(log::Level::Info, socket_target, role_message(session.role, "connected"), std::move(fields));
    return true;
}

// The bytes a client may still have parsed now: a bucket of `burst` bytes refilled at `rate` a
// second. A frame larger than what is left waits, unread, until the bucket has refilled.
class ReadBudget {
public:
    using Clock = std::chrono::steady_clock;

    ReadBudget(std::size_t burst, std::size_t rate)
        : burst_(static_cast<double>(burst)), rate_(static_cast<double>(rate)), left_(burst_), at_(Clock::now()) {}

    // How long to wait before the frame of `bytes` may be handled; takes its bytes.
    [[nodiscard]] Clock::duration take(std::size_t bytes) {
        if (rate_ <= 0) return Clock::duration::zero();
        const auto now = Clock::now();
        left_ = std::min(burst_, left_ + std::chrono::duration<double>(now - at_).count() * rate_);
        at_ = now;
        left_ -= static_cast<double>(bytes);
        if (left_ >= 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-left_ / rate_));
    }

private:
    double burst_;
    double rate_;
    double left_;
    Clock::time_point at_;
};

boost::asio::awaitable<End> read_and_dispatch(const Session& session, FrameReader& reader,
                                              const Connection& connection,
                                              const std::optional<AuthenticatedPeer>& peer) {
    FailureLog failures(session.state->failure_lines, peer_address(*session.socket));
    // Plugins and editor panels were marked at admission; a client once its registration binds it.
    bool registered = session.role != ConnectionRole::Client;
    const auto note_registration = [&] {
        if (registered || !session.state->registry->speaks_for_client(session.id)) return;
        registered = true;
        session.socket->next_layer().mark_registered();
    };
    ReadBudget budget(session.state->limits.client_read_burst, session.state->limits.client_read_rate);
    std::optional<boost::asio::steady_timer> pause;
    while (true) {
        auto text = co_await reader.next_text_frame();
        if (!text) co_return End::Abrupt;
        if (session.role == ConnectionRole::Client) {
            const auto allowance = session.state->limits.client_frame_allowance;
            const auto counted = text->size() > allowance ? text->size() - allowance : 0;
            if (const auto wait = budget.take(counted); wait > ReadBudget::Clock::duration::zero()) {
                if (!pause) pause.emplace(co_await boost::asio::this_coro::executor);
                pause->expires_after(wait);
                (void)co_await pause->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            }
        }
        // The next frame is read only once this one has been handled.
        auto outcome = co_await session.state->dispatcher->dispatch_ws_message(session.id, std::move(*text), peer);
        note_registration();
        if (!outcome) {
            failures.failed(outcome.error().text);
            continue;
        }
        if (std::holds_alternative<dispatch::Continue>(*outcome)) continue;
        if (const auto* reject = std::get_if<dispatch::Reject>(&*outcome)) {
            connection.send_client_message(connection_rejected_text(reject->reason));
            co_return End::Graceful;
        }
        if (std::holds_alternative<dispatch::Close>(*outcome)) co_return End::Graceful;
        auto& pending = std::get<dispatch::AwaitApproval>(*outcome);
        const auto end =
            co_await await_registration_decision(session, reader, connection, std::move(pending.registration));
        if (end) co_return *end;
        note_registration();
    }
}

}  // namespace

boost::asio::awaitable<void> run_socket_connection(std::shared_ptr<WebSocket> socket,
                                                   std::optional<PluginIdentity> plugin_identity,
                                                   std::optional<EditorIdentity> editor_identity,
                                                   std::shared_ptr<ServerState> state, ConnectionRole role,
                                                   StopHook stop_hook) {
    if (plugin_identity && editor_identity) {
        log::report_panic("a Connection cannot authenticate two roles");
        co_return;
    }
    const Session session{
        .socket = std::move(socket),
        .state = std::move(state),
        .id = ConnectionId::make(),
        .role = role,
        .plugin = std::move(plugin_identity),
        .editor = std::move(editor_identity),
    };
    const auto executor = co_await boost::asio::this_coro::executor;
    // A client that never registers must not hold its connection.
    if (role == ConnectionRole::Client) {
        session.socket->next_layer().expect_first_message_within(session.state->limits.first_message);
    }
    const auto writer_progress = std::make_shared<WriterProgress>();
    ConnectionPipes pipes =
        ConnectionPipes::make(executor, {}, cut_stuck_writer(session.socket, writer_progress, session.id));
    Connection connection(pipes.channels.outbound);
    ControlSender own_control = pipes.channels.control;
    if (stop_hook) stop_hook(own_control.weak());

    const bool admitted = co_await admit(session, connection, std::move(pipes.channels));
    if (!admitted) co_return;
    if (session.plugin || session.editor) session.socket->next_layer().mark_registered();

    std::optional<AuthenticatedPeer> peer;
    if (session.plugin) peer.emplace(*session.plugin);
    if (session.editor) peer.emplace(*session.editor);

    const bool end_said = log_connected(session, peer_address(*session.socket));
    auto writer = async::spawn_joinable(
        executor, run_connection_writer(session.socket, std::move(pipes.inbox), session.id, writer_progress),
        "connection writer");

    End end = End::Abrupt;
    {
        FrameReader reader(session.socket, session.state->connection_lines);
        end = co_await read_and_dispatch(session, reader, connection, peer);
    }
    connection.reset();
    peer.reset();

    co_await release_connection(session);
    stop_writer(session, end, own_control, pipes.abort);
    (void)co_await writer.receive();
    if (end_said) {
        log::info(socket_target, role_message(role, "disconnected"), {{"connection_id", session.id.text()}});
    }
}

}  // namespace quorvane::server
