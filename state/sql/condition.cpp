/*
 * Builds a condition as a small tree and later renders it into a statement. The factories make
 * leaves holding a column and its values, and and_ joins two conditions under a new node. write
 * walks the tree from left to right, adding text and bound values to the same builder, so markers
 * and values stay in step.
 */
#include "state/sql/condition.hpp"

namespace quorvane::state::sql {

Condition Condition::on_column(Kind kind, ColumnRef column, std::vector<SqlValue> values) {
    Condition condition;
    condition.kind_ = kind;
    condition.column_ = column;
    condition.values_ = std::move(values);
    return condition;
}

Condition Condition::equals(ColumnRef column, SqlValue value) {
    // The value is pushed in by move; a braced initializer list would copy it.
    std::vector<SqlValue> values;
    values.push_back(std::move(value));
    return on_column(Kind::Equals, column, std::move(values));
}

Condition Condition::is_null(ColumnRef column) {
    return on_column(Kind::IsNull, column);
}

Condition Condition::is_not_null(ColumnRef column) {
    return on_column(Kind::IsNotNull, column);
}

Condition Condition::in(ColumnRef column, std::vector<SqlValue> values) {
    return on_column(Kind::In, column, std::move(values));
}

Condition Condition::in(ColumnRef column, const std::vector<std::int32_t>& values) {
    // The range constructor turns each integer into an SqlValue, so the list is bound value by
    // value.
    return in(column, std::vector<SqlValue>(values.begin(), values.end()));
}

Condition Condition::in(ColumnRef column, const std::vector<std::string>& values) {
    return in(column, std::vector<SqlValue>(values.begin(), values.end()));
}

// The left operand is moved into the new node, so it must not be used afterwards. The children are
// const and shared, which lets copies of a conjunction point to the same subtrees.
Condition Condition::and_(Condition second) && {
    Condition conjunction;
    conjunction.kind_ = Kind::And;
    conjunction.first_ = std::make_shared<const Condition>(std::move(*this));
    conjunction.second_ = std::make_shared<const Condition>(std::move(second));
    return conjunction;
}

void Condition::write(QueryBuilder& builder) const {
    builder.sql("(");
    switch (kind_) {
        case Kind::Equals:
            // equals stores exactly one value, the one bound here.
            builder.column(column_).sql(" = ").parameter(values_.front());
            break;
        case Kind::IsNull:
            builder.column(column_).sql(" IS NULL");
            break;
        case Kind::IsNotNull:
            builder.column(column_).sql(" IS NOT NULL");
            break;
        case Kind::In:
            // The text varies with the list's length, so it is never kept prepared.
            builder.reuse(Reuse::EveryRun);
            if (values_.empty()) {
                builder.sql("1=0");
                break;
            }
            builder.column(column_).sql(" IN (");
            // Three values give IN (?, ?, ?), with the values bound in list order.
            for (std::size_t index = 0; index < values_.size(); ++index) {
                if (index > 0) builder.sql(", ");
                builder.parameter(values_[index]);
            }
            builder.sql(")");
            break;
        case Kind::And:
            // Each child adds its own parentheses, so a.and_(b).and_(c) renders as (((a) AND (b))
            // AND (c)).
            first_->write(builder);
            builder.sql(" AND ");
            second_->write(builder);
            break;
    }
    builder.sql(")");
}

}  // namespace quorvane::state::sql
