/*
 * Lists, creates, renames and deletes queues, each inside one writer transaction, so that a check
 * and the change that rests on it see the same data. Create and rename look up who holds the name
 * before writing, and delete looks at the event counts before removing. The listing joins the
 * queues with those same counts and is sorted after the transaction has ended. Names are used as
 * they arrive; nothing here trims or validates them.
 */
#include "application/services/queue_service.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "state/repositories/client_repository.hpp"
#include "state/repositories/event_repository.hpp"
#include "state/repositories/name_folding.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

using QueueResult = Result<state::StoredQueue, DomainError>;

// Turns the repository's rows into a map from queue id to count. A row without a queue id stands
// for events that name no queue and is dropped. Callers must read an id missing from the map as
// zero.
Result<std::unordered_map<std::int32_t, std::int64_t>, DomainError> event_counts(const state::EventRepository& events,
                                                                                 state::Connection& connection) {
    auto counts = events.count_by_queue(connection);
    if (!counts) return fail(std::move(counts.error()));
    std::unordered_map<std::int32_t, std::int64_t> by_queue;
    for (const state::QueueEventCount& count : *counts) {
        if (count.queue_id) by_queue[*count.queue_id] = count.count;
    }
    return by_queue;
}

}  // namespace

void sort_queues_by_name(std::vector<domain::view::Queue>& queues) {
    std::vector<std::pair<std::string, domain::view::Queue>> keyed;
    keyed.reserve(queues.size());
    // The key is a finished string before emplace_back moves the queue, since std::move by itself
    // moves nothing. Folding once per queue also spares doing it in each comparison.
    for (domain::view::Queue& queue : queues) keyed.emplace_back(state::full_lower_case(queue.name), std::move(queue));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
        // Zebra and apple have the keys zebra and apple, so apple comes first, although Z (0x5A)
        // sorts before a (0x61) by byte.
        if (left.first != right.first) return left.first < right.first;
        return left.second.name < right.second.name;
    });
    queues.clear();
    for (auto& [key, queue] : keyed) queues.push_back(std::move(queue));
}

QueueService::QueueService(std::shared_ptr<const state::QueueRepository> queues,
                           std::shared_ptr<const state::EventRepository> events, state::Database database)
    : queues_(std::move(queues)), events_(std::move(events)), database_(std::move(database)) {}

Result<std::vector<domain::view::Queue>, DomainError> QueueService::list_queues() const {
    auto listed = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<std::vector<domain::view::Queue>, DomainError> {
            auto queues = queues_->list(connection);
            if (!queues) return fail(std::move(queues.error()));
            auto counts = event_counts(*events_, connection);
            if (!counts) return fail(std::move(counts.error()));
            std::vector<domain::view::Queue> views;
            views.reserve(queues->size());
            for (state::StoredQueue& queue : *queues) {
                const auto count = counts->find(queue.id);
                views.push_back(domain::view::Queue{queue.id, std::move(queue.name),
                                                    count == counts->end() ? 0 : count->second});
            }
            return views;
        });
    if (!listed) return fail(std::move(listed.error()));
    // The database folds only ASCII letters when it orders by name.
    sort_queues_by_name(*listed);
    return listed;
}

QueueResult QueueService::create_queue_tx(const std::string& name) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> QueueResult {
        // Looked up and inserted under one writer lock, so two creates with the same name cannot
        // both find it free.
        auto holder = queues_->find_by_name(connection, name);
        if (!holder) return fail(std::move(holder.error()));
        if (*holder) return fail(DomainError(DomainError::QueueNameConflict{name}));
        return queues_->insert(connection, name);
    });
}

QueueResult QueueService::rename_queue_tx(std::int32_t queue_id, const std::string& name) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> QueueResult {
        auto queue = queues_->find_by_id(connection, queue_id);
        if (!queue) return fail(std::move(queue.error()));
        if (!*queue) return fail(DomainError(DomainError::QueueNotFound{queue_id}));
        auto holder = queues_->find_by_name(connection, name);
        if (!holder) return fail(std::move(holder.error()));
        // Queue 7 changing music to Music may find itself as the holder; the ids match and the
        // rename goes on. A holder with id 9 is a conflict.
        if (*holder && (*holder)->id != queue_id) return fail(DomainError(DomainError::QueueNameConflict{name}));
        return queues_->rename(connection, queue_id, name);
    });
}

Result<void, DomainError> QueueService::delete_queue_tx(std::int32_t queue_id) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) -> Result<void, DomainError> {
        auto queue = queues_->find_by_id(connection, queue_id);
        if (!queue) return fail(std::move(queue.error()));
        if (!*queue) return fail(DomainError(DomainError::QueueNotFound{queue_id}));
        auto counts = event_counts(*events_, connection);
        if (!counts) return fail(std::move(counts.error()));
        // An absent entry and a count of zero both allow the delete. Otherwise the count goes into
        // the error, so the caller can tell how many events stand in the way.
        if (const auto count = counts->find(queue_id); count != counts->end() && count->second != 0) {
            return fail(DomainError(DomainError::QueueInUse{queue_id, static_cast<std::uint64_t>(count->second)}));
        }
        return queues_->delete_(connection, queue_id);
    });
}

}  // namespace quorvane::application
