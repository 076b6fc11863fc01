#include "state/db/connection.hpp"

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <utility>

namespace quorvane::state {
namespace {

// The fixed statements of this system come to a few hundred texts; past this the cache stops
// growing and further texts are prepared per run.
constexpr std::size_t cache_capacity = 512;

// Lets the cache be searched by a string_view without building a string first.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct Connection::Impl {
    sqlite3* database = nullptr;
    std::unordered_map<std::string, detail::CachedStatement, TextHash, std::equal_to<>> cache;
    TransactionState transaction = TransactionState::None;
    std::function<void(std::string_view)> trace;
    // Every write runs BEGIN and COMMIT; they are prepared once, not parsed on each call.
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;

    ~Impl() {
        for (auto& [text, entry] : cache) sqlite3_finalize(entry.statement);
        for (sqlite3_stmt* statement : {begin, commit, rollback}) sqlite3_finalize(statement);
        sqlite3_close_v2(database);
    }

    // Runs one of the transaction statements, preparing it on first use.
    Result<void, QueryError> run_fixed(sqlite3_stmt*& statement, const char* sql) {
        if (statement == nullptr) {
            const int prepared = sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
            if (prepared != SQLITE_OK) {
                QueryError error = detail::last_error(database, prepared);
                sqlite3_finalize(statement);
                statement = nullptr;
                return fail(std::move(error));
            }
        }
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE) {
            sqlite3_reset(statement);
            return {};
        }
        QueryError error = detail::last_error(database, result);
        sqlite3_reset(statement);
        return fail(std::move(error));
    }

    Result<void, QueryError> execute(const char* sql) {
        char* message = nullptr;
        const int result = sqlite3_exec(database, sql, nullptr, nullptr, &message);
        if (result == SQLITE_OK) return {};
        std::string text = message != nullptr ? message : sqlite3_errstr(result);
        sqlite3_free(message);
        return fail(QueryError::sqlite(result & 0xff, sqlite3_extended_errcode(database), std::move(text)));
    }
};

namespace {

int on_trace(unsigned type, void* context, void* /*statement*/, void* text) {
    if (type != SQLITE_TRACE_STMT || text == nullptr) return 0;
    auto* trace = static_cast<std::function<void(std::string_view)>*>(context);
    std::string_view sql(static_cast<const char*>(text));
    // Statements run inside a trigger are reported as "-- trigger" comments; they are not ours.
    if (sql.starts_with("--")) return 0;
    if (*trace) (*trace)(sql);
    return 0;
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<Connection, QueryError> Connection::open(const std::string& path) {
    sqlite3* database = nullptr;
    // Each connection is used by one thread at a time, so SQLite's own per-connection mutex
    // is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // "unix-excl": the process takes the file's lock once and keeps the WAL's index in its own
    // memory, so a transaction takes no file locks (six fcntl calls a press otherwise, each a
    // costly system call). Only this process opens the file while it runs: the application is
    // single-instance, and its connections still share the file between them.
    const int result = sqlite3_open_v2(path.c_str(), &database, flags, "unix-excl");
    if (result != SQLITE_OK) {
        QueryError error = database != nullptr ? detail::last_error(database, result)
                                               : QueryError::sqlite(result, result, sqlite3_errstr(result));
        sqlite3_close_v2(database);
        return fail(std::move(error));
    }
    auto impl = std::make_unique<Impl>();
    impl->database = database;
    return Connection(std::move(impl));
}

Result<void, QueryError> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    return impl_->execute(text.c_str());
}

Result<Statement, QueryError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int result =
        sqlite3_prepare_v2(impl_->database, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(detail::last_error(impl_->database, result));
    }
    if (statement == nullptr)
        return fail(QueryError::sqlite(SQLITE_MISUSE, SQLITE_MISUSE, "empty statement"));
    // SQLite prepares only the first statement of a text; a second one would silently not run.
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(statement);
        return fail(
            QueryError::sqlite(SQLITE_MISUSE, SQLITE_MISUSE, "more than one statement in one prepare"));
    }
    return Statement(impl_->database, statement, nullptr);
}

Result<Statement, QueryError> Connection::prepare_cached(std::string_view sql) {
    auto found = impl_->cache.find(sql);
    if (found != impl_->cache.end()) {
        if (found->second.in_use) return prepare(sql);
        found->second.in_use = true;
        return Statement(impl_->database, found->second.statement, &found->second);
    }
    auto prepared = prepare(sql);
    if (!prepared || impl_->cache.size() >= cache_capacity) return prepared;
    // unordered_map keeps its elements in place, so the entry's address stays valid.
    auto [inserted, _] = impl_->cache.emplace(std::string(sql), detail::CachedStatement{});
    inserted->second.statement = std::exchange(prepared->statement_, nullptr);
    inserted->second.in_use = true;
    return Statement(impl_->database, inserted->second.statement, &inserted->second);
}

std::size_t Connection::cached_statement_count() const {
    return impl_->cache.size();
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(impl_->database);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(impl_->database) == 0;
}

TransactionState Connection::transaction_state() const {
    return impl_->transaction;
}

Result<void, QueryError> Connection::begin_transaction() {
    if (impl_->transaction == TransactionState::Broken) {
        return fail(QueryError::transaction("the transaction manager is broken: an earlier rollback failed"));
    }
    if (impl_->transaction == TransactionState::Active || in_transaction()) {
        return fail(QueryError::transaction("cannot begin a transaction while one is open"));
    }
    if (auto begun = impl_->run_fixed(impl_->begin, "BEGIN"); !begun) return begun;
    impl_->transaction = TransactionState::Active;
    return {};
}

Result<void, QueryError> Connection::commit_transaction() {
    if (impl_->transaction != TransactionState::Active) {
        return fail(QueryError::transaction("no transaction is open"));
    }
    auto committed = impl_->run_fixed(impl_->commit, "COMMIT");
    if (committed) {
        impl_->transaction = TransactionState::None;
        return {};
    }
    if (!in_transaction()) {
        impl_->transaction = TransactionState::None;
        return committed;
    }
    // The COMMIT left the transaction open; it must not be carried into the next call.
    auto rolled_back = impl_->run_fixed(impl_->rollback, "ROLLBACK");
    if (rolled_back && !in_transaction()) {
        impl_->transaction = TransactionState::None;
        return committed;
    }
    impl_->transaction = TransactionState::Broken;
    std::string rollback_text = rolled_back ? "the transaction stayed open" : rolled_back.error().text();
    return fail(QueryError::transaction("rollback failed: " + rollback_text +
                                        "; after commit failed: " + committed.error().text()));
}

Result<void, QueryError> Connection::rollback_transaction() {
    if (impl_->transaction != TransactionState::Active) {
        return fail(QueryError::transaction("no transaction is open"));
    }
    // SQLite undoes the transaction by itself after some failures (a full disk, an interrupt);
    // then there is nothing left to roll back.
    if (!in_transaction()) {
        impl_->transaction = TransactionState::None;
        return {};
    }
    auto rolled_back = impl_->run_fixed(impl_->rollback, "ROLLBACK");
    if (rolled_back && !in_transaction()) {
        impl_->transaction = TransactionState::None;
        return {};
    }
    impl_->transaction = TransactionState::Broken;
    if (rolled_back) return fail(QueryError::transaction("rollback failed: the transaction stayed open"));
    return rolled_back;
}

void Connection::set_trace(std::function<void(std::string_view sql)> on_statement) {
    const bool install = static_cast<bool>(on_statement);
    impl_->trace = std::move(on_statement);
    if (install) {
        sqlite3_trace_v2(impl_->database, SQLITE_TRACE_STMT, &on_trace, &impl_->trace);
    } else {
        sqlite3_trace_v2(impl_->database, 0, nullptr, nullptr);
    }
}

sqlite3* Connection::native_handle() const {
    return impl_->database;
}

}  // namespace quorvane::state
