/*
 * Turns application changes into messages for two audiences: client sessions, reached through the
 * session broadcaster, and the editor page, reached by events emitted on the app handle. Item
 * changes go to both, sessions first. Profile, current-state and client-deletion notices go to
 * sessions alone, client-list and variable changes to the editor alone. Both item handlers build
 * views and leave the order of the two sends to announce_items. A failed editor emit is logged and
 * dropped, so it never turns a handler's result into an error.
 */
#include "desktop/adapters/event_broadcaster.hpp"

#include <string>
#include <utility>
#include <vector>

#include "application/variable_views.hpp"
#include "domain/variable.hpp"
#include "domain/views.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/session/broadcaster.hpp"

namespace quorvane::desktop {

namespace {

constexpr std::string_view log_target = "desktop_lib::adapters::event_broadcaster";

server::ClientOutboundMessage client_event(server::ClientOutboundEvent event) {
    return server::ClientOutboundMessage{server::ClientOutboundMessage::Event{std::move(event)}};
}

// The editor is told and forgotten: a page that is gone must not hold up the surfaces.
void emit_to_editor(const AppHandle& app, std::string_view event, std::string payload, std::string_view failure) {
    auto emitted = app.emit(event, std::move(payload));
    if (!emitted) log::error(log_target, failure, {{"error", emitted.error()}});
}

}  // namespace

// Shares ownership of the broadcaster, so it lives at least as long as this adapter.
EventBroadcasterAdapter::EventBroadcasterAdapter(AppHandle app,
                                                 std::shared_ptr<const server::SessionBroadcaster> sessions)
    : app_(std::move(app)), sessions_(std::move(sessions)) {}

boost::asio::awaitable<void> EventBroadcasterAdapter::announce_items(std::vector<domain::view::ItemView> views,
                                                                    std::optional<std::string> first) const {
    // The surfaces first: the editor is not on a press's road, and with no page open its payload
    // is not built at all.
    {
        // Asked once, before the broadcast can suspend, because the answer also decides whether
        // the views are copied or moved into the message. Asking again afterwards could find a
        // page newly opened and serialise a vector already moved from.
        const bool editor = app_.events_heard();
        auto message = client_event(server::ClientOutboundEvent{
            server::ClientOutboundEvent::ItemsState{editor ? views : std::move(views)}});
        co_await sessions_->broadcast_to_clients(std::move(message), std::move(first));
        if (!editor) co_return;
    }
    // "item-state-updates" is a bare array of item views.
    std::string payload = "[";
    // The comma goes before every view but the first: two views give [a,b], and an empty list
    // gives [].
    for (std::size_t index = 0; index < views.size(); ++index) {
        if (index > 0) payload += ',';
        domain::view::append_json(payload, views[index]);
    }
    payload += ']';
    emit_to_editor(app_, "item-state-updates", std::move(payload), "Failed to emit item-state-updates to frontend");
}

// The coroutine reads `update` by reference once it is awaited, so the caller must keep it alive
// until then. Everything needed is copied out before the broadcast suspends.
EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::item_state_changed(
    const application::ItemStateUpdate& update) {
    domain::view::ItemView view;
    view.id = update.id.value_or(0);
    view.board_id = update.board_id;
    view.row = update.row;
    view.col = update.col;
    // Replaces the whole state, so the id reset for a missing snapshot has to come after it.
    view.state = domain::view::StateView::from_snapshot(update.state);
    // An item without a current state shows the empty state, as an emptied cell does.
    if (!update.state) view.state.id = 0;
    std::vector<domain::view::ItemView> views;
    // A move from row 0, column 1 to row 2, column 3 gives two views, the empty (0, 1) and then
    // the item at (2, 3). Without a vacated cell there is one.
    views.reserve(update.vacated ? 2 : 1);
    if (update.vacated) {
        // The cell a move left comes first, empty, in the same message.
        domain::view::ItemView& left = views.emplace_back();
        left.board_id = update.vacated->board_id;
        left.row = update.vacated->row;
        left.col = update.vacated->col;
        left.state.id = 0;
    }
    views.push_back(std::move(view));
    co_await announce_items(std::move(views), update.first_surface);
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::item_deleted(std::int32_t board_id, std::int32_t row,
                                                                       std::int32_t col) {
    // An emptied cell: item id 0 and a state with id 0 and nothing else.
    domain::view::ItemView view;
    view.board_id = board_id;
    view.row = row;
    view.col = col;
    view.state.id = 0;
    std::vector<domain::view::ItemView> views;
    views.push_back(std::move(view));
    // No surface is named to go first here, unlike in a state change.
    co_await announce_items(std::move(views));
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::clients_changed() {
    // The payload is the JSON literal null: the event says that the clients changed, not how.
    emit_to_editor(app_, "client-updates", "null", "Failed to emit client-updates to frontend");
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::profile_changed(std::int32_t profile_id) {
    auto message = client_event(server::ClientOutboundEvent{server::ClientOutboundEvent::ProfileChanged{profile_id}});
    co_await sessions_->broadcast_to_clients(std::move(message));
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::current_state_changed(std::string client_uuid) {
    // The event carries no data and goes to the one named client, not to all as a profile change
    // does.
    auto message = client_event(server::ClientOutboundEvent{server::ClientOutboundEvent::CurrentStateChanged{}});
    co_await sessions_->send_to_client(std::move(client_uuid), std::move(message));
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::client_deleted(std::string client_uuid) {
    auto message = client_event(server::ClientOutboundEvent{server::ClientOutboundEvent::ClientDeleted{}});
    co_await sessions_->send_to_client(std::move(client_uuid), std::move(message));
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::variable_updated(
    const application::VariableRecord& variable) {
    // The payload is the record's view as JSON, not the record itself.
    emit_to_editor(app_, "variable:updated", domain::to_json(application::to_variable_view(variable)),
                   "Failed to emit variable:updated to frontend");
    co_return Result<void, domain::DomainError>{};
}

EventBroadcasterAdapter::Outcome EventBroadcasterAdapter::variable_deleted(std::string variable_uuid) {
    // Quoting makes the bare uuid a valid JSON string: abc is sent as "abc".
    emit_to_editor(app_, "variable:deleted", json::quote(variable_uuid), "Failed to emit variable:deleted to frontend");
    co_return Result<void, domain::DomainError>{};
}

}  // namespace quorvane::desktop
