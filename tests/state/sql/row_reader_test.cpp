// Reading result rows: NULLs, short rows, booleans and the optional groups of joined rows.

#include <gtest/gtest.h>

#include "state/sql/rows.hpp"
#include "state/sql/run.hpp"
#include "tests/state/sql/sql_test_support.hpp"

namespace quorvane::state::sql {
namespace {

using RowReading = testing::SchemaDatabase;

Query literal(std::string select) {
    return Query{std::move(select), {}, Reuse::EveryRun};
}

TEST_F(RowReading, NullInNonNullColumnAndShortRowFailTheRowWithTheirTexts) {
    struct Case {
        const char* select;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT 1, NULL, 2, 3, NULL", "Unexpected null for non-null column"},  // board_id NULL
        {"SELECT 1, 2, 3", "Unexpected end of row"},                            // five columns asked
        {"SELECT 1, 2, 3, 4", "Unexpected end of row"},                         // nullable last one missing
    };
    for (const Case& test : cases) {
        auto row = fetch_first(db(), literal(test.select), decode_item_row);
        ASSERT_FALSE(row) << test.select;
        EXPECT_EQ(row.error().kind(), QueryError::Kind::Deserialization);
        EXPECT_EQ(row.error().text(), test.error) << test.select;
        EXPECT_EQ(row.error().to_domain().text(), std::string("Infrastructure error: ") + test.error);
    }
}

TEST_F(RowReading, ColumnsConvertAsSqliteDoes) {
    auto row = fetch_first(db(), literal("SELECT 7, 'u', 'n', 'string', 2, 'v'"), decode_variable_row);
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_TRUE(row->persistent);  // any non-zero value is true
    auto low_bits = fetch_first(db(), literal("SELECT 4294967297"), decode_action_list_id_row);
    ASSERT_TRUE(low_bits);
    EXPECT_EQ(*low_bits, 1);  // the lower 32 bits
    auto count = fetch_first(db(), literal("SELECT NULL, 5000000000"), decode_queue_event_count_row);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->queue_id, std::nullopt);
    EXPECT_EQ(count->count, 5000000000);
}

TEST_F(RowReading, JoinedGroupIsAbsentOnlyWhenItsKeyIsNull) {
    // profile, layout (key NULL: absent), style (key present, every other column NULL: present).
    auto row = fetch_first(
        db(), literal("SELECT 1, 'P', NULL, NULL, NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"),
        decode_joined_row);
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_EQ(row->layout, std::nullopt);
    ASSERT_TRUE(row->style);
    EXPECT_EQ(*row->style, StoredStyle{.profile_id = 1});

    // A group cut short by the end of the row is a failure, not an absent group.
    auto cut = fetch_first(db(), literal("SELECT 1, 'P', 1, 2"), decode_joined_row);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "Unexpected end of row");

    // A NULL in the head is never absorbed by the group rule.
    auto head =
        fetch_first(db(), literal("SELECT 1, NULL, 'u', NULL, NULL, NULL, NULL"), decode_board_with_page_row);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(), "Unexpected null for non-null column");
}

TEST_F(RowReading, FailedRowFailsTheWholeListAndNoRowIsNotFound) {
    auto list = fetch_all(db(), literal("SELECT 1 UNION ALL SELECT NULL"), decode_action_list_id_row);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().text(), "Unexpected null for non-null column");

    auto none = fetch_first(db(), literal("SELECT 1 WHERE 0"), decode_action_list_id_row);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is_not_found());
    auto absent = fetch_optional(db(), literal("SELECT 1 WHERE 0"), decode_action_list_id_row);
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
}

}  // namespace
}  // namespace quorvane::state::sql
