#pragma once

// The tables client, plugin and queue: the remote surfaces, each plugin's stored settings and
// the named queues that global events can run through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/records/client.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

class ClientRepository {
public:
    virtual ~ClientRepository() = default;

    // By ascending id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredClient>> list(Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredClient>> find_by_id(Connection& connection,
                                                                                   std::int32_t id) const = 0;
    // Exact comparison of the uuid.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredClient>> find_by_uuid(
        Connection& connection, const std::string& uuid) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredClient> insert(Connection& connection,
                                                                const NewClient& client) const = 0;
    // Writes only the present members; ClientNotFound when no row has the id; an update with no
    // member present is an Infrastructure error and sends nothing.
    [[nodiscard]] virtual RepositoryResult<StoredClient> update(Connection& connection,
                                                                const ClientUpdate& client) const = 0;
    // True when a row was deleted.
    [[nodiscard]] virtual RepositoryResult<bool> delete_(Connection& connection, std::int32_t id) const = 0;
};

class PluginSettingsRepository {
public:
    virtual ~PluginSettingsRepository() = default;

    // In no defined order.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredPluginSettings>> list(
        Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredPluginSettings>> find_by_id(
        Connection& connection, std::int32_t id) const = 0;
    // Exact, case-sensitive comparison of the name.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredPluginSettings>> find_by_name(
        Connection& connection, const std::string& name) const = 0;
    // A missing id is not an error.
    [[nodiscard]] virtual RepositoryStatus update_settings(
        Connection& connection, std::int32_t id, const std::optional<std::string>& settings) const = 0;
    // Inserts the plugin's row or replaces the settings of the row with that name.
    [[nodiscard]] virtual RepositoryStatus upsert(Connection& connection, const std::string& name,
                                                  const std::optional<std::string>& settings) const = 0;
};

class QueueRepository {
public:
    virtual ~QueueRepository() = default;

    // By name, ignoring ASCII case.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredQueue>> list(Connection& connection) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredQueue>> find_by_id(Connection& connection,
                                                                                  std::int32_t id) const = 0;
    // The first queue in list order whose name equals the argument under full Unicode lower-casing.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredQueue>> find_by_name(
        Connection& connection, const std::string& name) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredQueue> insert(Connection& connection,
                                                               const std::string& name) const = 0;
    // A missing id is an Infrastructure error.
    [[nodiscard]] virtual RepositoryResult<StoredQueue> rename(Connection& connection, std::int32_t id,
                                                               const std::string& name) const = 0;
    // A missing id is not an error; a queue that an event still uses is refused by the database.
    [[nodiscard]] virtual RepositoryStatus delete_(Connection& connection, std::int32_t id) const = 0;
};

}  // namespace quorvane::state
