/*
 * Runs the board and profile statements and turns query results into repository results. Each
 * method builds a query, gives it to a run function with a matching row decoder, and passes the
 * outcome through a helper that converts query errors. The run function decides what a missing row
 * means: an optional fetch yields an empty optional, while a first-row fetch yields an error.
 * Inserting a board may take two statements and so depends on the caller's transaction; the other
 * methods send one statement each.
 */
#include "state/repositories/sqlite_board_repository.hpp"

#include <utility>
#include <vector>

#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

using detail::infrastructure;
using detail::status;

// A layout or style row for a profile that does not exist fails the foreign key: that failure
// is the missing profile. Any other failure keeps its cause.
RepositoryStatus profile_upsert_status(Result<std::int64_t, QueryError> changed, std::int32_t profile_id) {
    // The empty braces are the success value; the number of changed rows is dropped.
    if (changed) return {};
    // This test has to come before the general case, or a missing profile would be reported as an
    // infrastructure failure. A layout with profile_id 7 and no profile 7 gives
    // ProfileNotFound{7}. The mapping holds only for rows whose sole foreign key is the profile,
    // so do not route other statements through it.
    if (changed.error().is_foreign_key_violation()) {
        return fail(domain::DomainError(domain::DomainError::ProfileNotFound{profile_id}));
    }
    return fail(infrastructure(changed.error()));
}

}  // namespace

// Boards.

RepositoryResult<std::vector<StoredBoard>> SqliteBoardRepository::list_by_profile(
    Connection& connection, std::int32_t profile_id) const {
    // The three board reads share one decoder that takes the board and its page from a single row,
    // so their queries must keep selecting the same columns.
    return detail::lift(sql::fetch_all(connection, sql::boards::list_by_profile(profile_id),
                                       sql::decode_board_with_page_row));
}

RepositoryResult<std::optional<StoredBoard>> SqliteBoardRepository::find_by_id(Connection& connection,
                                                                               std::int32_t id) const {
    return detail::lift(
        sql::fetch_optional(connection, sql::boards::find_by_id(id), sql::decode_board_with_page_row));
}

RepositoryResult<std::optional<StoredBoard>> SqliteBoardRepository::find_by_uuid(
    Connection& connection, std::int32_t profile_id, const std::string& uuid) const {
    return detail::lift(sql::fetch_optional(connection, sql::boards::find_by_uuid(profile_id, uuid),
                                            sql::decode_board_with_page_row));
}

RepositoryResult<StoredBoard> SqliteBoardRepository::insert(Connection& connection,
                                                            const NewBoard& board) const {
    // The board goes first because the page row needs the id that this insert returns.
    auto stored = sql::insert_returning_board(connection, board);
    if (!stored) return fail(infrastructure(stored.error()));
    // On a failed page row the board row stays in the caller's transaction, which rolls back.
    if (board.position) {
        // Reached only when the caller gave a position; without one no page row is written, and
        // the returned board keeps the page value it came back with.
        auto page = sql::insert_returning_page(connection, stored->id, *board.position);
        if (!page) return fail(infrastructure(page.error()));
        // Copies the new page into the result so the caller sees the complete board without
        // reading it again.
        stored->page = *page;
    }
    // The local holds a query result with another error type, so the board is moved out of it and
    // wrapped in a repository result.
    return std::move(*stored);
}

RepositoryStatus SqliteBoardRepository::rename(Connection& connection, std::int32_t id,
                                               const std::string& name) const {
    // The status carries no row count, so success does not tell the caller that the id matched a
    // board. The profile rename differs: it reads the row back and fails if there is none.
    return status(sql::execute_query(connection, sql::boards::rename(id, name)));
}

RepositoryResult<bool> SqliteBoardRepository::delete_(Connection& connection, std::int32_t id) const {
    // Reduces the count of deleted rows to a bool, so an unknown id is an ordinary false and not
    // an error.
    return detail::changed_any(sql::execute_query(connection, sql::boards::delete_(id)));
}

// Two optionals are nested here: the outer one says whether a row came back, the inner one whether
// its value was NULL. Both kinds of empty collapse into one, so a highest position of 4 gives 4
// and a profile without pages gives an empty optional. The caller has to choose the first position
// itself.
RepositoryResult<std::optional<std::int32_t>> SqliteBoardRepository::max_page_position(
    Connection& connection, std::int32_t profile_id) const {
    // max() always gives a row; it is NULL when the profile has no page.
    return detail::lift(
        sql::fetch_optional(connection, sql::boards::max_page_position(profile_id),
                            sql::decode_max_position_row),
        [](std::optional<std::optional<std::int32_t>> row) { return row.value_or(std::nullopt); });
}

// Profiles.

RepositoryResult<StoredProfile> SqliteProfileRepository::insert(Connection& connection,
                                                                const std::string& name) const {
    return detail::lift(sql::insert_returning_profile(connection, name));
}

RepositoryResult<StoredProfile> SqliteProfileRepository::rename(Connection& connection, std::int32_t id,
                                                                const std::string& name) const {
    // A missing id is an error here, carrying the query layer's not-found.
    return detail::lift(
        sql::fetch_first(connection, sql::profiles::rename(id, name), sql::decode_profile_row));
}

RepositoryResult<bool> SqliteProfileRepository::delete_(Connection& connection, std::int32_t id) const {
    return detail::changed_any(sql::execute_query(connection, sql::profiles::delete_(id)));
}

RepositoryResult<std::vector<std::int32_t>> SqliteProfileRepository::list_ids(Connection& connection) const {
    // Borrows the decoder named for action list ids, since it too yields one integer id per row.
    // Changing that decoder would also change this list.
    return detail::lift(
        sql::fetch_all(connection, sql::profiles::list_ids(), sql::decode_action_list_id_row));
}

RepositoryResult<std::vector<StoredProfile>> SqliteProfileRepository::list_with_layout_and_style(
    Connection& connection) const {
    // Shares its decoder with the single-profile lookup below, so a column added to one query must
    // be added to the other.
    return detail::lift(
        sql::fetch_all(connection, sql::profiles::list_with_layout_and_style(), sql::decode_joined_row));
}

RepositoryResult<std::optional<StoredProfile>> SqliteProfileRepository::find_with_layout_and_style(
    Connection& connection, std::int32_t id) const {
    return detail::lift(sql::fetch_optional(connection, sql::profiles::find_with_layout_and_style(id),
                                            sql::decode_joined_row));
}

RepositoryStatus SqliteProfileRepository::upsert_layout(Connection& connection,
                                                        const StoredLayout& layout) const {
    // The profile id is passed along with the outcome so that a foreign key failure can name the
    // missing profile.
    return profile_upsert_status(sql::execute_query(connection, sql::profiles::upsert_layout(layout)),
                                 layout.profile_id);
}

RepositoryStatus SqliteProfileRepository::upsert_style(Connection& connection,
                                                       const StoredStyle& style) const {
    return profile_upsert_status(sql::execute_query(connection, sql::profiles::upsert_style(style)),
                                 style.profile_id);
}

}  // namespace quorvane::state
