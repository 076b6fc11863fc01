/*
 * Turns the text of one inbound frame into a tree, finds the variant that its envelope names, and
 * hands back views of the entries left for the body. parse_frame builds the tree, read_envelope
 * checks its tag, and read_inner_union, record_body and the scalar readers work on the values
 * below it. When parsing fails, message_before_trailing and envelope_fault_before look for a fault
 * that comes earlier than the syntax one. No state is shared between calls, but a Body points into
 * the tree it was read from, so that tree must outlive it.
 */
#include "server/messages/message_reader.hpp"

#include "kit/json/text_scan.hpp"

#include <algorithm>
#include <limits>

namespace quorvane::server {

std::string MessageReadError::text() const {
    if (!position) {
        return message;
    }
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

namespace detail {
namespace {

using json::offset_of;
using json::position_at;
using json::scan_string;
using json::skip_value;
using json::skip_whitespace;

// What a failed tag read says it expected, shared by the tree reads and the scan of broken text so
// that both word the fault alike.
constexpr std::string_view variant_identifier = "variant identifier";
// 127 levels of arrays and objects; the 128th fails with "recursion limit exceeded".
constexpr std::size_t depth_budget = 128;

// A linear search for an exact match. The index found ends up as Tagged::variant, so `variants`
// must stay in declaration order.
std::optional<std::size_t> index_of(const std::vector<std::string_view>& names, std::string_view name) {
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == name) {
            return index;
        }
    }
    return std::nullopt;
}

// The envelope's tag: a variant name only.
Read<std::size_t> read_outer_tag(const json::Value& value, const TaggedUnion& type) {
    const auto* name = value.if_string();
    if (name == nullptr) {
        return fail(json::invalid_type(value, variant_identifier));
    }
    const auto index = index_of(type.variants, *name);
    if (!index) {
        return fail(json::unknown_variant(*name, type.variants));
    }
    return *index;
}

// A nested union's tag: a variant name, or the variant's index in declaration order.
Read<std::size_t> read_inner_tag(const json::Value& value, const TaggedUnion& type) {
    if (value.is_integer()) {
        // A number with no unsigned 64-bit form, such as -1, fails as a wrong type, while one that
        // fits but is too large for the union fails as a wrong value: with two variants, 1 is
        // taken and 2 is refused.
        const auto index = value.to_uint64();
        if (!index) {
            return fail(json::invalid_type(value, variant_identifier));
        }
        if (*index >= type.variants.size()) {
            return fail(
                json::invalid_value(value, "variant index 0 <= i < " + std::to_string(type.variants.size())));
        }
        return static_cast<std::size_t>(*index);
    }
    return read_outer_tag(value, type);
}

// ---- Positions over the text ------------------------------------------------------------------

MessageReadError positioned(std::string message, json::Position position) {
    return MessageReadError{std::move(message), position};
}

// A tag fault is positioned after the tag's value; a bracket where a tag is expected is refused
// before it is read, so the position stands before the bracket.
std::optional<MessageReadError> tag_fault(const json::Value& tag, std::string_view text,
                                          std::size_t value_start, const TaggedUnion& envelope) {
    auto read = read_outer_tag(tag, envelope);
    if (read) {
        return std::nullopt;
    }
    const bool nested = tag.is_array() || tag.is_object();
    return positioned(std::move(read.error()), nested ? position_at(text, value_start) : tag.end);
}

// ---- The streaming order before a syntax fault ------------------------------------------------

// A fault of the tag value starting at `offset` that lies before the syntax fault at `limit`.
// `valid` tells whether the tag was read whole and named a variant.
std::optional<MessageReadError> tag_value_fault(std::string_view text, std::size_t offset, std::size_t limit,
                                                const TaggedUnion& envelope, bool& valid) {
    // The lambda applies the same name rule as the tree read; its empty answer means that the tag
    // is accepted.
    auto fault = json::tag_value_fault(
        text, offset, limit, variant_identifier,
        [&](const json::Value& tag) -> std::optional<std::string> {
            auto read = read_outer_tag(tag, envelope);
            if (read) return std::nullopt;
            return std::move(read.error());
        },
        valid);
    if (!fault) return std::nullopt;
    return positioned(std::move(fault->message), fault->position);
}

}  // namespace

// The object form goes on through the members after the tag is found, since the tree keeps
// repeated keys and a second tag must be reported. Faults surface in document order: a bad first
// tag is answered before a repeated one is noticed.
Read<Tagged> read_inner_union(const json::Value& value, const TaggedUnion& type) {
    if (const auto* object = value.if_object()) {
        const json::Member* tag_member = nullptr;
        std::size_t variant = 0;
        for (const json::Member& member : object->members) {
            if (member.key != type.tag_key) {
                continue;
            }
            if (tag_member != nullptr) {
                return fail(json::duplicate_field(type.tag_key));
            }
            auto tag = read_inner_tag(member.value, type);
            if (!tag) {
                return fail(std::move(tag.error()));
            }
            tag_member = &member;
            variant = *tag;
        }
        if (tag_member == nullptr) {
            return fail(json::missing_field(type.tag_key));
        }
        // The tag's address goes along so that read_fields can pass over that very member by
        // comparing pointers.
        return Tagged{variant, Body{object, tag_member, {}}};
    }
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            return fail(json::missing_field(type.tag_key));
        }
        auto tag = read_inner_tag(array->front(), type);
        if (!tag) {
            return fail(std::move(tag.error()));
        }
        // The tag is element 0 and the fields follow it: ["sendToPlugin", 5] leaves a span of one
        // element, the 5. A tag with nothing after it leaves an empty span.
        return Tagged{*tag, Body{nullptr, nullptr, std::span<const json::Value>(*array).subspan(1)}};
    }
    return fail(json::invalid_type(value, type.description));
}

// No tag is involved here, so `tag` stays null, and in the array form element 0 is already the
// first field.
Read<Body> record_body(const json::Value& value, std::string_view description) {
    if (const auto* object = value.if_object()) {
        return Body{object, nullptr, {}};
    }
    if (const auto* array = value.if_array()) {
        return Body{nullptr, nullptr, std::span<const json::Value>(*array)};
    }
    return fail(json::invalid_type(value, description));
}

std::string elements_in_sequence(std::size_t count) {
    return count == 1 ? std::string("1 element in sequence")
                      : std::to_string(count) + " elements in sequence";
}

Read<void> read_unit_body(const Body& body) {
    // Only the array form can fail: one stray element gives a length of 1 against "0 elements in
    // sequence".
    if (body.object == nullptr && !body.elements.empty()) {
        return fail(json::invalid_length(body.elements.size(), elements_in_sequence(0)));
    }
    return {};
}

Read<std::int32_t> read_i32(const json::Value& value) {
    constexpr std::string_view description = "i32";
    if (!value.is_integer()) {
        return fail(json::invalid_type(value, description));
    }
    // Integers beyond 64 bits give no number and those beyond 32 bits fail the range test; both
    // count as wrong values, not wrong types. So 2147483647 is read, and 2147483648 is refused
    // before the cast could turn it into another number.
    const auto number = value.to_int64();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return fail(json::invalid_value(value, description));
    }
    return static_cast<std::int32_t>(*number);
}

Result<json::Value, json::ReadError> parse_frame(std::string_view text) {
    json::ReadOptions options;
    options.depth_budget = depth_budget;
    // Repeated keys must survive parsing, because read_envelope and the field readers report them
    // as duplicates; a tree that dropped them would hide the fault.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    return json::parse(text, options);
}

// `text` must be the text that `tree` was parsed from, or begin with it, because the positions
// kept in the tree are turned back into offsets of `text`.
Result<Tagged, MessageReadError> read_envelope(const json::Value& tree, std::string_view text,
                                               const TaggedUnion& envelope) {
    if (const auto* object = tree.if_object()) {
        const json::Member* tag_member = nullptr;
        std::size_t variant = 0;
        for (const json::Member& member : object->members) {
            if (member.key != envelope.tag_key) {
                continue;
            }
            if (tag_member != nullptr) {
                // A second tag is refused right after its key, before its value is looked at.
                return fail(positioned(json::duplicate_field(envelope.tag_key), member.key_end));
            }
            // The value starts after the key, the colon and whitespace on either side of it.
            const std::size_t key_end = offset_of(text, member.key_end);
            const std::size_t value_start = skip_whitespace(text, skip_whitespace(text, key_end) + 1);
            if (auto fault = tag_fault(member.value, text, value_start, envelope)) {
                return fail(std::move(*fault));
            }
            tag_member = &member;
            // tag_fault applied the same read to the same value and found nothing, so there is an
            // index to take here.
            variant = *read_outer_tag(member.value, envelope);
        }
        if (tag_member == nullptr) {
            return fail(positioned(json::missing_field(envelope.tag_key), tree.end));
        }
        return Tagged{variant, Body{object, tag_member, {}}};
    }
    if (const auto* array = tree.if_array()) {
        if (array->empty()) {
            return fail(positioned(json::missing_field(envelope.tag_key), tree.end));
        }
        // Steps over leading whitespace, the bracket and the whitespace behind it: in ` [
        // "event"]` the bracket is at offset 1 and the tag starts at 3.
        const std::size_t first_start = skip_whitespace(text, skip_whitespace(text, 0) + 1);
        if (auto fault = tag_fault(array->front(), text, first_start, envelope)) {
            return fail(std::move(*fault));
        }
        const std::size_t variant = *read_outer_tag(array->front(), envelope);
        return Tagged{variant, Body{nullptr, nullptr, std::span<const json::Value>(*array).subspan(1)}};
    }
    return fail(positioned(json::invalid_type(tree, envelope.description), tree.end));
}

std::optional<json::Value> message_before_trailing(std::string_view text, const json::ReadError& error) {
    // The test is on the parser's exact wording. Were that to change, the answer would be empty
    // and the fields before the trailing text would no longer be read first.
    if (error.message != "trailing characters") {
        return std::nullopt;
    }
    const std::size_t limit = offset_of(text, error.position);
    // A limit of 0 would make the subtraction below wrap around.
    if (limit == std::string_view::npos || limit == 0) {
        return std::nullopt;
    }
    // The position counts the offending character, so the message ends before it.
    auto message = parse_frame(text.substr(0, limit - 1));
    if (!message) {
        return std::nullopt;
    }
    return std::move(*message);
}

// Walks the raw text member by member, as a failed parse leaves no tree. An empty answer lets the
// syntax fault stand. In {"type":"nope","event":} parsing stops at the last brace, but the unknown
// variant "nope" comes earlier and is answered instead.
std::optional<MessageReadError> envelope_fault_before(std::string_view text, const json::ReadError& error,
                                                      const TaggedUnion& envelope) {
    const std::size_t limit = offset_of(text, error.position);
    if (limit == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t index = skip_whitespace(text, 0);
    if (index >= text.size()) {
        return std::nullopt;
    }
    bool valid = false;
    if (text[index] == '[') {
        // In the array form the tag can only be the first element, so one look settles it.
        return tag_value_fault(text, skip_whitespace(text, index + 1), limit, envelope, valid);
    }
    if (text[index] != '{') {
        return std::nullopt;
    }
    bool seen_tag = false;
    ++index;
    for (;;) {
        index = skip_whitespace(text, index);
        if (index >= text.size() || text[index] != '"') {
            return std::nullopt;
        }
        const std::size_t key_end = scan_string(text, index);
        // A key that is unfinished or reaches past the limit leaves nothing further that comes
        // before the syntax fault.
        if (key_end == std::string_view::npos || key_end > limit) {
            return std::nullopt;
        }
        auto key = json::parse(text.substr(index, key_end - index));
        if (!key || !key->is_string()) {
            return std::nullopt;
        }
        const bool is_tag = *key->if_string() == envelope.tag_key;
        if (is_tag && seen_tag) {
            return positioned(json::duplicate_field(envelope.tag_key), position_at(text, key_end));
        }
        index = skip_whitespace(text, key_end);
        if (index >= text.size() || text[index] != ':') {
            return std::nullopt;
        }
        index = skip_whitespace(text, index + 1);
        if (is_tag) {
            if (auto fault = tag_value_fault(text, index, limit, envelope, valid)) {
                return fault;
            }
            // There is no tag fault but no usable tag either, so the walk ends and the syntax
            // fault is the one reported.
            if (!valid) {
                return std::nullopt;
            }
            seen_tag = true;
        }
        const std::size_t value_end = skip_value(text, index);
        // A value without an end, or with one past the limit, is where the syntax fault lies or
        // comes after it, so later members no longer matter.
        if (value_end == std::string_view::npos || value_end > limit) {
            return std::nullopt;
        }
        index = skip_whitespace(text, value_end);
        // Only a comma leads to another member; a closing brace ends the walk with nothing found.
        if (index >= text.size() || text[index] != ',') {
            return std::nullopt;
        }
        ++index;
    }
}

}  // namespace detail
}  // namespace quorvane::server
