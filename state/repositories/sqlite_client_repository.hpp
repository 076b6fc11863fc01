/*
 * Declares the client, plugin settings and queue repositories, which run on a connection passed to
 * each call. Lookups return an optional inside the result, so a caller checks for failure first
 * and absence second. Inserts return the stored row, while the plugin settings writes return only
 * a status.
 */
#pragma once

// The SQLite implementations of the client family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/client_repository.hpp"

namespace quorvane::state {

class SqliteClientRepository final : public ClientRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredClient>> list(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredClient>> find_by_id(Connection& connection,
                                                                           std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredClient>> find_by_uuid(
        Connection& connection, const std::string& uuid) const override;
    [[nodiscard]] RepositoryResult<StoredClient> insert(Connection& connection,
                                                        const NewClient& client) const override;
    // Fails if the update sets no field, and fails with a client-not-found error if the id is
    // unknown. Callers that may have nothing to change should skip the call.
    [[nodiscard]] RepositoryResult<StoredClient> update(Connection& connection,
                                                        const ClientUpdate& client) const override;
    // False means that no client had this id; an error means that the statement itself failed.
    [[nodiscard]] RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const override;
};

class SqlitePluginSettingsRepository final : public PluginSettingsRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredPluginSettings>> list(
        Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredPluginSettings>> find_by_id(
        Connection& connection, std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredPluginSettings>> find_by_name(
        Connection& connection, const std::string& name) const override;
    // Changes an existing row by id and creates none; a call for an unknown id is not reported as
    // such.
    [[nodiscard]] RepositoryStatus update_settings(Connection& connection, std::int32_t id,
                                                   const std::optional<std::string>& settings) const override;
    // Needs only the name, so it suits callers that do not know whether a row exists. The id is
    // not returned; look the plugin up by name to get it.
    [[nodiscard]] RepositoryStatus upsert(Connection& connection, const std::string& name,
                                          const std::optional<std::string>& settings) const override;
};

class SqliteQueueRepository final : public QueueRepository {
public:
    [[nodiscard]] RepositoryResult<std::vector<StoredQueue>> list(Connection& connection) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredQueue>> find_by_id(Connection& connection,
                                                                          std::int32_t id) const override;
    // Matches by folded name, so a queue can be found under a spelling that differs from the
    // stored one. It reads all queues, so avoid calling it in a loop.
    [[nodiscard]] RepositoryResult<std::optional<StoredQueue>> find_by_name(
        Connection& connection, const std::string& name) const override;
    [[nodiscard]] RepositoryResult<StoredQueue> insert(Connection& connection,
                                                       const std::string& name) const override;
    // Returns the renamed queue, and treats an unknown id as an error.
    [[nodiscard]] RepositoryResult<StoredQueue> rename(Connection& connection, std::int32_t id,
                                                       const std::string& name) const override;
    // Unlike the client delete, gives no sign of whether a row was removed.
    [[nodiscard]] RepositoryStatus delete_(Connection& connection, std::int32_t id) const override;
};

}  // namespace quorvane::state
