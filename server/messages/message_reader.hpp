#pragma once

// The reading rules that every inbound message shares; used by the three message readers only.
//
// A frame is first read whole into the strict tree (repeated keys kept), so a syntax fault
// anywhere comes first. The envelope's tag is then checked with the positions that the tree
// remembers, and everything below it is read from the tree without positions. One refinement keeps
// the order of a reader that streams the text: a fault of the envelope's tag that lies before a
// syntax fault is reported instead of that later syntax fault, and the fields of a whole message
// are read before any trailing characters are reported.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"
#include "server/messages/message_read_error.hpp"

namespace quorvane::server::detail {

// A field fault: the text alone, never a position.
template <typename T>
using Read = Result<T, std::string>;

// How the readers see one tagged union.
struct TaggedUnion {
    std::string_view tag_key;                // "type" for the envelopes, "event" inside them
    std::vector<std::string_view> variants;  // the tag values in declaration order
    std::string description;                 // "internally tagged enum ClientEvent"
};

// The entries that a record or variant body is read from: the members of an object (passing
// over the tag's own member), or the elements of an array (after the tag, for a variant).
struct Body {
    const json::Object* object = nullptr;  // null for the array form
    const json::Member* tag = nullptr;     // the member that held the tag, if any
    std::span<const json::Value> elements;
};

// A union whose variant is known, with the entries left for its body.
struct Tagged {
    std::size_t variant = 0;
    Body body;
};

// The union held by a nested value: an object or an array whose tag is a variant name or a
// variant index.
[[nodiscard]] Read<Tagged> read_inner_union(const json::Value& value, const TaggedUnion& type);

// A record given as an object or as an array of its fields in declaration order; any other
// value fails with `description` ("struct SetBoardIdPayload").
[[nodiscard]] Read<Body> record_body(const json::Value& value, std::string_view description);

enum class UnknownFields { Skip, Reject };

// "1 element in sequence", "2 elements in sequence": what a body of `count` fields takes.
[[nodiscard]] std::string elements_in_sequence(std::size_t count);

// Reads the fields named in `names` by `read_field(index, value)`. Object members go in document
// order: a name given twice fails, other names are passed over or rejected. Array elements go in
// declaration order: too few fail with `short_description` ("struct variant X::Y with 2
// elements"), too many with the count that the body takes. Answers which fields were seen; the
// caller decides which absent ones are missing.
template <std::size_t N, typename ReadField>
Read<std::array<bool, N>> read_fields(const Body& body, const std::array<std::string_view, N>& names,
                                      UnknownFields unknown, std::string_view short_description,
                                      ReadField&& read_field) {
    std::array<bool, N> seen{};
    if (body.object == nullptr) {
        const std::size_t count = body.elements.size();
        for (std::size_t index = 0; index < N; ++index) {
            if (index >= count) {
                return fail(json::invalid_length(count, short_description));
            }
            if (Read<void> read = read_field(index, body.elements[index]); !read) {
                return fail(std::move(read.error()));
            }
            seen[index] = true;
        }
        if (count > N) {
            return fail(json::invalid_length(count, elements_in_sequence(N)));
        }
        return seen;
    }
    for (const json::Member& member : body.object->members) {
        if (&member == body.tag) {
            continue;
        }
        std::size_t index = 0;
        while (index < N && names[index] != member.key) {
            ++index;
        }
        if (index == N) {
            if (unknown == UnknownFields::Reject) {
                return fail(json::unknown_field(member.key,
                                                std::vector<std::string_view>(names.begin(), names.end())));
            }
            continue;
        }
        if (seen[index]) {
            return fail(json::duplicate_field(names[index]));
        }
        seen[index] = true;
        if (Read<void> read = read_field(index, member.value); !read) {
            return fail(std::move(read.error()));
        }
    }
    return seen;
}

// The body of a field-less variant: an object's other members are all passed over; in the array
// form nothing may follow the tag.
[[nodiscard]] Read<void> read_unit_body(const Body& body);

// A JSON integer from -2147483648 to 2147483647; described as "i32" in failures.
[[nodiscard]] Read<std::int32_t> read_i32(const json::Value& value);
using json::read_optional_string;
using json::read_string;

// Moves a read value into its place.
template <typename T, typename Target>
Read<void> assign(Target& target, Read<T> read) {
    if (!read) {
        return fail(std::move(read.error()));
    }
    target = std::move(*read);
    return {};
}

// ---- The text of a whole frame ----------------------------------------------------------------

// The whole text as a tree (repeated keys kept, 127 levels at most).
[[nodiscard]] Result<json::Value, json::ReadError> parse_frame(std::string_view text);

// The envelope's form and tag, with positions into `text`.
[[nodiscard]] Result<Tagged, MessageReadError> read_envelope(const json::Value& tree, std::string_view text,
                                                             const TaggedUnion& envelope);

// When `error` is "trailing characters", the tree of the message before them.
[[nodiscard]] std::optional<json::Value> message_before_trailing(std::string_view text,
                                                                 const json::ReadError& error);

// A fault of the envelope's tag that a streaming reader meets before the syntax fault `error`.
[[nodiscard]] std::optional<MessageReadError> envelope_fault_before(std::string_view text,
                                                                    const json::ReadError& error,
                                                                    const TaggedUnion& envelope);

// Reads one frame: `read_body(variant, body)` reads the envelope's chosen variant.
template <typename T, typename ReadBody>
Result<T, MessageReadError> read_message(std::string_view text, const TaggedUnion& envelope,
                                         ReadBody&& read_body) {
    const auto read_tree = [&](const json::Value& tree) -> Result<T, MessageReadError> {
        auto tagged = read_envelope(tree, text, envelope);
        if (!tagged) {
            return fail(std::move(tagged.error()));
        }
        Read<T> message = read_body(tagged->variant, tagged->body);
        if (!message) {
            return fail(MessageReadError{std::move(message.error()), std::nullopt});
        }
        return std::move(*message);
    };
    auto tree = parse_frame(text);
    if (tree) {
        return read_tree(*tree);
    }
    const json::ReadError& error = tree.error();
    if (auto whole = message_before_trailing(text, error)) {
        if (auto message = read_tree(*whole); !message) {
            return message;
        }
    } else if (auto fault = envelope_fault_before(text, error, envelope)) {
        return fail(std::move(*fault));
    }
    return fail(MessageReadError{error.message, error.position});
}

}  // namespace quorvane::server::detail
