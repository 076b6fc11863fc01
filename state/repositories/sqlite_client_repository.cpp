/*
 * Runs the statements for clients, plugin settings and queues, and maps their outcomes to
 * repository results. Reads go through a row decoder for their table, and a helper converts query
 * errors. Two paths differ from this pattern: a client update can be rejected while its query is
 * being built, and a queue is found by name by searching the full list in memory. Deletes differ
 * too, since only the one for clients tells whether a row was removed.
 */
#include "state/repositories/sqlite_client_repository.hpp"

#include <utility>
#include <vector>

#include "state/repositories/repository_support.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

using detail::infrastructure;
using detail::status;

}  // namespace

// Clients.

RepositoryResult<std::vector<StoredClient>> SqliteClientRepository::list(Connection& connection) const {
    return detail::lift(sql::fetch_all(connection, sql::clients::list(), sql::decode_client_row));
}

RepositoryResult<std::optional<StoredClient>> SqliteClientRepository::find_by_id(Connection& connection,
                                                                                 std::int32_t id) const {
    return detail::lift(
        sql::fetch_optional(connection, sql::clients::find_by_id(id), sql::decode_client_row));
}

RepositoryResult<std::optional<StoredClient>> SqliteClientRepository::find_by_uuid(
    Connection& connection, const std::string& uuid) const {
    return detail::lift(
        sql::fetch_optional(connection, sql::clients::find_by_uuid(uuid), sql::decode_client_row));
}

RepositoryResult<StoredClient> SqliteClientRepository::insert(Connection& connection,
                                                              const NewClient& client) const {
    return detail::lift(sql::insert_returning_client(connection, client));
}

RepositoryResult<StoredClient> SqliteClientRepository::update(Connection& connection,
                                                              const ClientUpdate& client) const {
    // An update with nothing to set is refused before anything is sent.
    auto query = sql::clients::update(client);
    // Building the query can fail by itself, so it must be checked before it is dereferenced
    // below. A failure here leaves the database untouched.
    if (!query) return fail(infrastructure(query.error()));
    // Reads the updated row back and supplies the domain error to use when there is none: updating
    // id 12 where no such client exists gives ClientNotFound{12}, not a general query error.
    return detail::lift_found(sql::fetch_first(connection, *query, sql::decode_client_row),
                              domain::DomainError(domain::DomainError::ClientNotFound{client.id}));
}

RepositoryResult<bool> SqliteClientRepository::delete_(Connection& connection, std::int32_t id) const {
    // Turns the deleted row count into a bool, so deleting an unknown client succeeds with false.
    return detail::changed_any(sql::execute_query(connection, sql::clients::delete_(id)));
}

// Plugin settings.

RepositoryResult<std::vector<StoredPluginSettings>> SqlitePluginSettingsRepository::list(
    Connection& connection) const {
    return detail::lift(sql::fetch_all(connection, sql::plugins::list(), sql::decode_plugin_row));
}

RepositoryResult<std::optional<StoredPluginSettings>> SqlitePluginSettingsRepository::find_by_id(
    Connection& connection, std::int32_t id) const {
    return detail::lift(
        sql::fetch_optional(connection, sql::plugins::find_by_id(id), sql::decode_plugin_row));
}

RepositoryResult<std::optional<StoredPluginSettings>> SqlitePluginSettingsRepository::find_by_name(
    Connection& connection, const std::string& name) const {
    // The name is matched by the database here, unlike the queue lookup by name, which compares
    // folded names in memory.
    return detail::lift(
        sql::fetch_optional(connection, sql::plugins::find_by_name(name), sql::decode_plugin_row));
}

RepositoryStatus SqlitePluginSettingsRepository::update_settings(
    Connection& connection, std::int32_t id, const std::optional<std::string>& settings) const {
    // Empty settings are handed to the statement as an absent value, which is distinct from an
    // empty string. Success does not show that the id matched a row, because the count is dropped.
    return status(sql::execute_query(connection, sql::plugins::update_settings(id, settings)));
}

RepositoryStatus SqlitePluginSettingsRepository::upsert(Connection& connection, const std::string& name,
                                                        const std::optional<std::string>& settings) const {
    // Addressed by name and not by id, so it serves whether or not the plugin already has a row.
    // Use it in place of the update above when the row may not exist.
    return status(sql::execute_query(connection, sql::plugins::upsert(name, settings)));
}

// Queues.

RepositoryResult<std::vector<StoredQueue>> SqliteQueueRepository::list(Connection& connection) const {
    return detail::lift(sql::fetch_all(connection, sql::queues::list(), sql::decode_queue_row));
}

RepositoryResult<std::optional<StoredQueue>> SqliteQueueRepository::find_by_id(Connection& connection,
                                                                               std::int32_t id) const {
    return detail::lift(sql::fetch_optional(connection, sql::queues::find_by_id(id), sql::decode_queue_row));
}

RepositoryResult<std::optional<StoredQueue>> SqliteQueueRepository::find_by_name(
    Connection& connection, const std::string& name) const {
    // Loads every queue and compares folded names in memory, so the cost grows with the number of
    // queues. The result of the listing is passed in whole, so its error, if any, is the helper's
    // to handle.
    return detail::find_by_folded_name(list(connection), name);
}

RepositoryResult<StoredQueue> SqliteQueueRepository::insert(Connection& connection,
                                                            const std::string& name) const {
    return detail::lift(sql::insert_returning_queue(connection, name));
}

RepositoryResult<StoredQueue> SqliteQueueRepository::rename(Connection& connection, std::int32_t id,
                                                            const std::string& name) const {
    // A missing id is an error, because the first-row fetch expects the renamed row back. It keeps
    // the query layer's form and is not turned into a domain error as a missing client is.
    return detail::lift(sql::fetch_first(connection, sql::queues::rename(id, name), sql::decode_queue_row));
}

RepositoryStatus SqliteQueueRepository::delete_(Connection& connection, std::int32_t id) const {
    // Only success or failure comes back, so the caller cannot tell whether a queue was there to
    // delete.
    return status(sql::execute_query(connection, sql::queues::delete_(id)));
}

}  // namespace quorvane::state
