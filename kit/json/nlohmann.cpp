/*
 * Converts between the strict Value tree and nlohmann::ordered_json, and writes an ordered_json as
 * compact text. Both conversions switch on the value's type and call themselves for the elements
 * of arrays and objects, building a new tree and leaving the source unchanged. The writer walks
 * containers directly and converts just the scalars and bytes to a Value, so text output does not
 * need a second copy of the whole tree. Member order is kept in both directions.
 */
#include "kit/json/nlohmann.hpp"

#include "kit/json/writer.hpp"

namespace quorvane::json {

nlohmann::ordered_json to_nlohmann(const Value& value) {
    switch (value.type()) {
        case Type::Null:
            return nullptr;
        case Type::Boolean:
            return *value.if_bool();
        case Type::Integer:
            return std::get<std::int64_t>(value.storage());
        case Type::Unsigned:
            return std::get<std::uint64_t>(value.storage());
        case Type::Float:
            return std::get<double>(value.storage());
        case Type::String:
            return *value.if_string();
        case Type::Array: {
            // Starts as an explicit array because a default-made ordered_json is null, and an
            // empty array would then come out as null instead of [].
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            for (const Value& element : *value.if_array()) {
                out.push_back(to_nlohmann(element));
            }
            return out;
        }
        case Type::Object: {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            // With members a=1, b=2, a=3 the result is a=3, b=2: the key keeps its first position
            // and takes the last value.
            for (const Member& member : value.if_object()->members) {
                // A repeated key replaces the earlier value in place.
                out[member.key] = to_nlohmann(member.value);
            }
            return out;
        }
    }
    return nullptr;
}

Value from_nlohmann(const nlohmann::ordered_json& value) {
    using Kind = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Kind::null:
        case Kind::discarded:
            // A discarded value, which nlohmann uses to mark a failed parse, has no counterpart in
            // the tree and becomes null.
            return Value(nullptr);
        case Kind::boolean:
            return Value(value.get<bool>());
        case Kind::number_integer:
            return Value(value.get<std::int64_t>());
        case Kind::number_unsigned:
            return Value(value.get<std::uint64_t>());
        case Kind::number_float:
            return Value(value.get<double>());
        case Kind::string:
            return Value(value.get_ref<const std::string&>());
        case Kind::array: {
            Array out;
            out.reserve(value.size());
            for (const auto& element : value) {
                out.push_back(from_nlohmann(element));
            }
            return Value(std::move(out));
        }
        case Kind::object: {
            Object out;
            out.members.reserve(value.size());
            for (const auto& [key, element] : value.items()) {
                out.add(key, from_nlohmann(element));
            }
            return Value(std::move(out));
        }
        case Kind::binary: {
            // JSON has no bytes: they travel as an array of small integers.
            Array out;
            // Bytes 1 and 255 become the array [1,255]. A binary subtype is not carried over, and
            // converting back gives an array, not binary.
            for (const std::uint8_t byte : value.get_binary()) {
                out.push_back(Value(static_cast<std::uint64_t>(byte)));
            }
            return Value(std::move(out));
        }
    }
    return Value(nullptr);
}

namespace {

// Appends to `out` without clearing it, which lets the nested calls build one text in a single
// string.
void append_nlohmann(std::string& out, const nlohmann::ordered_json& value) {
    using Kind = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                // The comma goes before an element, not after it, so no trailing comma has to be
                // removed and an empty array is written as [].
                if (!first) {
                    out += ',';
                }
                first = false;
                append_nlohmann(out, element);
            }
            out += ']';
            return;
        }
        case Kind::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                // Keys go through the same string writer as the tree's text, so their quotes and
                // control characters are escaped too.
                append_string(out, key);
                out += ':';
                append_nlohmann(out, element);
            }
            out += '}';
            return;
        }
        // Binary lands here as well and is written as an array of numbers.
        default:
            // Scalars (and bytes) take the tree's path, which owns the escapes and the number text.
            append(out, from_nlohmann(value));
            return;
    }
}

}  // namespace

std::string write(const nlohmann::ordered_json& value) {
    std::string out;
    append_nlohmann(out, value);
    return out;
}

}  // namespace quorvane::json
