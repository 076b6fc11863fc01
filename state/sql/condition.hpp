#pragma once

// WHERE conditions: equalities with a bound value, NULL tests, membership tests and left-nested
// conjunctions. Every comparison stands in its own parentheses; an empty membership list is
// written "1=0", so it reads (1=0) and matches nothing.

#include <memory>
#include <string_view>
#include <vector>

#include "state/sql/query.hpp"

namespace quorvane::state::sql {

class Condition {
public:
    // (`table`.`column` = ?)
    [[nodiscard]] static Condition equals(ColumnRef column, SqlValue value);
    // (`table`.`column` IS NULL)
    [[nodiscard]] static Condition is_null(ColumnRef column);
    // (`table`.`column` IS NOT NULL)
    [[nodiscard]] static Condition is_not_null(ColumnRef column);
    // (`table`.`column` IN (?, ...)), or (1=0) for no values. Marks the statement EveryRun.
    [[nodiscard]] static Condition in(ColumnRef column, std::vector<SqlValue> values);
    [[nodiscard]] static Condition in(ColumnRef column, const std::vector<std::int32_t>& values);
    [[nodiscard]] static Condition in(ColumnRef column, const std::vector<std::string>& values);
    // ((first) AND (second)); chains nest to the left: a.and_(b).and_(c).
    [[nodiscard]] Condition and_(Condition second) &&;

    // Writes the parenthesised condition and binds its values in text order.
    void write(QueryBuilder& builder) const;

private:
    enum class Kind { Equals, IsNull, IsNotNull, In, And };
    static Condition on_column(Kind kind, ColumnRef column, std::vector<SqlValue> values = {});

    Kind kind_ = Kind::Equals;
    ColumnRef column_{};
    std::vector<SqlValue> values_;
    std::shared_ptr<const Condition> first_;
    std::shared_ptr<const Condition> second_;
};

}  // namespace quorvane::state::sql
