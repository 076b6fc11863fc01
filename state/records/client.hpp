#pragma once

// The stored records of the tables client, plugin and queue.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::state {

// One client row: a remote surface with the profile and board it shows.
struct StoredClient {
    std::int32_t id = 0;
    std::string uuid;
    std::string name;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;

    friend bool operator==(const StoredClient&, const StoredClient&) = default;
};

struct NewClient {
    std::string uuid;
    std::string name;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;

    friend bool operator==(const NewClient&, const NewClient&) = default;
};

// The changed columns of one client row; an absent member leaves its column as it is.
struct ClientUpdate {
    std::int32_t id = 0;
    std::optional<std::string> uuid;
    std::optional<std::string> name;
    std::optional<std::int32_t> profile_id;
    std::optional<std::int32_t> board_id;

    friend bool operator==(const ClientUpdate&, const ClientUpdate&) = default;
};

// One plugin row: a plugin's settings under its unique name, passed through unparsed.
struct StoredPluginSettings {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::string> settings;

    friend bool operator==(const StoredPluginSettings&, const StoredPluginSettings&) = default;
};

// One queue row; names are unique without regard to ASCII case.
struct StoredQueue {
    std::int32_t id = 0;
    std::string name;

    friend bool operator==(const StoredQueue&, const StoredQueue&) = default;
};

}  // namespace quorvane::state
