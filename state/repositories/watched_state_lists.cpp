/*
 * Serves repeated list_by_item calls from a map keyed by item id and forwards the writes unchanged
 * to the wrapped repository. A read marks the watch, tries the map, and on a miss reads through
 * `inner_` with the mutex released, so a slow query does not block other callers. A second mark
 * then decides whether the result may be kept. All lists in the map belong to the single
 * generation stored beside it.
 */
#include "state/repositories/watched_state_lists.hpp"

namespace quorvane::state {

WatchedStateLists::WatchedStateLists(std::shared_ptr<const StateRepository> inner,
                                     std::shared_ptr<const ChangeWatch> watch)
    : inner_(std::move(inner)), watch_(std::move(watch)) {}

RepositoryResult<std::vector<StoredState>> WatchedStateLists::list_by_item(Connection& connection,
                                                                           std::int32_t item_id) const {
    const auto before = watch_->mark();
    // An unsettled mark skips the map altogether, and the call reads through to the database.
    if (before.settled) {
        const std::lock_guard lock(mutex_);
        if (generation_ == before.generation) {
            if (const auto found = kept_.find(item_id); found != kept_.end()) return found->second;
        }
    }
    auto listed = inner_->list_by_item(connection, item_id);
    // Kept only when no change to those rows began or ended while they were read.
    if (!listed || !ChangeWatch::steady(before, watch_->mark())) return listed;
    const std::lock_guard lock(mutex_);
    // Lists of another generation must go before this one joins them, or the equality test in the
    // lookup would pass them off as current. With 4096 lists kept, the next one stored empties the
    // map and starts again with a single entry.
    if (generation_ != before.generation || kept_.size() >= kept_items) {
        kept_.clear();
        generation_ = before.generation;
    }
    // Two callers can miss on the same item and both arrive here, so the later result replaces the
    // earlier one.
    kept_.insert_or_assign(item_id, *listed);
    return listed;
}

RepositoryResult<StoredState> WatchedStateLists::insert(Connection& connection, std::int32_t item_id,
                                                        const std::string& uuid,
                                                        const std::optional<std::string>& title) const {
    return inner_->insert(connection, item_id, uuid, title);
}

RepositoryResult<StoredState> WatchedStateLists::update(Connection& connection, std::int32_t id, std::int32_t item_id,
                                                        const std::string& uuid,
                                                        const std::optional<std::string>& title) const {
    return inner_->update(connection, id, item_id, uuid, title);
}

RepositoryResult<std::uint64_t> WatchedStateLists::delete_many(Connection& connection,
                                                               const std::vector<std::int32_t>& ids) const {
    return inner_->delete_many(connection, ids);
}

}  // namespace quorvane::state
