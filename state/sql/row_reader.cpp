/*
 * Reads a result row column by column through a cursor, turning a missing column or an unexpected
 * NULL into a deserialization error. The field readers share next_column, which checks and
 * advances, and then fetch the value by index. Since the cursor only tracks position, fields must
 * be read in the order the statement selected them.
 */
#include "state/sql/row_reader.hpp"

#include <algorithm>

namespace quorvane::state::sql {

RowReader::RowReader(const Statement& row, int first, int count)
    : row_(row), position_(first), end_(row.column_count()) {
    // A negative count leaves the range open to the end of the row; otherwise the range is cut to
    // the columns that exist.
    if (count >= 0) end_ = std::min(end_, first + count);
}

RowReader RowReader::group(int count) {
    // The lower bound of 0 matters because a negative count would mean the rest of the row. With
    // the cursor at 5 and the end at 7, group(4) covers columns 5 and 6.
    RowReader part(row_, position_, std::max(0, std::min(count, end_ - position_)));
    // The cursor moves by the full count even when the part was cut short, here to 9, so the next
    // read from this reader reports the end of the row.
    position_ += count;
    return part;
}

// Only looks at the next column and leaves the cursor in place, so a caller can test for NULL and
// still read the field.
Result<bool, QueryError> RowReader::next_present() {
    if (position_ >= end_) return fail(QueryError::deserialization(std::string(end_of_row_text)));
    return !row_.column_is_null(position_);
}

namespace {

// Checks the next column: the end-of-row error, the null error when not nullable, else its index
// (or -1 for a NULL in a nullable column). The cursor moves past the column in every case.
Result<int, QueryError> next_column(RowReader& reader, bool nullable) {
    auto present = reader.next_present();
    if (!present) return fail(std::move(present.error()));
    const int index = reader.position();
    reader.skip_to(index + 1);
    if (!*present) {
        // Column indexes start at 0, so -1 cannot be mistaken for one.
        if (nullable) return -1;
        return fail(QueryError::deserialization(std::string(unexpected_null_text)));
    }
    return index;
}

}  // namespace

Result<std::int32_t, QueryError> read_integer_field(RowReader& reader) {
    auto index = next_column(reader, false);
    if (!index) return fail(std::move(index.error()));
    return reader.row().column_int32(*index);
}

Result<std::optional<std::int32_t>, QueryError> read_nullable_integer_field(RowReader& reader) {
    auto index = next_column(reader, true);
    if (!index) return fail(std::move(index.error()));
    if (*index < 0) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(reader.row().column_int32(*index));
}

// Reads 64 bits, as SQLite counts can exceed the 32-bit range of the integer fields.
Result<std::int64_t, QueryError> read_count_field(RowReader& reader) {
    auto index = next_column(reader, false);
    if (!index) return fail(std::move(index.error()));
    return reader.row().column_int64(*index);
}

Result<bool, QueryError> read_bool_field(RowReader& reader) {
    auto index = next_column(reader, false);
    if (!index) return fail(std::move(index.error()));
    return reader.row().column_bool(*index);
}

Result<std::string, QueryError> read_text_field(RowReader& reader) {
    auto index = next_column(reader, false);
    if (!index) return fail(std::move(index.error()));
    return reader.row().column_text(*index);
}

Result<std::optional<std::string>, QueryError> read_nullable_text_field(RowReader& reader) {
    auto index = next_column(reader, true);
    if (!index) return fail(std::move(index.error()));
    if (*index < 0) return std::optional<std::string>();
    return std::optional<std::string>(reader.row().column_text(*index));
}

// The end-of-row error has the same kind, so only the text tells the two apart. The comparison
// works because next_column builds its error from the same constant.
bool is_unexpected_null(const QueryError& error) {
    return error.kind() == QueryError::Kind::Deserialization && error.text() == unexpected_null_text;
}

}  // namespace quorvane::state::sql
