/*
 * Supplies the failure texts and the plain value readers that the record templates call. The text
 * builders phrase what was expected and leave the wording of the full message to the JSON
 * decoder's helpers. The readers pass a decoded value or its error through `store`, so a field is
 * written just when its value was good.
 */
#include "desktop/commands/record_args.hpp"

#include "desktop/commands/command_args.hpp"
#include "kit/json/decode.hpp"

namespace quorvane::desktop::record_args {

std::string not_a_record(const json::Value& value, std::string_view name) {
    return json::invalid_type(value, "struct " + std::string(name));
}

// The expected part agrees in number: three fields give "struct SetItemDto with 3 elements", one
// field gives "... with 1 element".
std::string too_short(std::size_t length, std::string_view name, std::size_t fields) {
    return json::invalid_length(length, "struct " + std::string(name) + " with " + std::to_string(fields) +
                                            (fields == 1 ? " element" : " elements"));
}

std::string too_long(std::size_t length) {
    return json::invalid_length(length, "fewer elements in array");
}

std::string missing(std::string_view key) {
    return json::missing_field(key);
}

std::string repeated(std::string_view key) {
    return json::duplicate_field(key);
}

std::string not_a_sequence(const json::Value& value) {
    return json::invalid_type(value, "a sequence");
}

namespace {

// Takes the result as an rvalue so that text is moved and not copied. On failure `out` keeps what
// it had.
template <typename T>
Status store(Read<T>&& read, T& out) {
    if (!read) return fail(std::move(read.error()));
    out = std::move(*read);
    return {};
}

}  // namespace

Status read_into(const json::Value& value, std::int32_t& out) {
    return store(read_i32(value), out);
}

Status read_into(const json::Value& value, std::string& out) {
    return store(json::read_string(value), out);
}

Status read_into(const json::Value& value, bool& out) {
    return store(read_bool(value), out);
}

Status read_into(const json::Value& value, std::optional<std::int32_t>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // Read into a local first, so a bad value leaves `out` as it was; null has already cleared it
    // above.
    std::int32_t number = 0;
    if (auto read = read_into(value, number); !read) return read;
    out = number;
    return {};
}

Status read_into(const json::Value& value, std::optional<std::string>& out) {
    return store(json::read_optional_string(value), out);
}

}  // namespace quorvane::desktop::record_args
