/*
 * Sends change notices through the broadcaster and turns failures into log lines, so callers never
 * see an error. Each notice comes in an awaited form, which finishes when the broadcaster has
 * answered, and some also in a spawned form, which returns at once and leaves the work to a task
 * on the executor. Both forms end in report, which is the only place where an outcome is examined.
 */
#include "application/notifier.hpp"

#include <string_view>

#include "kit/async/spawn.hpp"
#include "kit/log/log.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view log_target = "application::notifier";

// The error's text goes into a field, so that nothing outside the fixed message can shape the line.
void report(log::Level level, std::string_view message, const Result<void, domain::DomainError>& outcome) {
    // A successful outcome writes nothing.
    if (!outcome) log::emit(level, log_target, message, {{"error", outcome.error().text()}});
}

// The spawned coroutines are free functions that take the broadcaster by value. The task's frame
// thus shares ownership of it and does not depend on the Notifier that started it.
boost::asio::awaitable<void> spawned_clients_changed(std::shared_ptr<EventBroadcaster> broadcaster) {
    report(log::Level::Error, "Failed to broadcast clients changed", co_await broadcaster->clients_changed());
}

boost::asio::awaitable<void> spawned_client_deleted(std::shared_ptr<EventBroadcaster> broadcaster,
                                                    std::string client_uuid) {
    report(log::Level::Error, "Failed to broadcast client deleted",
           co_await broadcaster->client_deleted(std::move(client_uuid)));
}

boost::asio::awaitable<void> spawned_current_state_changed(std::shared_ptr<EventBroadcaster> broadcaster,
                                                           std::string client_uuid) {
    report(log::Level::Error, "Failed to broadcast current state changed",
           co_await broadcaster->current_state_changed(std::move(client_uuid)));
}

boost::asio::awaitable<void> spawned_profile_changed(std::shared_ptr<EventBroadcaster> broadcaster,
                                                     std::int32_t profile_id) {
    report(log::Level::Error, "Failed to broadcast profile changed",
           co_await broadcaster->profile_changed(profile_id));
}

}  // namespace

// The awaited form works through this object and a reference to the update, so both must stay
// alive until the await completes.
boost::asio::awaitable<void> Notifier::broadcast_item_state_change(const ItemStateUpdate& update) const {
    report(log::Level::Warn, "Failed to broadcast item state change",
           co_await broadcaster_->item_state_changed(update));
}

boost::asio::awaitable<void> Notifier::broadcast_item_deletion(std::int32_t board_id, std::int32_t row,
                                                               std::int32_t col) const {
    report(log::Level::Warn, "Failed to broadcast item deletion",
           co_await broadcaster_->item_deleted(board_id, row, col));
}

boost::asio::awaitable<void> Notifier::broadcast_clients_changed() const {
    report(log::Level::Warn, "Failed to broadcast clients changed", co_await broadcaster_->clients_changed());
}

// The uuid is taken by value, so the coroutine's frame owns it from the call on and can move it
// into the broadcaster.
boost::asio::awaitable<void> Notifier::broadcast_current_state_changed(std::string client_uuid) const {
    report(log::Level::Warn, "Failed to broadcast current state changed",
           co_await broadcaster_->current_state_changed(std::move(client_uuid)));
}

boost::asio::awaitable<void> Notifier::broadcast_profile_changed(std::int32_t profile_id) const {
    // This is the one awaited notice whose failure is logged as an error; the others here log a
    // warning.
    report(log::Level::Error, "Failed to broadcast profile changed",
           co_await broadcaster_->profile_changed(profile_id));
}

// The record is held by reference and is not copied here, so the caller must keep it until the
// broadcast has been awaited.
boost::asio::awaitable<void> Notifier::broadcast_variable_update(const VariableRecord& variable) const {
    report(log::Level::Warn, "Failed to broadcast variable update",
           co_await broadcaster_->variable_updated(variable));
}

boost::asio::awaitable<void> Notifier::broadcast_variable_deletion(std::string variable_uuid) const {
    report(log::Level::Warn, "Failed to broadcast variable deletion",
           co_await broadcaster_->variable_deleted(std::move(variable_uuid)));
}

// Being no coroutine, this can be called from ordinary code. The caller cannot learn when the
// broadcast ends or whether it worked; a failure shows up only in the log, at error level.
void Notifier::spawn_clients_changed() const {
    async::spawn(executor_, spawned_clients_changed(broadcaster_), "notifier clients changed");
}

void Notifier::spawn_client_deleted(std::string client_uuid) const {
    async::spawn(executor_, spawned_client_deleted(broadcaster_, std::move(client_uuid)), "notifier client deleted");
}

void Notifier::spawn_current_state_changed(std::string client_uuid) const {
    // The uuid moves into the coroutine's frame, so nothing of the caller's is referred to once
    // this returns.
    async::spawn(executor_, spawned_current_state_changed(broadcaster_, std::move(client_uuid)),
                 "notifier current state changed");
}

void Notifier::spawn_profile_changed(std::int32_t profile_id) const {
    async::spawn(executor_, spawned_profile_changed(broadcaster_, profile_id), "notifier profile changed");
}

}  // namespace quorvane::application
