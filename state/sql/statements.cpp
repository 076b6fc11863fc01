/*
 * Composes SQL texts together with the values to bind, and runs none of them. The functions in the
 * named namespaces describe a statement as assignments and conditions and mostly hand it to the
 * shared helpers above them, which write it through a QueryBuilder and finish it into a Query.
 * Values become parameters in the order their markers are written. Statements with a fixed text
 * keep a static shape holding placeholder values, and each call supplies its own, so changing the
 * order of clauses in a shape means changing the order of the values bound to it.
 */
#include "state/sql/statements.hpp"

#include <array>

#include "state/sql/columns.hpp"
#include "state/sql/condition.hpp"

namespace quorvane::state::sql {

// Raised by actions::update and clients::update when no field is set. An UPDATE with nothing after
// SET is not valid SQL, so the call fails before a statement is composed.
QueryError empty_changeset_error() {
    return QueryError::query_builder(std::string(empty_changeset_text));
}

namespace {

// A column and the value it receives, used both for the column list of an INSERT and for a SET
// list. The name is a view and must outlive the list; the callers here pass string literals.
struct Assignment {
    std::string_view column;
    SqlValue value;
};

ColumnRef column_of(const Table& table, std::string_view column) {
    return {table.name, column};
}

// The column is qualified with its table because joined reads repeat names: state and icon both
// have an id, for example.
Condition equals(const Table& table, std::string_view column, SqlValue value) {
    return Condition::equals(column_of(table, column), std::move(value));
}

// The static shapes pass 0 here. It is only a placeholder, since the id appears in the text as a
// marker and the real one is bound per call.
Condition id_equals(const Table& table, std::int32_t id) {
    return equals(table, "id", id);
}

// A statement whose text does not vary with its values (reads by id, the statements every press
// runs) is composed once, on first use, with placeholder values; each call binds its own.
Query with_binds(const Query& shape, std::vector<SqlValue> binds) {
    // The shape's own values are dropped, so binds needs one value for every marker in the text,
    // in order, including the marker of a LIMIT. Nothing here compares the counts.
    return Query{shape.text, std::move(binds), shape.reuse};
}

Query with_id(const Query& shape, std::int32_t id) {
    // Fits only shapes with a single marker. A shape with limit_one has a second one and has to go
    // through with_binds.
    return with_binds(shape, {integer_value(id)});
}

void write_where(QueryBuilder& builder, const Condition& condition) {
    builder.sql(" WHERE ");
    condition.write(builder);
}

// Sorts by one column only, so rows with equal values in it come in no fixed order.
void write_order(QueryBuilder& builder, const Table& table, std::string_view column) {
    builder.sql(" ORDER BY ").column(column_of(table, column)).sql(" ASC");
}

void write_limit_one(QueryBuilder& builder) {
    // The 1 is bound and not written into the text, so it takes the last place among the values,
    // after those of the WHERE.
    builder.sql(" LIMIT ").parameter(std::int64_t{1});
}

// SELECT <table list> FROM `table` [WHERE ...] [ORDER BY ... ASC] [LIMIT ?]
struct Select {
    // Held by reference, so the table must outlive this description; callers pass entries of
    // tables.
    const Table& table;
    std::optional<Condition> where = std::nullopt;
    // Empty means no ORDER BY, and the rows then come in whatever order SQLite finds them.
    std::string_view order_by = {};
    bool limit_one = false;
};

// The clauses are written in the order SQL requires, which also fixes the order of the values:
// first those of the condition, then the limit. The selected columns follow the table's own list,
// and the positional decoders depend on that order.
Query select(const Select& select) {
    QueryBuilder builder;
    builder.sql("SELECT ");
    write_columns(builder, select.table, ColumnForm::Qualified);
    builder.sql(" FROM ").name(select.table.name);
    if (select.where) write_where(builder, *select.where);
    if (!select.order_by.empty()) write_order(builder, select.table, select.order_by);
    if (select.limit_one) write_limit_one(builder);
    return std::move(builder).finish();
}

// The condition is required, unlike the one in Select, so this helper cannot compose a DELETE that
// empties a table for want of a WHERE.
Query delete_from(const Table& table, const Condition& condition) {
    QueryBuilder builder;
    builder.sql("DELETE").sql(" FROM ").name(table.name);
    write_where(builder, condition);
    return std::move(builder).finish();
}

// Writes a list such as `name` = ?, `settings` = ? with bare names, because SQLite does not accept
// a table prefix on the left side of SET. An empty list writes nothing and would leave SET
// dangling, so callers rule that out first.
void write_assignments(QueryBuilder& builder, const std::vector<Assignment>& assignments) {
    for (std::size_t index = 0; index < assignments.size(); ++index) {
        if (index > 0) builder.sql(", ");
        builder.bare(assignments[index].column).sql(" = ").parameter(assignments[index].value);
    }
}

// Yes adds a RETURNING clause, so the row as stored can be decoded from the same statement,
// without a second read.
enum class Returning { No, Yes };

// UPDATE `table` SET ... WHERE (`table`.`id` = ?) [RETURNING ...]. Never kept prepared.
Query update_row(const Table& table, const std::vector<Assignment>& assignments, std::int32_t id,
                 Returning returning) {
    QueryBuilder builder;
    // The SET list varies with the caller: the seven optional columns of actions::update alone
    // allow 127 different texts, and none of them is worth holding prepared. state_update, whose
    // text is fixed, overrides this.
    builder.reuse(Reuse::EveryRun).sql("UPDATE ").name(table.name).sql(" SET ");
    write_assignments(builder, assignments);
    // The id is bound after the SET values; state_update lists its values in that order.
    write_where(builder, id_equals(table, id));
    // When no row has this id the UPDATE still succeeds and returns no row, which fetch_first
    // reports as not found.
    if (returning == Returning::Yes) write_returning(builder, table);
    return std::move(builder).finish();
}

// INSERT INTO `table` (...) VALUES (...), or DEFAULT VALUES for no column.
void write_insert_head(QueryBuilder& builder, const Table& table, const std::vector<Assignment>& values) {
    builder.sql("INSERT").sql(" INTO ").name(table.name).sql(" ");
    // SQLite has no form with empty parentheses for an insert without columns.
    // action_lists::insert takes this path.
    if (values.empty()) {
        builder.sql("DEFAULT VALUES");
        return;
    }
    builder.sql("(");
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) builder.sql(", ");
        builder.bare(values[index].column);
    }
    builder.sql(") VALUES (");
    // Walks the same list in the same order as the loop above, so the nth marker belongs to the
    // nth column.
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) builder.sql(", ");
        builder.parameter(values[index].value);
    }
    builder.sql(")");
}

// Leaves the builder's default reuse in place, unlike update_row and upsert_row.
Query insert_row(const Table& table, const std::vector<Assignment>& values, Returning returning) {
    QueryBuilder builder;
    write_insert_head(builder, table, values);
    if (returning == Returning::Yes) write_returning(builder, table);
    return std::move(builder).finish();
}

// The insert, " ON CONFLICT (target) DO UPDATE SET ..." and, for some, RETURNING. Never kept.
Query upsert_row(const Table& table, const std::vector<Assignment>& values,
                 std::initializer_list<std::string_view> target, const std::vector<Assignment>& updates,
                 Returning returning) {
    QueryBuilder builder;
    builder.reuse(Reuse::EveryRun);
    write_insert_head(builder, table, values);
    // SQLite accepts the target only when a primary key or unique index covers exactly these
    // columns, so it has to change together with the schema.
    builder.sql(" ON CONFLICT").sql(" (");
    bool first = true;
    for (std::string_view column : target) {
        if (!first) builder.sql(", ");
        first = false;
        builder.bare(column);
    }
    builder.sql(")");
    // With DO NOTHING a conflicting row stays as it is, and RETURNING gives no row for it.
    if (updates.empty()) {
        builder.sql(" DO NOTHING");
    } else {
        builder.sql(" DO UPDATE SET ");
        // These values get markers of their own, after those of the insert. Taking them from
        // excluded would not do the same: for a column the insert left out, excluded holds the
        // column's default, while the update has to write NULL.
        write_assignments(builder, updates);
    }
    if (returning == Returning::Yes) write_returning(builder, table);
    return std::move(builder).finish();
}

// Appends the column when the value is present (sparse records and changesets).
template <typename T>
void add_present(std::vector<Assignment>& list, std::string_view column, const std::optional<T>& value) {
    // In an insert, a column left out takes its default; in an update, it keeps its stored value.
    // Writing NULL on purpose needs optional_text_value or optional_integer_value instead.
    if (value) list.push_back({column, SqlValue(*value)});
}

// One LEFT OUTER JOIN of a read: the rows of `right` whose `referencing` column equals `key`.
struct Join {
    const Table& right;
    // The two sides of the ON comparison. The referencing column may also belong to the table on
    // the left, as in boards::max_page_position, where page.board_id leads to the joined board.
    ColumnRef referencing;
    ColumnRef key;
};

// " FROM ((`base` LEFT OUTER JOIN `a` ON (...)) LEFT OUTER JOIN `b` ON (...))": each join wraps
// the source before it in parentheses.
void write_joined_source(QueryBuilder& builder, std::string_view base, std::initializer_list<Join> joins) {
    builder.sql(" FROM ");
    // Opens one parenthesis per join up front, and each join below closes one. The three joins of
    // states::list_by_item therefore start with "(((" before the base table.
    for (std::size_t index = 0; index < joins.size(); ++index) builder.sql("(");
    builder.name(base);
    for (const Join& join : joins) {
        builder.sql(" LEFT OUTER").sql(" JOIN ").name(join.right.name).sql(" ON ");
        builder.sql("(").column(join.referencing).sql(" = ").column(join.key).sql(")");
        builder.sql(")");
    }
}

// (`board` LEFT OUTER JOIN `page` ON (`page`.`board_id` = `board`.`id`))
Query select_boards_with_page(const Condition& condition, bool order_by_id) {
    // The order of this list is the order of the selected columns, five of board and then two of
    // page, and has to agree with decode_board_with_page_row.
    static constexpr std::array<const Table*, 2> list{&tables::board, &tables::page};
    QueryBuilder builder;
    builder.sql("SELECT ");
    write_joined_columns(builder, list);
    // The outer join keeps a board that has no page: its page columns come back NULL and decode to
    // an absent page.
    write_joined_source(builder, "board", {{tables::page, {"page", "board_id"}, {"board", "id"}}});
    write_where(builder, condition);
    if (order_by_id) write_order(builder, tables::board, "id");
    return std::move(builder).finish();
}

// ((`profile` LEFT OUTER JOIN `layout` ON (...)) LEFT OUTER JOIN `style` ON (...))
Query select_profiles_with_layout_and_style(const std::optional<Condition>& condition) {
    // Gives 2 + 3 + 9 columns, in the order decode_joined_row reads its groups.
    static constexpr std::array<const Table*, 3> list{&tables::profile, &tables::layout, &tables::style};
    QueryBuilder builder;
    builder.sql("SELECT ");
    write_joined_columns(builder, list);
    // Both joins compare with profile.id and not with each other, so a profile that has a style
    // but no layout still gets its style.
    write_joined_source(builder, "profile",
                        {{tables::layout, {"layout", "profile_id"}, {"profile", "id"}},
                         {tables::style, {"style", "profile_id"}, {"profile", "id"}}});
    if (condition) write_where(builder, *condition);
    return std::move(builder).finish();
}

}  // namespace

namespace profiles {
// The id is not among the inserted columns, so the returned row is where the caller learns it.
Query insert(const std::string& name) {
    return insert_row(tables::profile, {{"name", name}}, Returning::Yes);
}
Query rename(std::int32_t id, const std::string& name) {
    return update_row(tables::profile, {{"name", name}}, id, Returning::Yes);
}
// An id that matches no row is not a failure; execute_query then returns 0.
Query delete_(std::int32_t id) {
    return delete_from(tables::profile, id_equals(tables::profile, id));
}
Query list_ids() {
    QueryBuilder builder;
    builder.sql("SELECT ").column({"profile", "id"}).sql(" FROM ").name("profile");
    return std::move(builder).finish();
}
Query list_with_layout_and_style() {
    return select_profiles_with_layout_and_style(std::nullopt);
}
Query find_with_layout_and_style(std::int32_t id) {
    return select_profiles_with_layout_and_style(id_equals(tables::profile, id));
}
// The insert leaves out absent values, while the update on conflict writes them as NULL, so an
// upsert replaces the whole layout. With rows 3 and cols absent, the insert part has two markers
// (profile_id, rows) and the update part three (profile_id, rows, cols), which makes five bound
// values, the last of them NULL.
Query upsert_layout(const StoredLayout& layout) {
    std::vector<Assignment> values{{"profile_id", layout.profile_id}};
    add_present(values, "rows", layout.rows);
    add_present(values, "cols", layout.cols);
    return upsert_row(tables::layout, values, {"profile_id"},
                      {{"profile_id", layout.profile_id},
                       {"rows", optional_integer_value(layout.rows)},
                       {"cols", optional_integer_value(layout.cols)}},
                      Returning::No);
}
// Works like upsert_layout. A style with every optional field absent inserts just profile_id, but
// over an existing row it sets all eight other columns to NULL. A new style column has to go into
// both lists: missing from the second, it would keep its old value on conflict.
Query upsert_style(const StoredStyle& style) {
    std::vector<Assignment> values{{"profile_id", style.profile_id}};
    add_present(values, "spacing", style.spacing);
    add_present(values, "item_border", style.item_border);
    add_present(values, "item_border_color", style.item_border_color);
    add_present(values, "item_border_radius", style.item_border_radius);
    add_present(values, "item_background_color", style.item_background_color);
    add_present(values, "item_background_image", style.item_background_image);
    add_present(values, "background_image", style.background_image);
    add_present(values, "background_color", style.background_color);
    return upsert_row(tables::style, values, {"profile_id"},
                      {{"profile_id", style.profile_id},
                       {"spacing", optional_integer_value(style.spacing)},
                       {"item_border", optional_integer_value(style.item_border)},
                       {"item_border_color", optional_text_value(style.item_border_color)},
                       {"item_border_radius", optional_integer_value(style.item_border_radius)},
                       {"item_background_color", optional_text_value(style.item_background_color)},
                       {"item_background_image", optional_text_value(style.item_background_image)},
                       {"background_image", optional_text_value(style.background_image)},
                       {"background_color", optional_text_value(style.background_color)}},
                      Returning::No);
}
}  // namespace profiles

namespace boards {
// Absent name and icon are written as NULL and not left out, so the text is the same for every
// board and the columns' defaults do not apply.
Query insert(const NewBoard& board) {
    return insert_row(tables::board,
                      {{"profile_id", board.profile_id},
                       {"uuid", board.uuid},
                       {"name", optional_text_value(board.name)},
                       {"icon", optional_text_value(board.icon)}},
                      Returning::Yes);
}
// Returns no row, so a missing board shows only as a change count of 0.
Query rename(std::int32_t id, const std::string& name) {
    return update_row(tables::board, {{"name", name}}, id, Returning::No);
}
Query delete_(std::int32_t id) {
    return delete_from(tables::board, id_equals(tables::board, id));
}
Query list_by_profile(std::int32_t profile_id) {
    return select_boards_with_page(equals(tables::board, "profile_id", profile_id), true);
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select_boards_with_page(id_equals(tables::board, 0), false);
    return with_id(shape, id);
}
// The uuid is looked up within one profile; a board with this uuid in another profile is not
// found.
Query find_by_uuid(std::int32_t profile_id, const std::string& uuid) {
    return select_boards_with_page(
        equals(tables::board, "profile_id", profile_id).and_(equals(tables::board, "uuid", uuid)), false);
}
// An aggregate without GROUP BY yields exactly one row even when nothing matches, so a profile
// without pages gives a NULL and not a missing row. decode_max_position_row reads it as nullable
// for that reason.
Query max_page_position(std::int32_t profile_id) {
    QueryBuilder builder;
    builder.sql("SELECT ").sql("max(").column({"page", "position"}).sql(")");
    // Here page is the base and board is joined to it. The condition on board.profile_id then
    // drops pages whose board did not join, since NULL equals nothing.
    write_joined_source(builder, "page", {{tables::board, {"page", "board_id"}, {"board", "id"}}});
    write_where(builder, equals(tables::board, "profile_id", profile_id));
    write_limit_one(builder);
    return std::move(builder).finish();
}
}  // namespace boards

namespace pages {
Query insert(std::int32_t board_id, std::int32_t position) {
    return insert_row(tables::page, {{"board_id", board_id}, {"position", position}}, Returning::Yes);
}
}  // namespace pages

namespace items {
namespace {
// The markers come in the order board, row, column. state_replace binds its values by that order,
// so it must change along with this one.
Condition at_position(std::int32_t board_id, std::int32_t row, std::int32_t col) {
    return equals(tables::item, "board_id", board_id)
        .and_(equals(tables::item, "row", row))
        .and_(equals(tables::item, "col", col));
}
// Shared by insert and update. An update therefore overwrites all four columns, and an absent
// state clears the stored one.
std::vector<Assignment> item_values(const NewItemRow& item) {
    return {{"board_id", item.board_id},
            {"row", item.row},
            {"col", item.col},
            {"state", optional_text_value(item.state)}};
}
// Every press that changes a state runs one of these texts, so each stays prepared.
Query state_update(std::int32_t id, const std::optional<std::string>& state, Returning returning) {
    const auto shape_of = [](Returning with) {
        auto query = update_row(tables::item, {{"state", null_value()}}, 0, with);
        // update_row marks its queries as not kept. This text never varies, so the mark is turned
        // back.
        query.reuse = Reuse::Cached;
        return query;
    };
    // RETURNING changes the text, so the two forms need separate shapes. The first call builds
    // both, whichever it asked for.
    static const Query with_row = shape_of(Returning::Yes);
    static const Query without_row = shape_of(Returning::No);
    return with_binds(returning == Returning::Yes ? with_row : without_row,
                      {optional_text_value(state), integer_value(id)});
}
// No RETURNING: SQLite gathers returned rows in a temporary table, which costs more than the
// write itself.
Query state_replace(std::int32_t id, const std::string& state, const ItemStateAt& expected) {
    // A conditional write: the row changes only if its id, its place and its present state text
    // all still match what the caller saw. If the item has moved or its state was rewritten in
    // between, no row matches and the change count is 0. A stored NULL state never matches,
    // because = is not true for NULL.
    static const Query shape = [] {
        QueryBuilder builder;
        // Written out here because update_row's WHERE compares nothing but the id.
        builder.sql("UPDATE ").name(tables::item.name).sql(" SET ").bare("state").sql(" = ").parameter(null_value());
        write_where(builder, id_equals(tables::item, 0)
                                 .and_(at_position(0, 0, 0))
                                 .and_(equals(tables::item, "state", text_value({}))));
        return std::move(builder).finish();
    }();
    // Six values for six markers: the new state from SET, then the id, board, row and column, and
    // last the expected old state.
    return with_binds(shape, {text_value(state), integer_value(id), integer_value(expected.place.board_id),
                              integer_value(expected.place.row), integer_value(expected.place.col),
                              text_value(expected.text)});
}
}  // namespace
Query insert(const NewItemRow& item) {
    return insert_row(tables::item, item_values(item), Returning::Yes);
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select({.table = tables::item, .where = id_equals(tables::item, 0)});
    return with_id(shape, id);
}
Query find_at_position(std::int32_t board_id, std::int32_t row, std::int32_t col) {
    return select({.table = tables::item, .where = at_position(board_id, row, col)});
}
Query list_by_board(std::int32_t board_id) {
    return select({.table = tables::item, .where = equals(tables::item, "board_id", board_id)});
}
// Moves the item and replaces its state in one statement, since item_values covers its place as
// well.
Query update(std::int32_t id, const NewItemRow& item) {
    return update_row(tables::item, item_values(item), id, Returning::Yes);
}
Query update_state(std::int32_t id, const std::optional<std::string>& state) {
    return state_update(id, state, Returning::Yes);
}
// Without an expectation the write depends on the id alone, and a count of 0 means there is no
// such item. With one, 0 can also mean that the item's place or state no longer matches.
Query write_state(std::int32_t id, const std::string& state, const std::optional<ItemStateAt>& expected) {
    return expected ? state_replace(id, state, *expected) : state_update(id, state, Returning::No);
}
Query delete_at_position(std::int32_t board_id, std::int32_t row, std::int32_t col) {
    return delete_from(tables::item, at_position(board_id, row, col));
}
}  // namespace items

namespace states {
Query insert(std::int32_t item_id, const std::string& uuid, const std::optional<std::string>& title) {
    return insert_row(tables::state,
                      {{"item_id", item_id}, {"uuid", uuid}, {"title", optional_text_value(title)}},
                      Returning::Yes);
}
// An absent title is written as NULL; there is no way to say "leave the title alone" in this call.
Query update(std::int32_t id, std::int32_t item_id, const std::string& uuid,
             const std::optional<std::string>& title) {
    return update_row(tables::state,
                      {{"item_id", item_id}, {"uuid", uuid}, {"title", optional_text_value(title)}}, id,
                      Returning::Yes);
}
Query delete_many(const std::vector<std::int32_t>& ids) {
    return delete_from(tables::state, Condition::in({"state", "id"}, ids));
}
// An icon is unique by state and position, so a state may have several, and the join gives one row
// per icon. A state with three icons comes back as three rows repeating the same state, title and
// color, which the reader has to fold together. A state without any appearance still gives one
// row.
Query list_by_item(std::int32_t item_id) {
    static const Query shape = [] {
        static constexpr std::array<const Table*, 4> list{&tables::state, &tables::title, &tables::icon,
                                                          &tables::color};
        QueryBuilder builder;
        builder.sql("SELECT ");
        write_joined_columns(builder, list);
        write_joined_source(builder, "state",
                            {{tables::title, {"title", "state_id"}, {"state", "id"}},
                             {tables::icon, {"icon", "state_id"}, {"state", "id"}},
                             {tables::color, {"color", "state_id"}, {"state", "id"}}});
        write_where(builder, equals(tables::state, "item_id", 0));
        // Keeps the rows of one state next to each other; the order of the icons within a state is
        // left open.
        write_order(builder, tables::state, "id");
        return std::move(builder).finish();
    }();
    return with_id(shape, item_id);
}
}  // namespace states

namespace titles {
// The update list omits state_id, which on conflict is already equal. Absent fields are left out
// of a new row but cleared in an existing one, and the stored row is returned in both cases.
Query upsert(const TitleRow& title) {
    std::vector<Assignment> values{{"state_id", title.state_id}};
    add_present(values, "font", title.font);
    add_present(values, "title", title.title);
    add_present(values, "align", title.align);
    add_present(values, "color", title.color);
    add_present(values, "size", title.size);
    return upsert_row(tables::title, values, {"state_id"},
                      {{"font", optional_text_value(title.font)},
                       {"title", optional_text_value(title.title)},
                       {"align", optional_text_value(title.align)},
                       {"color", optional_text_value(title.color)},
                       {"size", optional_integer_value(title.size)}},
                      Returning::Yes);
}
}  // namespace titles

namespace icons {
// The id is used only when a new row is inserted. On a conflict over state and position the
// existing icon keeps its id, because id is not in the update list, and the returned row shows
// which id holds. A clash on some other unique column is outside this target and still fails the
// statement.
Query upsert(const IconUpsert& icon) {
    std::vector<Assignment> values;
    add_present(values, "id", icon.id);
    values.push_back({"state_id", icon.state_id});
    values.push_back({"position", icon.position});
    values.push_back({"path", icon.path});
    values.push_back({"version", icon.version});
    add_present(values, "color", icon.color);
    add_present(values, "scale", icon.scale);
    add_present(values, "mode", icon.mode);
    return upsert_row(tables::icon, values, {"state_id", "position"},
                      {{"state_id", icon.state_id},
                       {"position", icon.position},
                       {"path", icon.path},
                       {"version", icon.version},
                       {"color", optional_text_value(icon.color)},
                       {"scale", optional_integer_value(icon.scale)},
                       {"mode", optional_text_value(icon.mode)}},
                      Returning::Yes);
}
}  // namespace icons

namespace colors {
// An absent color inserts a row with state_id alone, or sets the color of an existing row to NULL;
// it does not delete the row.
Query upsert(const ColorRow& color) {
    std::vector<Assignment> values{{"state_id", color.state_id}};
    add_present(values, "color", color.color);
    return upsert_row(tables::color, values, {"state_id"}, {{"color", optional_text_value(color.color)}},
                      Returning::Yes);
}
}  // namespace colors

namespace triggers {
Query insert(std::int32_t item_id, std::int32_t action_list_id, const std::string& type) {
    return insert_row(tables::trigger,
                      {{"item_id", item_id}, {"action_list_id", action_list_id}, {"type", type}},
                      Returning::Yes);
}
Query update_type(std::int32_t id, const std::string& type) {
    return update_row(tables::trigger, {{"type", type}}, id, Returning::Yes);
}
Query delete_many(const std::vector<std::int32_t>& ids) {
    return delete_from(tables::trigger, Condition::in({"trigger", "id"}, ids));
}
Query delete_by_item(std::int32_t item_id) {
    return delete_from(tables::trigger, equals(tables::trigger, "item_id", item_id));
}
Query list_by_item(std::int32_t item_id) {
    static const Query shape =
        select({.table = tables::trigger, .where = equals(tables::trigger, "item_id", 0), .order_by = "id"});
    return with_id(shape, item_id);
}
// Two values are bound, the action list id and then the limit.
Query find_by_action_list(std::int32_t action_list_id) {
    return select({.table = tables::trigger,
                   .where = equals(tables::trigger, "action_list_id", action_list_id),
                   .limit_one = true});
}
}  // namespace triggers

namespace actions {
// Settings are left out when absent, so this insert has two possible texts; the other six columns
// are always written.
Query insert(const NewAction& action) {
    std::vector<Assignment> values{{"enabled", action.enabled}, {"action_list_id", action.action_list_id},
                                   {"uuid", action.uuid},       {"type", action.kind},
                                   {"group", action.group},     {"position", action.position}};
    add_present(values, "settings", action.settings);
    return insert_row(tables::action, values, Returning::Yes);
}
// Only the fields that are set reach the SET list. A change of position alone gives UPDATE
// `action` SET `position` = ? with the id in the WHERE, and leaves the other columns untouched.
Result<Query, QueryError> update(const ActionChanges& changes) {
    std::vector<Assignment> assignments;
    add_present(assignments, "uuid", changes.uuid);
    add_present(assignments, "action_list_id", changes.action_list_id);
    add_present(assignments, "type", changes.kind);
    add_present(assignments, "group", changes.group);
    add_present(assignments, "position", changes.position);
    // Settings are doubly optional, which gives three cases: outer absent leaves the column alone,
    // outer present with an absent inner value writes NULL, and a text replaces it. add_present
    // covers only the first and the last.
    if (changes.settings) assignments.push_back({"settings", optional_text_value(*changes.settings)});
    add_present(assignments, "enabled", changes.enabled);
    if (assignments.empty()) return fail(empty_changeset_error());
    return update_row(tables::action, assignments, changes.id, Returning::Yes);
}
Query delete_many(const std::vector<std::int32_t>& ids) {
    return delete_from(tables::action, Condition::in({"action", "id"}, ids));
}
Query delete_by_action_lists(const std::vector<std::int32_t>& action_list_ids) {
    return delete_from(tables::action, Condition::in({"action", "action_list_id"}, action_list_ids));
}
// Sorting is by position across all the lists, so their actions come interleaved: two lists with
// positions 0 and 1 each give 0, 0, 1, 1. The caller has to separate them by action_list_id.
Query list_by_action_lists(const std::vector<std::int32_t>& action_list_ids) {
    return select({.table = tables::action,
                   .where = Condition::in({"action", "action_list_id"}, action_list_ids),
                   .order_by = "position"});
}
Query list_by_action_list(std::int32_t action_list_id) {
    static const Query shape = select({.table = tables::action,
                                       .where = equals(tables::action, "action_list_id", 0),
                                       .order_by = "position"});
    return with_id(shape, action_list_id);
}
Query find_by_uuid(const std::string& uuid) {
    return select(
        {.table = tables::action, .where = equals(tables::action, "uuid", uuid), .limit_one = true});
}
Query list_by_group(const std::string& group) {
    return select(
        {.table = tables::action, .where = equals(tables::action, "group", group), .order_by = "position"});
}
}  // namespace actions

namespace action_lists {
// No column is given, so this becomes DEFAULT VALUES, and the returned row carries the new id.
Query insert() {
    return insert_row(tables::action_list, {}, Returning::Yes);
}
Query delete_many(const std::vector<std::int32_t>& ids) {
    return delete_from(tables::action_list, Condition::in({"action_list", "id"}, ids));
}
}  // namespace action_lists

namespace action_child_lists {
Query insert(std::int32_t action_id, std::int32_t action_list_id, const std::string& role) {
    return insert_row(tables::action_child_list,
                      {{"action_id", action_id}, {"action_list_id", action_list_id}, {"role", role}},
                      Returning::Yes);
}
Query delete_by_action(std::int32_t action_id) {
    return delete_from(tables::action_child_list, equals(tables::action_child_list, "action_id", action_id));
}
// Both conditions must hold, so child lists of the same action under other roles stay.
Query delete_by_action_and_roles(std::int32_t action_id, const std::vector<std::string>& roles) {
    return delete_from(tables::action_child_list,
                       equals(tables::action_child_list, "action_id", action_id)
                           .and_(Condition::in({"action_child_list", "role"}, roles)));
}
Query list_by_actions(const std::vector<std::int32_t>& action_ids) {
    return select({.table = tables::action_child_list,
                   .where = Condition::in({"action_child_list", "action_id"}, action_ids)});
}
Query find(std::int32_t action_id, const std::string& role) {
    static const Query shape =
        select({.table = tables::action_child_list,
                .where = equals(tables::action_child_list, "action_id", 0)
                             .and_(equals(tables::action_child_list, "role", std::string())),
                .limit_one = true});
    // The shape has three markers, the third from limit_one, so the 1 must be bound again here;
    // with_id would leave two markers without a value.
    return with_binds(shape, {integer_value(action_id), text_value(role), std::int64_t{1}});
}
}  // namespace action_child_lists

namespace events {
Query insert(const NewEvent& event) {
    return insert_row(tables::event,
                      {{"action_list_id", event.action_list_id},
                       {"item_id", optional_integer_value(event.item_id)},
                       {"event_group_id", optional_integer_value(event.event_group_id)},
                       {"queue_id", optional_integer_value(event.queue_id)},
                       {"name", event.name},
                       {"enabled", event.enabled},
                       {"settings", optional_text_value(event.settings)}},
                      Returning::Yes);
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select({.table = tables::event, .where = id_equals(tables::event, 0)});
    return with_id(shape, id);
}
// An event without an item counts as global. This needs IS NULL, since comparing with = to a bound
// NULL would match no row.
Query list_global() {
    return select(
        {.table = tables::event, .where = Condition::is_null({"event", "item_id"}), .order_by = "id"});
}
Query list_by_item(std::int32_t item_id) {
    return select(
        {.table = tables::event, .where = equals(tables::event, "item_id", item_id), .order_by = "id"});
}
// Returns only the group's global events; one that has an item is left out even if it carries this
// group id.
Query list_by_group(std::int32_t event_group_id) {
    return select({.table = tables::event,
                   .where = equals(tables::event, "event_group_id", event_group_id)
                                .and_(Condition::is_null({"event", "item_id"})),
                   .order_by = "id"});
}
// The rows come in id order and not in the order asked for: ids 9 and 4 give 4, then 9. Ids that
// do not exist are simply missing from the result.
Query list_by_ids(const std::vector<std::int32_t>& ids) {
    return select({.table = tables::event, .where = Condition::in({"event", "id"}, ids), .order_by = "id"});
}
// Counts global events per queue. Three of them in queue 5, one in queue 8 and two without a queue
// give the rows (5, 3) and (8, 1). A queue without global events has no row, so the caller must
// take a missing queue as zero.
Query count_by_queue() {
    QueryBuilder builder;
    builder.sql("SELECT ").column({"event", "queue_id"}).sql(", ").sql("COUNT(*)");
    builder.sql(" FROM ").name("event");
    write_where(builder,
                Condition::is_null({"event", "item_id"}).and_(Condition::is_not_null({"event", "queue_id"})));
    builder.sql(" GROUP BY ").column({"event", "queue_id"});
    return std::move(builder).finish();
}
Query rename(std::int32_t id, const std::string& name) {
    return update_row(tables::event, {{"name", name}}, id, Returning::Yes);
}
// Both columns are always written, so absent settings clear the stored ones, unlike an absent
// field in actions::update.
Query update_name_and_settings(std::int32_t id, const std::string& name,
                               const std::optional<std::string>& settings) {
    return update_row(tables::event, {{"name", name}, {"settings", optional_text_value(settings)}}, id,
                      Returning::Yes);
}
Query set_enabled(std::int32_t id, bool enabled) {
    return update_row(tables::event, {{"enabled", enabled}}, id, Returning::Yes);
}
// An absent id writes NULL, which detaches the event and makes it global for list_global and
// count_by_queue. set_group and set_queue detach in the same way.
Query set_item(std::int32_t id, std::optional<std::int32_t> item_id) {
    return update_row(tables::event, {{"item_id", optional_integer_value(item_id)}}, id, Returning::Yes);
}
Query set_group(std::int32_t id, std::optional<std::int32_t> event_group_id) {
    return update_row(tables::event, {{"event_group_id", optional_integer_value(event_group_id)}}, id,
                      Returning::Yes);
}
Query set_queue(std::int32_t id, std::optional<std::int32_t> queue_id) {
    return update_row(tables::event, {{"queue_id", optional_integer_value(queue_id)}}, id, Returning::Yes);
}
Query delete_many(const std::vector<std::int32_t>& ids) {
    return delete_from(tables::event, Condition::in({"event", "id"}, ids));
}
}  // namespace events

namespace event_sources {
Query insert(const NewEventSource& source) {
    return insert_row(tables::event_source,
                      {{"event_id", source.event_id},
                       {"group", source.group},
                       {"type", source.type},
                       {"settings", optional_text_value(source.settings)}},
                      Returning::Yes);
}
// The event_id is not written, so a source stays with its event.
Query update(std::int32_t id, const std::string& group, const std::string& type,
             const std::optional<std::string>& settings) {
    return update_row(tables::event_source,
                      {{"group", group}, {"type", type}, {"settings", optional_text_value(settings)}}, id,
                      Returning::Yes);
}
Query delete_(std::int32_t id) {
    return delete_from(tables::event_source, id_equals(tables::event_source, id));
}
Query delete_by_event(std::int32_t event_id) {
    return delete_from(tables::event_source, equals(tables::event_source, "event_id", event_id));
}
Query list_by_event(std::int32_t event_id) {
    return select({.table = tables::event_source,
                   .where = equals(tables::event_source, "event_id", event_id),
                   .order_by = "id"});
}
// Sources of different events are mixed in id order; event_id tells them apart.
Query list_by_events(const std::vector<std::int32_t>& event_ids) {
    return select({.table = tables::event_source,
                   .where = Condition::in({"event_source", "event_id"}, event_ids),
                   .order_by = "id"});
}
// There is no DISTINCT, so an event with two sources of this group and type is listed twice.
Query event_ids_by_source(const std::string& group, const std::string& type) {
    QueryBuilder builder;
    builder.sql("SELECT ").column({"event_source", "event_id"}).sql(" FROM ").name("event_source");
    write_where(
        builder,
        equals(tables::event_source, "group", group).and_(equals(tables::event_source, "type", type)));
    return std::move(builder).finish();
}
}  // namespace event_sources

namespace event_groups {
Query insert(const std::string& name, bool enabled) {
    return insert_row(tables::event_group, {{"name", name}, {"enabled", enabled}}, Returning::Yes);
}
Query rename(std::int32_t id, const std::string& name) {
    return update_row(tables::event_group, {{"name", name}}, id, Returning::Yes);
}
Query set_enabled(std::int32_t id, bool enabled) {
    return update_row(tables::event_group, {{"enabled", enabled}}, id, Returning::Yes);
}
Query delete_(std::int32_t id) {
    return delete_from(tables::event_group, id_equals(tables::event_group, id));
}
Query find_by_id(std::int32_t id) {
    static const Query shape =
        select({.table = tables::event_group, .where = id_equals(tables::event_group, 0)});
    return with_id(shape, id);
}
// NOCASE folds ASCII letters only. Names equal under it are ordered by id, so "alpha" with id 2
// comes before "Alpha" with id 3.
Query list() {
    QueryBuilder builder;
    builder.sql("SELECT ");
    write_columns(builder, tables::event_group, ColumnForm::Qualified);
    // The one ordering kept as stored text: its column names are not quoted.
    builder.sql(" FROM ").name("event_group").sql(" ORDER BY ").sql("name COLLATE NOCASE, id");
    return std::move(builder).finish();
}
}  // namespace event_groups

namespace queues {
Query insert(const std::string& name) {
    return insert_row(tables::queue, {{"name", name}}, Returning::Yes);
}
Query rename(std::int32_t id, const std::string& name) {
    return update_row(tables::queue, {{"name", name}}, id, Returning::Yes);
}
Query delete_(std::int32_t id) {
    return delete_from(tables::queue, id_equals(tables::queue, id));
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select({.table = tables::queue, .where = id_equals(tables::queue, 0)});
    return with_id(shape, id);
}
// No collation is named, so the column's own decides the order, unlike the case-blind order of
// event_groups::list.
Query list() {
    return select({.table = tables::queue, .order_by = "name"});
}
}  // namespace queues

namespace clients {
Query insert(const NewClient& client) {
    return insert_row(tables::client,
                      {{"uuid", client.uuid},
                       {"name", client.name},
                       {"profile_id", client.profile_id},
                       {"board_id", client.board_id}},
                      Returning::Yes);
}
// As in actions::update, unset fields keep their values and an empty change fails early. There is
// no case for NULL here, in line with decode_client_row, which requires all of these columns.
Result<Query, QueryError> update(const ClientUpdate& changes) {
    std::vector<Assignment> assignments;
    add_present(assignments, "uuid", changes.uuid);
    add_present(assignments, "name", changes.name);
    add_present(assignments, "profile_id", changes.profile_id);
    add_present(assignments, "board_id", changes.board_id);
    if (assignments.empty()) return fail(empty_changeset_error());
    return update_row(tables::client, assignments, changes.id, Returning::Yes);
}
Query delete_(std::int32_t id) {
    return delete_from(tables::client, id_equals(tables::client, id));
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select({.table = tables::client, .where = id_equals(tables::client, 0)});
    return with_id(shape, id);
}
Query find_by_uuid(const std::string& uuid) {
    return select({.table = tables::client, .where = equals(tables::client, "uuid", uuid)});
}
Query list() {
    return select({.table = tables::client, .order_by = "id"});
}
}  // namespace clients

namespace plugins {
// The name decides whether a row is new. On conflict only the settings change, so the plugin keeps
// its id. The settings are bound twice, once for the insert and once for the update, and absent
// ones are stored as NULL either way.
Query upsert(const std::string& name, const std::optional<std::string>& settings) {
    return upsert_row(tables::plugin, {{"name", name}, {"settings", optional_text_value(settings)}}, {"name"},
                      {{"settings", optional_text_value(settings)}}, Returning::No);
}
Query update_settings(std::int32_t id, const std::optional<std::string>& settings) {
    return update_row(tables::plugin, {{"settings", optional_text_value(settings)}}, id, Returning::No);
}
Query list() {
    return select({.table = tables::plugin});
}
Query find_by_id(std::int32_t id) {
    static const Query shape = select({.table = tables::plugin, .where = id_equals(tables::plugin, 0)});
    return with_id(shape, id);
}
Query find_by_name(const std::string& name) {
    return select({.table = tables::plugin, .where = equals(tables::plugin, "name", name)});
}
}  // namespace plugins

namespace variables {
Query insert(const NewVariableRow& variable) {
    return insert_row(tables::variable,
                      {{"uuid", variable.uuid},
                       {"name", variable.name},
                       {"type", variable.type},
                       {"persistent", variable.persistent},
                       {"value", variable.value}},
                      Returning::Yes);
}
// The uuid and type stay as inserted, so the value's text has to suit the type the row already
// has.
Query update(std::int32_t id, const std::string& name, bool persistent, const std::string& value) {
    return update_row(tables::variable, {{"name", name}, {"persistent", persistent}, {"value", value}}, id,
                      Returning::Yes);
}
Query delete_by_uuid(const std::string& uuid) {
    return delete_from(tables::variable, equals(tables::variable, "uuid", uuid));
}
Query find_by_uuid(const std::string& uuid) {
    return select({.table = tables::variable, .where = equals(tables::variable, "uuid", uuid)});
}
Query list() {
    return select({.table = tables::variable, .order_by = "name"});
}
}  // namespace variables

namespace migrations {
// Sorted descending, so the highest version comes first; write_order knows only ascending order,
// hence the clause written out here.
Query applied_versions() {
    QueryBuilder builder;
    builder.sql("SELECT ");
    write_columns(builder, tables::schema_migrations, ColumnForm::Qualified);
    builder.sql(" FROM ").name("schema_migrations").sql(" ORDER BY ");
    builder.column({"schema_migrations", "version"}).sql(" DESC");
    return std::move(builder).finish();
}
Query insert_version(const std::string& version) {
    return insert_row(tables::schema_migrations, {{"version", version}}, Returning::No);
}
}  // namespace migrations

}  // namespace quorvane::state::sql
