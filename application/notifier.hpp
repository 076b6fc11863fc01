#pragma once

// Hands committed changes to the event broadcaster. A failed broadcast is logged (target
// "application::notifier") and never fails the operation that caused it: the change is already
// committed. Awaited operations finish before the caller goes on; spawned ones start a logged task
// of their own and return at once. Every call makes exactly one port call; nothing is retried.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "application/ports/event_broadcaster.hpp"
#include "kit/async/task_pool.hpp"

namespace quorvane::application {

class Notifier {
public:
    // `executor` runs the spawned broadcasts: the services' task pool, or the loop for the
    // notifier of the action runs.
    Notifier(std::shared_ptr<EventBroadcaster> broadcaster, async::Executor executor)
        : broadcaster_(std::move(broadcaster)), executor_(std::move(executor)) {}

    boost::asio::awaitable<void> broadcast_item_state_change(const ItemStateUpdate& update) const;
    boost::asio::awaitable<void> broadcast_item_deletion(std::int32_t board_id, std::int32_t row,
                                                         std::int32_t col) const;
    boost::asio::awaitable<void> broadcast_clients_changed() const;
    boost::asio::awaitable<void> broadcast_current_state_changed(std::string client_uuid) const;
    // Logs a failure at ERROR, unlike the other awaited operations.
    boost::asio::awaitable<void> broadcast_profile_changed(std::int32_t profile_id) const;
    boost::asio::awaitable<void> broadcast_variable_update(const VariableRecord& variable) const;
    boost::asio::awaitable<void> broadcast_variable_deletion(std::string variable_uuid) const;

    void spawn_clients_changed() const;
    void spawn_client_deleted(std::string client_uuid) const;
    void spawn_current_state_changed(std::string client_uuid) const;
    void spawn_profile_changed(std::int32_t profile_id) const;

    [[nodiscard]] const std::shared_ptr<EventBroadcaster>& broadcaster() const { return broadcaster_; }

private:
    std::shared_ptr<EventBroadcaster> broadcaster_;
    async::Executor executor_;
};

}  // namespace quorvane::application
