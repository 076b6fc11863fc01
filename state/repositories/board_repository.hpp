#pragma once

// The tables board, page, profile, layout and style: a profile's boards, their page positions
// and the profile's grid layout and look.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/records/board.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

class BoardRepository {
public:
    virtual ~BoardRepository() = default;

    // The profile's boards, each with its page when it has one, by ascending board id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredBoard>> list_by_profile(
        Connection& connection, std::int32_t profile_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredBoard>> find_by_id(Connection& connection,
                                                                                  std::int32_t id) const = 0;
    // Board uuids are unique only within a profile.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredBoard>> find_by_uuid(
        Connection& connection, std::int32_t profile_id, const std::string& uuid) const = 0;
    // Writes the board and, when a position is given, its page row.
    [[nodiscard]] virtual RepositoryResult<StoredBoard> insert(Connection& connection,
                                                               const NewBoard& board) const = 0;
    // A missing id is not an error.
    [[nodiscard]] virtual RepositoryStatus rename(Connection& connection, std::int32_t id,
                                                  const std::string& name) const = 0;
    // True when a row was deleted.
    [[nodiscard]] virtual RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const = 0;
    // The highest page position among the profile's boards; absent when there is none.
    [[nodiscard]] virtual RepositoryResult<std::optional<std::int32_t>> max_page_position(
        Connection& connection, std::int32_t profile_id) const = 0;
};

class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;

    [[nodiscard]] virtual RepositoryResult<StoredProfile> insert(Connection& connection,
                                                                 const std::string& name) const = 0;
    // A missing id is an Infrastructure error carrying the query layer's not-found.
    [[nodiscard]] virtual RepositoryResult<StoredProfile> rename(Connection& connection, std::int32_t id,
                                                                 const std::string& name) const = 0;
    // True when a row was deleted.
    [[nodiscard]] virtual RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const = 0;
    // In no defined order.
    [[nodiscard]] virtual RepositoryResult<std::vector<std::int32_t>> list_ids(
        Connection& connection) const = 0;
    // In no defined order.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredProfile>> list_with_layout_and_style(
        Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredProfile>> find_with_layout_and_style(
        Connection& connection, std::int32_t id) const = 0;
    // ProfileNotFound when no profile has the layout's profile id.
    [[nodiscard]] virtual RepositoryStatus upsert_layout(Connection& connection,
                                                         const StoredLayout& layout) const = 0;
    // ProfileNotFound when no profile has the style's profile id.
    [[nodiscard]] virtual RepositoryStatus upsert_style(Connection& connection,
                                                        const StoredStyle& style) const = 0;
};

}  // namespace quorvane::state
