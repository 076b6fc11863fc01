/*
 * Assembles a statement by appending fragments, quoted names and markers to one Query, which
 * finish then moves out. Each call returns the builder, so calls chain in text order.
 */
#include "state/sql/query.hpp"

namespace quorvane::state::sql {

namespace {

// Doubling keeps a backtick from ending the name early: a`b becomes `a``b`.
void append_quoted(std::string& out, std::string_view identifier) {
    out.push_back('`');
    for (char character : identifier) {
        if (character == '`') out.push_back('`');
        out.push_back(character);
    }
    out.push_back('`');
}

}  // namespace

std::string quote_name(std::string_view identifier) {
    std::string quoted;
    // The two extra bytes are for the outer backticks; a name with backticks inside may still grow
    // the string.
    quoted.reserve(identifier.size() + 2);
    append_quoted(quoted, identifier);
    return quoted;
}

QueryBuilder::QueryBuilder() {
    // Most statements fit, so the text is allocated once.
    query_.text.reserve(256);
}

QueryBuilder& QueryBuilder::sql(std::string_view fragment) {
    query_.text.append(fragment);
    return *this;
}

QueryBuilder& QueryBuilder::name(std::string_view identifier) {
    append_quoted(query_.text, identifier);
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

// Marker and value are added together, so the nth marker matches the nth value as long as no sql()
// fragment contains a "?" of its own.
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
