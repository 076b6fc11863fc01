#pragma once

// An item's states as a press reads them, kept while nothing they are read from changes. Every
// press that steps an item's state reads the item's states with their titles, icons and colours;
// those rows change only when the item is edited.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "state/db/change_watch.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::state {

// Reads through `inner` and keeps what it read under the watch's generation. For the writer's
// connection only: a reader holding an older snapshot would be handed newer rows than it sees.
// Writes pass through (the watch then moves, and the kept lists go).
class WatchedStateLists final : public StateRepository {
public:
    WatchedStateLists(std::shared_ptr<const StateRepository> inner, std::shared_ptr<const ChangeWatch> watch);

    [[nodiscard]] RepositoryResult<std::vector<StoredState>> list_by_item(Connection& connection,
                                                                          std::int32_t item_id) const override;
    [[nodiscard]] RepositoryResult<StoredState> insert(Connection& connection, std::int32_t item_id,
                                                       const std::string& uuid,
                                                       const std::optional<std::string>& title) const override;
    [[nodiscard]] RepositoryResult<StoredState> update(Connection& connection, std::int32_t id, std::int32_t item_id,
                                                       const std::string& uuid,
                                                       const std::optional<std::string>& title) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_many(Connection& connection,
                                                              const std::vector<std::int32_t>& ids) const override;

private:
    // Lists kept for more items than this are dropped all at once.
    static constexpr std::size_t kept_items = 4096;

    std::shared_ptr<const StateRepository> inner_;
    std::shared_ptr<const ChangeWatch> watch_;
    mutable std::mutex mutex_;
    mutable std::uint64_t generation_ = 0;
    mutable std::unordered_map<std::int32_t, std::vector<StoredState>> kept_;
};

}  // namespace quorvane::state
