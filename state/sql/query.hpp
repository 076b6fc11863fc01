#pragma once

// A statement as text plus its bound values: names between backticks, one "?" per value, the
// values kept in the order of their markers. Values never enter the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/db/statement.hpp"

namespace quorvane::state::sql {

// Whether a connection may keep the prepared form. Texts that vary with a list's length, every
// UPDATE and every upsert are prepared on every run.
enum class Reuse { Cached, EveryRun };

struct Query {
    std::string text;
    std::vector<SqlValue> binds;  // in the order of the "?" markers
    Reuse reuse = Reuse::Cached;

    friend bool operator==(const Query&, const Query&) = default;
};

// Bound values by column kind. A NULL carries no type: SQLite binds every NULL alike.
[[nodiscard]] inline SqlValue integer_value(std::int32_t value) {
    return value;
}
[[nodiscard]] inline SqlValue text_value(std::string value) {
    return value;
}
[[nodiscard]] inline SqlValue null_value() {
    return std::monostate{};
}
[[nodiscard]] inline SqlValue optional_integer_value(const std::optional<std::int32_t>& value) {
    return value ? SqlValue(*value) : SqlValue(std::monostate{});
}
[[nodiscard]] inline SqlValue optional_text_value(const std::optional<std::string>& value) {
    return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

// A table and one of its columns.
struct ColumnRef {
    std::string_view table;
    std::string_view column;
};

// Appends a statement from left to right.
class QueryBuilder {
public:
    QueryBuilder();

    // A fixed fragment (keywords, punctuation), written unchanged.
    QueryBuilder& sql(std::string_view fragment);
    // A table or column name between backticks, every backtick inside it doubled.
    QueryBuilder& name(std::string_view identifier);
    // `table`.`column`: select lists, filters, joins and orderings.
    QueryBuilder& column(ColumnRef column);
    // `column` alone: insert column lists, SET lists, conflict targets, RETURNING lists.
    QueryBuilder& bare(std::string_view column);
    // "?" with its value.
    QueryBuilder& parameter(SqlValue value);
    QueryBuilder& reuse(Reuse reuse);

    [[nodiscard]] const std::string& text() const { return query_.text; }
    [[nodiscard]] Query finish() && { return std::move(query_); }

private:
    Query query_;
};

// `name` with any backtick inside doubled.
[[nodiscard]] std::string quote_name(std::string_view identifier);

}  // namespace quorvane::state::sql
