#pragma once

// Queues: named channels whose events run one at a time in arrival order. Names are trimmed,
// unique without regard to letter case (beyond ASCII), and never "default" in any letter case. A
// queue that events still name cannot be deleted. Each operation is one writer transaction, the
// listing included; `validate_queue_name` (event_names.hpp) runs before the create and rename.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/services/event_names.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/records/client.hpp"

namespace quorvane::state {
class EventRepository;
class QueueRepository;
}  // namespace quorvane::state

namespace quorvane::application {

// Stable order by the name in full Unicode lower case, ties by the exact name in byte order.
void sort_queues_by_name(std::vector<domain::view::Queue>& queues);

class QueueService {
public:
    QueueService(std::shared_ptr<const state::QueueRepository> queues,
                 std::shared_ptr<const state::EventRepository> events, state::Database database);
    QueueService(const QueueService&) = delete;
    QueueService& operator=(const QueueService&) = delete;

    // Every queue with the number of global events that name it, sorted by sort_queues_by_name
    // once the transaction is over.
    [[nodiscard]] Result<std::vector<domain::view::Queue>, domain::DomainError> list_queues() const;
    // `name` as validate_queue_name gave it; QueueNameConflict when another queue has it.
    [[nodiscard]] Result<state::StoredQueue, domain::DomainError> create_queue_tx(const std::string& name) const;
    // The queue may change the letter case of its own name.
    [[nodiscard]] Result<state::StoredQueue, domain::DomainError> rename_queue_tx(std::int32_t queue_id,
                                                                                 const std::string& name) const;
    // QueueInUse while any event names the queue; events are never moved out of it here.
    [[nodiscard]] Result<void, domain::DomainError> delete_queue_tx(std::int32_t queue_id) const;

private:
    std::shared_ptr<const state::QueueRepository> queues_;
    std::shared_ptr<const state::EventRepository> events_;
    state::Database database_;
};

}  // namespace quorvane::application
