/*
 * Fetches one argument by key and converts it, with each failure phrased as the text the call is
 * rejected with. Typed getters go through required, which builds on lookup, then hand the value to
 * a reader and wrap the reader's message with the key and command. optional_integer calls lookup
 * itself, because it must tell an absent key from a failure.
 */
#include "desktop/commands/command_args.hpp"

#include <limits>

#include "kit/json/decode.hpp"

namespace quorvane::desktop {

// A wrong type and a wrong size get different texts: "5" is an invalid type, 2147483648 an invalid
// value. An integer that to_int64 cannot give is also an invalid value.
Result<std::int32_t, std::string> read_i32(const json::Value& value) {
    if (!value.is_integer()) return fail(json::invalid_type(value, "i32"));
    const auto number = value.to_int64();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return fail(json::invalid_value(value, "i32"));
    }
    return static_cast<std::int32_t>(*number);
}

Result<std::uint16_t, std::string> read_u16(const json::Value& value) {
    if (!value.is_integer()) return fail(json::invalid_type(value, "u16"));
    const auto number = value.to_int64();
    // The range is checked before the cast, which would otherwise wrap 70000 to 4464 without a
    // sign of it.
    if (!number || *number < 0 || *number > std::numeric_limits<std::uint16_t>::max()) {
        return fail(json::invalid_value(value, "u16"));
    }
    return static_cast<std::uint16_t>(*number);
}

Result<bool, std::string> read_bool(const json::Value& value) {
    if (const bool* flag = value.if_bool()) return *flag;
    return fail(json::invalid_type(value, "a boolean"));
}

// Has three outcomes: a failure for a raw payload, a successful nullptr when the key is absent or
// args is no object, or a pointer into args_, usable only while the call's args live.
Result<const json::Value*, std::string> CommandArgs::lookup(std::string_view key) const {
    if (raw_payload_) {
        return fail("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
    }
    const json::Object* object = args_.if_object();
    return object == nullptr ? nullptr : object->find(key);
}

Result<const json::Value*, std::string> CommandArgs::required(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return value;
    // Only absence is caught here. A JSON null has a non-null pointer and passes, leaving the
    // typed reader to refuse it.
    if (*value == nullptr) {
        return fail("command " + std::string(command_) + " missing required key " + std::string(key));
    }
    return value;
}

// Used for reader messages only; the texts of lookup and required already name the command and
// key.
std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + std::string(message);
}

Result<std::int32_t, std::string> CommandArgs::integer(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    auto number = read_i32(**value);
    if (!number) return fail(invalid(key, number.error()));
    return *number;
}

Result<std::int32_t, std::string> CommandArgs::cell_index(std::string_view key) const {
    auto index = integer(key);
    // A failed integer is returned unchanged; 0 passes and -1 is rejected.
    if (index && *index < 0) return fail(invalid(key, negative_cell_text(*index)));
    return index;
}

std::string negative_cell_text(std::int32_t index) {
    return "invalid value: integer `" + std::to_string(index) + "`, expected a row or column of 0 or more";
}

Result<std::optional<std::int32_t>, std::string> CommandArgs::optional_integer(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return fail(std::move(value.error()));
    // The nullptr test must come first, since an absent key leaves nothing to ask is_null of.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::int32_t>{};
    auto number = read_i32(**value);
    if (!number) return fail(invalid(key, number.error()));
    return std::optional<std::int32_t>{*number};
}

// Port 0 is accepted here; a caller that cannot use it has to check for itself.
Result<std::uint16_t, std::string> CommandArgs::port(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    auto number = read_u16(**value);
    if (!number) return fail(invalid(key, number.error()));
    return *number;
}

Result<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    auto read = json::read_string(**value);
    if (!read) return fail(invalid(key, read.error()));
    return std::move(*read);
}

Result<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    auto flag = read_bool(**value);
    if (!flag) return fail(invalid(key, flag.error()));
    return *flag;
}

// A JSON null counts as a value and is returned, while an absent key fails. The result is a copy,
// independent of args_.
Result<json::Value, std::string> CommandArgs::any(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(std::move(value.error()));
    return **value;
}

}  // namespace quorvane::desktop
