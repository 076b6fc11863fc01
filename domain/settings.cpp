/*
 * Converts settings, persistent state and development links between JSON and their structs.
 * Readers return a value or an error text, and the first failure ends the read. The read_stored
 * functions wrap them and turn an absent or unreadable value into defaults or an empty list, so
 * their callers see no error. Settings have two object forms: the stored one uses the key
 * connection_policy and lets some fields be missing, while the DTO uses connectionPolicy and
 * requires all three. For output, to_stored_value builds a JSON value and append_json adds text to
 * the caller's string.
 */
#include "domain/settings.hpp"

#include <array>
#include <limits>

#include "kit/json/decode.hpp"
#include "kit/json/object_writer.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::domain {
namespace {

template <typename T>
using Read = Result<T, std::string>;

// The position of a name is the numeric value of its ConnectionPolicy enumerator, because the
// conversions below cast between the two. Reordering either side alone would change what stored
// names mean.
const std::vector<std::string_view>& policy_names() {
    static const std::vector<std::string_view> names{"AllowAll", "AskFirst", "BlockAll"};
    return names;
}

// The members with these names, each found at most once; a repeated one fails. Others are
// ignored.
template <std::size_t N>
Read<std::array<const json::Value*, N>> find_members(const json::Object& object,
                                                     const std::array<std::string_view, N>& names) {
    // A null entry means the name was absent. The other entries point into the given object, which
    // must outlive the result.
    std::array<const json::Value*, N> found{};
    for (const json::Member& member : object.members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != names[index]) {
                continue;
            }
            // A filled slot means the name came before, so a second "port" fails instead of
            // silently winning. This only works if the parser kept both members, which parse_text
            // asks for.
            if (found[index] != nullptr) {
                return fail(json::duplicate_field(names[index]));
            }
            found[index] = &member.value;
        }
    }
    return found;
}

// The fields of a record given as an object (by name; a missing one is null here) or as an
// array with exactly one element per field.
template <std::size_t N>
Read<std::array<const json::Value*, N>> find_fields(const json::Value& value, std::string_view record,
                                                    const std::array<std::string_view, N>& names) {
    const std::string description = "struct " + std::string(record);
    if (const auto* array = value.if_array()) {
        // Array elements carry no names, so position stands for the field and the length must
        // match exactly. On success no entry is null, unlike the object form.
        if (array->size() != N) {
            // The wording depends on the direction: for PersistentState, 2 elements report "struct
            // PersistentState with 3 elements", and 4 report "3 elements in sequence".
            const std::string expected = array->size() < N
                                             ? description + " with " + std::to_string(N) + " elements"
                                             : std::to_string(N) + " elements in sequence";
            return fail(json::invalid_length(array->size(), expected));
        }
        std::array<const json::Value*, N> found{};
        for (std::size_t index = 0; index < N; ++index) {
            found[index] = &(*array)[index];
        }
        return found;
    }
    if (const auto* object = value.if_object()) {
        return find_members<N>(*object, names);
    }
    return fail(json::invalid_type(value, description));
}

Read<bool> read_bool(const json::Value& value) {
    const auto* flag = value.if_bool();
    if (flag == nullptr) {
        return fail(json::invalid_type(value, "a boolean"));
    }
    return *flag;
}

Read<std::uint16_t> read_port(const json::Value& value) {
    // Kind is tested before range, so the two failures read differently: the string "80" is an
    // invalid type, while 70000 is an integer above 65535 and so an invalid value.
    if (!value.is_integer()) {
        return fail(json::invalid_type(value, "u16"));
    }
    const auto number = value.to_uint64();
    if (!number || *number > std::numeric_limits<std::uint16_t>::max()) {
        return fail(json::invalid_value(value, "u16"));
    }
    return static_cast<std::uint16_t>(*number);
}

Read<std::optional<std::int32_t>> read_optional_id(const json::Value& value) {
    // An explicit null is valid and means no id.
    if (value.is_null()) {
        return std::optional<std::int32_t>();
    }
    if (!value.is_integer()) {
        return fail(json::invalid_type(value, "i32"));
    }
    const auto number = value.to_int64();
    // The range is checked on the 64-bit number, before the cast. Without it 2147483648 would wrap
    // to a negative id.
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return fail(json::invalid_value(value, "i32"));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(*number));
}

using json::read_string;

// Reads JSON text whose members may repeat, so that the record reader reports the repetition.
Read<json::Value> parse_text(std::string_view text) {
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto parsed = json::parse(text, options);
    if (!parsed) {
        return fail(parsed.error().text());
    }
    return std::move(*parsed);
}

// Accepts an object or a positional array in the order tray, port, policy. Only tray is required;
// fields not given keep what a default Settings holds, so [true] and {"tray": true} read the same.
Read<Settings> read_settings_record(const json::Value& value) {
    Settings settings;
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(json::invalid_length(0, "struct Settings with 3 elements"));
        }
        // Checked before any element is read, so an overlong array reports its length even when an
        // element is bad too. The check also bounds the indexing below.
        if (array->size() > 3) {
            return fail(json::invalid_length(array->size(), "fewer elements in array"));
        }
        auto tray = read_bool((*array)[0]);
        if (!tray) {
            return fail(std::move(tray.error()));
        }
        settings.tray = *tray;
        if (array->size() > 1) {
            auto port = read_port((*array)[1]);
            if (!port) {
                return fail(std::move(port.error()));
            }
            settings.port = *port;
        }
        if (array->size() > 2) {
            auto policy = read_connection_policy((*array)[2]);
            if (!policy) {
                return fail(std::move(policy.error()));
            }
            settings.connection_policy = *policy;
        }
        return settings;
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json::invalid_type(value, "struct Settings"));
    }
    // Runs over the whole object first, so a repeated key is reported ahead of a bad value or a
    // missing tray.
    auto members = find_members<3>(*object, {"tray", "port", "connection_policy"});
    if (!members) {
        return fail(std::move(members.error()));
    }
    const auto [tray_value, port_value, policy_value] = *members;
    if (tray_value == nullptr) {
        return fail(json::missing_field("tray"));
    }
    auto tray = read_bool(*tray_value);
    if (!tray) {
        return fail(std::move(tray.error()));
    }
    settings.tray = *tray;
    // Only an absent key keeps the default. A null written for port counts as given and fails in
    // read_port.
    if (port_value != nullptr) {
        auto port = read_port(*port_value);
        if (!port) {
            return fail(std::move(port.error()));
        }
        settings.port = *port;
    }
    if (policy_value != nullptr) {
        auto policy = read_connection_policy(*policy_value);
        if (!policy) {
            return fail(std::move(policy.error()));
        }
        settings.connection_policy = *policy;
    }
    return settings;
}

// An empty id becomes JSON null rather than a dropped key, and read_optional_id turns it back into
// an empty one.
json::Value optional_id_value(const std::optional<std::int32_t>& id) {
    return id ? json::Value(static_cast<std::int64_t>(*id)) : json::Value(nullptr);
}

}  // namespace

// ---- Connection policy ------------------------------------------------------------------------

std::string_view connection_policy_name(ConnectionPolicy policy) {
    // There is no range check here: the policy must be one of the named enumerators.
    return policy_names()[static_cast<std::size_t>(policy)];
}

// The match is exact, including case: "AskFirst" is found at index 1 and becomes the enumerator
// with value 1, while "askfirst" is an unknown variant.
Result<ConnectionPolicy, std::string> connection_policy_from_name(std::string_view text) {
    for (std::size_t index = 0; index < policy_names().size(); ++index) {
        if (policy_names()[index] == text) {
            return static_cast<ConnectionPolicy>(index);
        }
    }
    return fail(json::unknown_variant(text, policy_names()));
}

// A policy may be written as "AskFirst" or as {"AskFirst": null}. In the second form the name is
// checked before the value, so an unknown name is what gets reported when both are wrong.
Result<ConnectionPolicy, std::string> read_connection_policy(const json::Value& value) {
    if (const auto* text = value.if_string()) {
        return connection_policy_from_name(*text);
    }
    if (const auto* object = value.if_object()) {
        // Exactly one member is allowed, which also ensures that front() below has something to
        // return.
        if (object->size() != 1) {
            return fail(json::invalid_value(value, "map with a single key"));
        }
        const json::Member& member = object->members.front();
        auto policy = connection_policy_from_name(member.key);
        if (!policy) {
            return policy;
        }
        if (!member.value.is_null()) {
            return fail(json::invalid_type(member.value, "unit"));
        }
        return policy;
    }
    return fail(json::invalid_type(value, "string or map"));
}

// ---- Settings ---------------------------------------------------------------------------------

Result<Settings, std::string> read_settings(const json::Value& value) {
    // Settings may arrive as a string that itself holds JSON text. Just one level is unwrapped: if
    // the parsed text is again a string, the record reader rejects it as neither array nor object.
    if (const auto* text = value.if_string()) {
        auto parsed = parse_text(*text);
        if (!parsed) {
            return fail(std::move(parsed.error()));
        }
        return read_settings_record(*parsed);
    }
    return read_settings_record(value);
}

// The fallback covers the whole record, not single fields. With {"tray": true, "port": 70000} the
// bad port fails the read, and the given tray value is dropped along with it.
Settings read_stored_settings(const json::Value* stored) {
    if (stored == nullptr) {
        return Settings{};
    }
    auto settings = read_settings(*stored);
    return settings ? *settings : Settings{};
}

// These keys must stay equal to the ones read_settings_record looks up. It ignores unknown keys,
// so a renamed port would come back as the default without any error.
json::Value to_stored_value(const Settings& settings) {
    json::Object object;
    object.add("tray", settings.tray);
    object.add("port", static_cast<std::uint64_t>(settings.port));
    object.add("connection_policy", connection_policy_name(settings.connection_policy));
    return object;
}

SettingsDto SettingsDto::from_settings(const Settings& settings) {
    return SettingsDto{settings.tray, settings.port, settings.connection_policy};
}

Settings SettingsDto::to_settings() const {
    return Settings{tray, port, connection_policy};
}

// Stricter than read_settings: all three fields are required in both the object and the array
// form, and a string holding JSON text is not unwrapped.
Result<SettingsDto, std::string> read_settings_dto(const json::Value& value) {
    constexpr std::size_t field_count = 3;
    constexpr std::array<std::string_view, field_count> names{"tray", "port", "connectionPolicy"};
    SettingsDto dto{};
    // The index is a position in names. The value goes straight into dto; the returned true only
    // marks success.
    const auto read_field = [&dto](std::size_t index, const json::Value& field) -> Read<bool> {
        switch (index) {
            case 0: {
                auto tray = read_bool(field);
                if (!tray) return fail(std::move(tray.error()));
                dto.tray = *tray;
                break;
            }
            case 1: {
                auto port = read_port(field);
                if (!port) return fail(std::move(port.error()));
                dto.port = *port;
                break;
            }
            default: {
                auto policy = read_connection_policy(field);
                if (!policy) return fail(std::move(policy.error()));
                dto.connection_policy = *policy;
                break;
            }
        }
        return true;
    };
    if (const auto* array = value.if_array()) {
        // Values in field order; a short array fails at its end, a long one after the last field.
        for (std::size_t index = 0; index < field_count; ++index) {
            if (index >= array->size()) {
                return fail(json::invalid_length(array->size(), "struct SettingsDto with 3 elements"));
            }
            if (auto read = read_field(index, (*array)[index]); !read) return fail(std::move(read.error()));
        }
        if (array->size() > field_count) {
            return fail(json::invalid_length(array->size(), "fewer elements in array"));
        }
        return dto;
    }
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail(json::invalid_type(value, "struct SettingsDto"));
    }
    auto found = find_members<field_count>(*object, names);
    if (!found) {
        return fail(std::move(found.error()));
    }
    // Values by ascending key, so a bad value is reported before a missing key.
    constexpr std::array<std::size_t, field_count> key_order{2, 1, 0};  // connectionPolicy, port, tray
    // With {"connectionPolicy": "Nope"} the unknown policy is reported here, although tray and
    // port are missing as well. Absent keys are skipped and left to the next loop.
    for (const std::size_t index : key_order) {
        if ((*found)[index] == nullptr) continue;
        if (auto read = read_field(index, *(*found)[index]); !read) return fail(std::move(read.error()));
    }
    // Missing keys are reported in field order, so an empty object names tray. Reaching the end
    // means each field of dto was read.
    for (std::size_t index = 0; index < field_count; ++index) {
        if ((*found)[index] == nullptr) {
            return fail(json::missing_field(names[index]));
        }
    }
    return dto;
}

// Writes the camel-case keys that read_settings_dto expects, not those of the stored form.
void append_json(std::string& out, const SettingsDto& settings) {
    json::ObjectWriter writer(out);
    writer.boolean("tray", settings.tray);
    writer.integer("port", settings.port);
    writer.text("connectionPolicy", connection_policy_name(settings.connection_policy));
}

std::string to_json(const SettingsDto& settings) {
    std::string out;
    append_json(out, settings);
    return out;
}

// ---- Persistent state -------------------------------------------------------------------------

Result<PersistentState, std::string> read_persistent_state(const json::Value& value) {
    // The array form needs exactly three elements, but in the object form keys may be left out.
    auto found = find_fields<3>(value, "PersistentState", {"client_id", "profile_id", "board_id"});
    if (!found) {
        return fail(std::move(found.error()));
    }
    std::array<std::optional<std::int32_t>, 3> ids;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        // A missing key ends up as an empty id, just as an explicit null does, so {} is a valid
        // state with no ids.
        if ((*found)[index] == nullptr) {
            continue;
        }
        auto id = read_optional_id(*(*found)[index]);
        if (!id) {
            return fail(std::move(id.error()));
        }
        ids[index] = *id;
    }
    // Positions follow the name list given to find_fields: 0 is the client, 1 the profile, 2 the
    // board. Reordering the names there would swap ids here without a type error.
    return PersistentState{ids[0], ids[1], ids[2]};
}

// All or nothing: one bad id discards the other two as well.
PersistentState read_stored_persistent_state(const json::Value* stored) {
    if (stored == nullptr) {
        return PersistentState{};
    }
    auto state = read_persistent_state(*stored);
    return state ? *state : PersistentState{};
}

json::Value to_stored_value(const PersistentState& state) {
    json::Object object;
    object.add("client_id", optional_id_value(state.client_id));
    object.add("profile_id", optional_id_value(state.profile_id));
    object.add("board_id", optional_id_value(state.board_id));
    return object;
}

void append_json(std::string& out, const PersistentState& state) {
    json::ObjectWriter writer(out);
    writer.optional_integer("client_id", state.client_id);
    writer.optional_integer("profile_id", state.profile_id);
    writer.optional_integer("board_id", state.board_id);
}

std::string to_json(const PersistentState& state) {
    std::string out;
    append_json(out, state);
    return out;
}

// ---- Development links ------------------------------------------------------------------------

Result<DevelopmentLink, std::string> read_development_link(const json::Value& value) {
    constexpr std::array<std::string_view, 3> names{"packageId", "sourcePath", "builtPath"};
    auto found = find_fields<3>(value, "DevelopmentLink", names);
    if (!found) {
        return fail(std::move(found.error()));
    }
    std::array<std::string, 3> texts;
    // Presence and type are checked field by field, so {"packageId": 5} reports the wrong type of
    // packageId before the missing sourcePath.
    for (std::size_t index = 0; index < names.size(); ++index) {
        if ((*found)[index] == nullptr) {
            return fail(json::missing_field(names[index]));
        }
        auto text = read_string(*(*found)[index]);
        if (!text) {
            return fail(std::move(text.error()));
        }
        texts[index] = std::move(*text);
    }
    return DevelopmentLink{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

std::vector<DevelopmentLink> read_stored_development_links(const json::Value* stored) {
    if (stored == nullptr || !stored->is_array()) {
        return {};
    }
    std::vector<DevelopmentLink> links;
    for (const json::Value& element : *stored->if_array()) {
        auto link = read_development_link(element);
        // One unreadable element empties the whole result: two good links around a bad one give no
        // links, not two.
        if (!link) {
            return {};
        }
        links.push_back(std::move(*link));
    }
    return links;
}

json::Value to_stored_value(const DevelopmentLink& link) {
    json::Object object;
    object.add("packageId", link.package_id);
    object.add("sourcePath", link.source_path);
    object.add("builtPath", link.built_path);
    return object;
}

// Keeps the order of the links. An empty list becomes an empty array, which reads back as an empty
// list.
json::Value to_stored_value(const std::vector<DevelopmentLink>& links) {
    json::Array array;
    array.reserve(links.size());
    for (const DevelopmentLink& link : links) {
        array.push_back(to_stored_value(link));
    }
    return array;
}

// Uses the same keys as the stored form, so read_development_link can read either once parsed.
void append_json(std::string& out, const DevelopmentLink& link) {
    json::ObjectWriter writer(out);
    writer.text("packageId", link.package_id);
    writer.text("sourcePath", link.source_path);
    writer.text("builtPath", link.built_path);
}

std::string to_json(const DevelopmentLink& link) {
    std::string out;
    append_json(out, link);
    return out;
}

}  // namespace quorvane::domain
