/*
 * Declares the board and profile repositories, both of which work on a connection owned by the
 * caller. Boards are returned with their page data, and profiles can be listed or found together
 * with layout and style. Results keep absence apart from failure, through an optional for lookups
 * and a bool for deletes.
 */
#pragma once

// The SQLite implementations of the board family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/board_repository.hpp"

namespace quorvane::state {

class SqliteBoardRepository final : public BoardRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredBoard>> list_by_profile(
        Connection& connection, std::int32_t profile_id) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredBoard>> find_by_id(Connection& connection,
                                                                          std::int32_t id) const override;
    // The uuid is looked up within one profile, so a board of another profile is reported as
    // absent.
    [[nodiscard]] RepositoryResult<std::optional<StoredBoard>> find_by_uuid(
        Connection& connection, std::int32_t profile_id, const std::string& uuid) const override;
    // May write a board row and then a page row. Call it inside a transaction and roll back on
    // error, or a failed page insert leaves the board behind.
    [[nodiscard]] RepositoryResult<StoredBoard> insert(Connection& connection,
                                                       const NewBoard& board) const override;
    // Reports only success or failure; a caller that must know whether the board exists has to
    // look it up.
    [[nodiscard]] RepositoryStatus rename(Connection& connection, std::int32_t id,
                                          const std::string& name) const override;
    [[nodiscard]] RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const override;
    // An empty optional means the profile has no page yet, which differs from a highest position
    // of 0.
    [[nodiscard]] RepositoryResult<std::optional<std::int32_t>> max_page_position(
        Connection& connection, std::int32_t profile_id) const override;
};

class SqliteProfileRepository final : public ProfileRepository {
public:
    [[nodiscard]] RepositoryResult<StoredProfile> insert(Connection& connection,
                                                         const std::string& name) const override;
    // Returns the renamed profile and fails when the id does not exist, unlike the board rename.
    [[nodiscard]] RepositoryResult<StoredProfile> rename(Connection& connection, std::int32_t id,
                                                         const std::string& name) const override;
    [[nodiscard]] RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::vector<std::int32_t>> list_ids(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::vector<StoredProfile>> list_with_layout_and_style(
        Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredProfile>> find_with_layout_and_style(
        Connection& connection, std::int32_t id) const override;
    // Fails with a profile-not-found error when the layout names a profile that does not exist, so
    // no prior lookup is needed.
    [[nodiscard]] RepositoryStatus upsert_layout(Connection& connection,
                                                 const StoredLayout& layout) const override;
    [[nodiscard]] RepositoryStatus upsert_style(Connection& connection,
                                                const StoredStyle& style) const override;
};

}  // namespace quorvane::state
