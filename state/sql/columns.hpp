#pragma once

// The column list of every table, in the order of its definition: the select list of its reads
// (table-qualified) and the RETURNING list of its writes (bare).

#include <span>
#include <string_view>

#include "state/sql/query.hpp"

namespace quorvane::state::sql {

struct Table {
    std::string_view name;
    std::span<const std::string_view> columns;
};

enum class ColumnForm { Qualified, Bare };

namespace tables {
extern const Table profile;
extern const Table board;
extern const Table page;
extern const Table item;
extern const Table title;
extern const Table icon;
extern const Table color;
extern const Table action;
extern const Table plugin;
extern const Table style;
extern const Table layout;
extern const Table state;
extern const Table trigger;
extern const Table event_group;
extern const Table queue;
extern const Table event;
extern const Table event_source;
extern const Table action_list;
extern const Table action_child_list;
extern const Table client;
extern const Table variable;
extern const Table schema_migrations;
}  // namespace tables

// The table's columns joined by ", ", qualified or bare.
void write_columns(QueryBuilder& builder, const Table& table, ColumnForm form);
// " RETURNING " and the bare column list.
void write_returning(QueryBuilder& builder, const Table& table);
// Several tables' qualified lists one after the other, ", " between non-empty lists (joined reads).
void write_joined_columns(QueryBuilder& builder, std::span<const Table* const> tables);

}  // namespace quorvane::state::sql
