#pragma once

// Reading the columns of one result row by position. A NULL in a column not read as nullable
// fails with "Unexpected null for non-null column"; reading past the last column (of the row or
// of the group being read) fails with "Unexpected end of row". Both are the query layer's
// deserialization error.

#include <cstdint>
#include <optional>
#include <string>

#include "kit/result.hpp"
#include "state/db/query_error.hpp"
#include "state/db/statement.hpp"

namespace quorvane::state::sql {

inline constexpr std::string_view unexpected_null_text = "Unexpected null for non-null column";
inline constexpr std::string_view end_of_row_text = "Unexpected end of row";

// A cursor over the columns [first, first + count) of the statement's current row.
class RowReader {
public:
    explicit RowReader(const Statement& row, int first = 0, int count = -1);

    [[nodiscard]] const Statement& row() const { return row_; }
    [[nodiscard]] int position() const { return position_; }
    // Moves past the columns of a group that was not read (or read only in part).
    void skip_to(int column) { position_ = column; }
    // A reader for the next `count` columns; the cursor here moves past them.
    [[nodiscard]] RowReader group(int count);

    // Next column's index, or the end-of-row error; false for NULL.
    [[nodiscard]] Result<bool, QueryError> next_present();

private:
    const Statement& row_;
    int position_;
    int end_;
};

// The column readers: each reads the next column and moves on.
[[nodiscard]] Result<std::int32_t, QueryError> read_integer_field(RowReader& reader);
[[nodiscard]] Result<std::optional<std::int32_t>, QueryError> read_nullable_integer_field(RowReader& reader);
[[nodiscard]] Result<std::int64_t, QueryError> read_count_field(RowReader& reader);
[[nodiscard]] Result<bool, QueryError> read_bool_field(RowReader& reader);
[[nodiscard]] Result<std::string, QueryError> read_text_field(RowReader& reader);
[[nodiscard]] Result<std::optional<std::string>, QueryError> read_nullable_text_field(RowReader& reader);

// True for the null error, which makes an optional group absent.
[[nodiscard]] bool is_unexpected_null(const QueryError& error);

// Reads an optional group of `count` columns with `decode`: a null error inside it gives absent,
// any other failure fails the row. The cursor moves past the group either way.
template <typename Decode>
[[nodiscard]] auto read_optional_group(RowReader& reader, int count, Decode decode)
    -> Result<std::optional<typename std::invoke_result_t<Decode, RowReader&>::value_type>, QueryError> {
    using Value = typename std::invoke_result_t<Decode, RowReader&>::value_type;
    RowReader part = reader.group(count);
    auto value = decode(part);
    if (value) return std::optional<Value>(std::move(*value));
    if (is_unexpected_null(value.error())) return std::optional<Value>();
    return fail(std::move(value.error()));
}

}  // namespace quorvane::state::sql
