#include "state/sql/query.hpp"

namespace quorvane::state::sql {

std::string quote_name(std::string_view identifier) {
    std::string quoted;
    quoted.reserve(identifier.size() + 2);
    quoted.push_back('`');
    for (char character : identifier) {
        if (character == '`') quoted.push_back('`');
        quoted.push_back(character);
    }
    quoted.push_back('`');
    return quoted;
}

QueryBuilder& QueryBuilder::sql(std::string_view fragment) {
    query_.text.append(fragment);
    return *this;
}

QueryBuilder& QueryBuilder::name(std::string_view identifier) {
    query_.text.append(quote_name(identifier));
    return *this;
}

QueryBuilder& QueryBuilder::column(ColumnRef column) {
    name(column.table);
    query_.text.push_back('.');
    return name(column.column);
}

QueryBuilder& QueryBuilder::bare(std::string_view column) {
    return name(column);
}

QueryBuilder& QueryBuilder::parameter(SqlValue value) {
    query_.text.push_back('?');
    query_.binds.push_back(std::move(value));
    return *this;
}

QueryBuilder& QueryBuilder::reuse(Reuse reuse) {
    query_.reuse = reuse;
    return *this;
}

}  // namespace quorvane::state::sql
