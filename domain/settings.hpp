#pragma once

// The user's settings, the editor's persistent selection and the development links: the records,
// their stored JSON forms (the desktop shell's settings store keeps them under "settings",
// "state" and "developmentLinks") and the editor's form of the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::domain {

// How the server treats a client it does not know yet.
enum class ConnectionPolicy : std::uint8_t { AllowAll, AskFirst, BlockAll };

// "AllowAll", "AskFirst" or "BlockAll".
[[nodiscard]] std::string_view connection_policy_name(ConnectionPolicy policy);
// The exact name; anything else fails with
// "unknown variant `<name>`, expected one of `AllowAll`, `AskFirst`, `BlockAll`".
[[nodiscard]] Result<ConnectionPolicy, std::string> connection_policy_from_name(std::string_view name);
// The name as a JSON string, or an object whose only member is named so and is null.
[[nodiscard]] Result<ConnectionPolicy, std::string> read_connection_policy(const json::Value& value);

inline constexpr std::uint16_t default_port = 8723;

struct Settings {
    bool tray = false;  // closing the main window hides it to the tray
    std::uint16_t port = default_port;
    ConnectionPolicy connection_policy = ConnectionPolicy::AllowAll;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The stored record: an object ("tray" required; "port" defaults to 8723, "connection_policy" to
// AllowAll) or the array [tray, port?, policy?]; a JSON string is read as the JSON text it holds.
// Unknown members are ignored; a repeated member fails.
[[nodiscard]] Result<Settings, std::string> read_settings(const json::Value& value);
// What the store's get yields: no value, or one that does not read, gives the defaults.
[[nodiscard]] Settings read_stored_settings(const json::Value* stored);
// The stored object {"tray":..,"port":..,"connection_policy":"<name>"}.
[[nodiscard]] json::Value to_stored_value(const Settings& settings);

// The settings as the editor exchanges them.
struct SettingsDto {
    bool tray = false;
    std::uint16_t port = default_port;
    ConnectionPolicy connection_policy = ConnectionPolicy::AllowAll;

    [[nodiscard]] static SettingsDto from_settings(const Settings& settings);
    [[nodiscard]] Settings to_settings() const;

    friend bool operator==(const SettingsDto&, const SettingsDto&) = default;
};

// The editor's argument: an object with "tray", "port" and "connectionPolicy", all required, or
// the array of exactly those three.
[[nodiscard]] Result<SettingsDto, std::string> read_settings_dto(const json::Value& value);
// {"tray":false,"port":8723,"connectionPolicy":"AllowAll"}
void append_json(std::string& out, const SettingsDto& settings);
[[nodiscard]] std::string to_json(const SettingsDto& settings);

// The editor's current client, profile and board.
struct PersistentState {
    std::optional<std::int32_t> client_id;
    std::optional<std::int32_t> profile_id;
    std::optional<std::int32_t> board_id;

    friend bool operator==(const PersistentState&, const PersistentState&) = default;
};

// An object with "client_id", "profile_id", "board_id" (each a 32-bit integer, null or missing),
// or the array of exactly three.
[[nodiscard]] Result<PersistentState, std::string> read_persistent_state(const json::Value& value);
// No value, or one that does not read, gives three absent ids.
[[nodiscard]] PersistentState read_stored_persistent_state(const json::Value* stored);
// {"client_id":..,"profile_id":..,"board_id":..} with null for an absent id.
[[nodiscard]] json::Value to_stored_value(const PersistentState& state);
void append_json(std::string& out, const PersistentState& state);
[[nodiscard]] std::string to_json(const PersistentState& state);

// A plugin package linked from a development folder.
struct DevelopmentLink {
    std::string package_id;
    std::string source_path;
    std::string built_path;

    friend bool operator==(const DevelopmentLink&, const DevelopmentLink&) = default;
};

// An object with "packageId", "sourcePath", "builtPath" (all required strings), or the array of
// those three.
[[nodiscard]] Result<DevelopmentLink, std::string> read_development_link(const json::Value& value);
// The stored list: not an array, or any element that does not read, gives the empty list.
[[nodiscard]] std::vector<DevelopmentLink> read_stored_development_links(const json::Value* stored);
[[nodiscard]] json::Value to_stored_value(const DevelopmentLink& link);
[[nodiscard]] json::Value to_stored_value(const std::vector<DevelopmentLink>& links);
// {"packageId":..,"sourcePath":..,"builtPath":..}
void append_json(std::string& out, const DevelopmentLink& link);
[[nodiscard]] std::string to_json(const DevelopmentLink& link);

}  // namespace quorvane::domain
