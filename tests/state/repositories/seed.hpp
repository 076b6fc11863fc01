#pragma once

// Rows the repository tests build on, written through the repositories themselves.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_item_repository.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::testing {

// Unwraps a result the test depends on; a failure ends the test with its text.
template <typename R>
auto must(R result) {
    if (!result) throw std::runtime_error("unexpected failure: " + result.error().text());
    if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Whether the result failed with the given kind; the message tells what came instead.
template <typename Kind, typename R>
::testing::AssertionResult fails_with(const R& result) {
    if (result.has_value()) return ::testing::AssertionFailure() << "the operation succeeded";
    if (!result.error().template is<Kind>())
        return ::testing::AssertionFailure() << "it failed otherwise: " << result.error().text();
    return ::testing::AssertionSuccess();
}

struct Seed {
    explicit Seed(TempDatabase& database) : connection(database.connection()) {}

    std::int32_t profile(const std::string& name = "Main") {
        return must(state::SqliteProfileRepository().insert(connection, name)).id;
    }
    std::int32_t board(std::int32_t profile_id, const std::string& uuid = "board-1") {
        return must(state::SqliteBoardRepository().insert(connection,
                                                          state::NewBoard{profile_id, uuid, {}, {}, {}}))
            .id;
    }
    std::int32_t item(std::int32_t board_id, std::int32_t row = 0, std::int32_t col = 0) {
        return must(state::SqliteItemRepository().insert(connection, state::NewItem{board_id, row, col, {}}))
            .id;
    }
    std::int32_t action_list() { return must(state::SqliteActionListRepository().insert(connection)).id; }
    std::int32_t action(std::int32_t list_id, const std::string& uuid, std::int32_t position,
                        const std::string& kind = "log") {
        return must(state::SqliteActionRepository().insert(
                        connection, state::NewAction{uuid, list_id, kind, "system", position, {}, true}))
            .id;
    }
    // A new list nested below the action under the role.
    std::int32_t child_list(std::int32_t action_id, const std::string& role) {
        const std::int32_t list_id = action_list();
        must(state::SqliteActionChildListRepository().insert(connection, action_id, list_id, role));
        return list_id;
    }

    state::Connection& connection;
};

}  // namespace quorvane::testing
