#include "state/db/change_watch.hpp"

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>

#include "state/db/checkpointer.hpp"
#include "state/db/connection.hpp"
#include "state/db/statement.hpp"

namespace quorvane::state {
namespace {

constexpr const char* function_name = "quorvane_action_tree_changed";
// SQLite's own wal_autocheckpoint default, kept since the commit hook below takes its place.
constexpr int checkpoint_frames = 1000;

// Tables whose every row can change a compiled tree, or the states a press steps through.
constexpr std::array<std::string_view, 12> whole_tables = {"trigger", "action_list", "action", "action_child_list",
                                                           "state",   "title",       "icon",   "color",
                                                           "board",   "profile",     "layout", "style"};

// What the writer connection's hooks reach; it lives as long as the connection's function.
struct WriterHooks {
    std::shared_ptr<ChangeWatch> watch;
    // Weak: the checkpointer belongs to the database handle, which outlives no connection.
    std::weak_ptr<Checkpointer> checkpoints;
};

void on_changed(sqlite3_context* context, int /*count*/, sqlite3_value** /*values*/) {
    static_cast<WriterHooks*>(sqlite3_user_data(context))->watch->changed();
    sqlite3_result_null(context);
}

void release_hooks(void* hooks) {
    delete static_cast<WriterHooks*>(hooks);
}

int on_commit_logged(void* hooks, sqlite3* database, const char* name, int frames) {
    auto& reached = *static_cast<WriterHooks*>(hooks);
    reached.watch->ended();
    if (frames >= checkpoint_frames) {
        if (const auto checkpoints = reached.checkpoints.lock())
            checkpoints->request();
        else
            (void)sqlite3_wal_checkpoint(database, name);
    }
    return SQLITE_OK;
}

void on_rollback(void* hooks) {
    static_cast<WriterHooks*>(hooks)->watch->ended();
}

std::string trigger_sql(std::string_view table, std::string_view event, std::string_view name) {
    std::string sql = "CREATE TEMP TRIGGER IF NOT EXISTS \"watch_";
    sql.append(table).append("_").append(name).append("\" AFTER ").append(event);
    sql.append(" ON main.\"").append(table).append("\" BEGIN SELECT ").append(function_name).append("(); END;");
    return sql;
}

}  // namespace

void ChangeWatch::changed() {
    if (pending_.load()) return;
    pending_.store(true);
    generation_.fetch_add(1);
}

void ChangeWatch::ended() {
    if (!pending_.load()) return;
    generation_.fetch_add(1);
    pending_.store(false);
}

Result<void, QueryError> install_action_tree_watch(Connection& connection, const std::shared_ptr<ChangeWatch>& watch,
                                                   std::weak_ptr<Checkpointer> checkpoints) {
    sqlite3* database = connection.native_handle();
    auto* held = new WriterHooks{watch, std::move(checkpoints)};
    // SQLite calls release_hooks on `held` itself, also when the registration fails.
    const int registered = sqlite3_create_function_v2(database, function_name, 0, SQLITE_UTF8, held, on_changed,
                                                      nullptr, nullptr, release_hooks);
    if (registered != SQLITE_OK) return fail(detail::last_error(database, registered));

    // The temporary schema holds only these triggers, read once: a page cache of two pages
    // keeps it from taking SQLite's default of about 90 KB.
    std::string sql = "PRAGMA temp.cache_size = 2;";
    for (const auto table : whole_tables) {
        sql += trigger_sql(table, "INSERT", "insert");
        sql += trigger_sql(table, "UPDATE", "update");
        sql += trigger_sql(table, "DELETE", "delete");
    }
    // An item's press changes only its "state" column; only its board matters to a tree.
    sql += trigger_sql("item", "INSERT", "insert");
    sql += trigger_sql("item", "UPDATE OF \"id\", \"board_id\"", "update");
    sql += trigger_sql("item", "DELETE", "delete");
    if (auto created = connection.execute_batch(sql); !created) return created;

    sqlite3_wal_hook(database, on_commit_logged, held);
    sqlite3_rollback_hook(database, on_rollback, held);
    return {};
}

}  // namespace quorvane::state
