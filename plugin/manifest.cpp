/*
 * Turns the text of a plugin manifest into a RawManifest, or into one ManifestError saying where
 * reading stopped. parse_manifest builds the JSON tree and read_manifest walks it: a record reader
 * gives read_record a table of names and a callback, and the callback passes each field to a value
 * reader or, for nested records, through read_list to the next record reader. The first failure
 * travels back up through these layers with its message and position, and what was read so far is
 * dropped. Nesting levels are handed down as arguments so that read_any can measure a free-form
 * value against the depth still left.
 */
#include "plugin/manifest.hpp"

// The text is read whole into the strict tree (keeping repeated keys, so that a repeated field is
// reported by name), then each record is read from the tree in member order, as a streaming
// reader would: a repeated field fails at its second key, a value of the wrong kind fails after
// that value, and when an object has been read its first missing required field fails at the
// object's end.

#include <array>
#include <limits>
#include <utility>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::plugin {
namespace {

using json::Position;
using json::Value;

// What the readers below return: the value, or an error that already carries its kind, message and
// position, so that the layers above pass it on without adding to it.
template <typename T>
using Read = Result<T, ManifestError>;

// Values of known fields nest at most this deep, the manifest object counting as the first level.
constexpr std::size_t max_known_depth = 127;
// Skipped members may nest deeper than known fields, but not without bound: the tree is freed
// recursively, and an unbounded depth would exhaust the stack.
constexpr std::size_t whole_text_depth_budget = 1024;
// Goes out with kind Syntax, so issue_text presents an operand nested too deep as invalid JSON
// although the tree was parsed.
constexpr std::string_view recursion_limit_text = "recursion limit exceeded";

// The caller picks the position: the end of the value for a wrong kind or range, the end of the
// key for a repeated field, the end of the object for a missing one.
ManifestError data_error(std::string message, Position position) {
    return ManifestError{ManifestErrorKind::Data, std::move(message), position};
}

// A field is known by its index here. The names, the required flags and the switch in the callback
// must keep the same order; inserting a name in the middle shifts the meaning of each later index.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// Reads the members of `object` named in `names` in text order, each by `read_field(index,
// value)`; a name seen twice fails at its second key, others are skipped. Afterwards the first
// required field (in declaration order) that did not appear fails at the object's end.
template <std::size_t N, typename ReadField>
Read<void> read_record(const Value& value, std::string_view record, const Names<N>& names,
                       const std::array<bool, N>& required, ReadField&& read_field) {
    const json::Object* object = value.if_object();
    if (object == nullptr) {
        return fail(data_error(json::invalid_type(value, "struct " + std::string(record)), value.end));
    }
    // Tracks the known names only, so an unknown key may be repeated without an error.
    std::array<bool, N> seen{};
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != names[index]) {
                continue;
            }
            if (seen[index]) {
                return fail(data_error(json::duplicate_field(names[index]), member.key_end));
            }
            seen[index] = true;
            // The value is read at once, before later members are looked at. A wrong value early
            // in the object is therefore reported ahead of a repeated key further on, and ahead of
            // a required field that is missing.
            if (auto read = read_field(index, member.value); !read) {
                return read;
            }
            // The names in a table differ from one another, so one match settles the member.
            break;
        }
    }
    // Follows the order of the table, not of the text. For an empty manifest object the fields
    // name, title, version, description and actions are all missing, and the error is about name.
    for (std::size_t index = 0; index < N; ++index) {
        if (required[index] && !seen[index]) {
            return fail(data_error(json::missing_field(names[index]), value.end));
        }
    }
    return {};
}

// An empty string passes, since only the kind is checked here. Null is not a string and fails,
// which is what separates a required text from an optional one.
Read<void> read_text(const Value& value, std::string& target) {
    const std::string* text = value.if_string();
    if (text == nullptr) {
        return fail(data_error(json::invalid_type(value, "a string"), value.end));
    }
    target = *text;
    return {};
}

// An explicit null leaves the same result as a field that is absent: no value. Any other value
// that is not a string fails as it does in read_text.
Read<void> read_optional_text(const Value& value, std::optional<std::string>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    // Read into a local first, so the target keeps its old content when the value is refused.
    std::string text;
    if (auto read = read_text(value, text); !read) {
        return read;
    }
    target = std::move(text);
    return {};
}

Read<void> read_optional_u32(const Value& value, std::optional<std::uint32_t>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    // The kind is tested before the range so that the two faults get different messages: a text in
    // this place is an invalid type, an integer that does not fit is an invalid value.
    if (!value.is_integer()) {
        return fail(data_error(json::invalid_type(value, "u32"), value.end));
    }
    const auto number = value.to_uint64();
    // The value is compared while still 64 bits wide; after the cast an overflow could no longer
    // be seen. 4294967295 is accepted, 4294967296 is refused instead of wrapping to 0.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
        return fail(data_error(json::invalid_value(value, "u32"), value.end));
    }
    target = static_cast<std::uint32_t>(*number);
    return {};
}

// Any JSON, kept as it is; `level` is the level the value itself stands at.
Read<void> read_any(const Value& value, std::size_t level, std::optional<Value>& target) {
    // The level counts from 1, and level - 1 levels lie above the value. At level 4 there are 127
    // - 3 = 124 left for the value and what it contains. The subtraction is unsigned, so a level
    // of 0 or one above 128 would wrap; the deepest level passed in here is 6.
    const std::size_t allowed = max_known_depth - (level - 1);
    // The bound handed over is one more than allowed, so that a value just past the limit can
    // still compare as greater.
    if (json::nesting_depth(value, allowed + 1) > allowed) {
        return fail(ManifestError{ManifestErrorKind::Syntax, std::string(recursion_limit_text), value.end});
    }
    // A null operand is stored as no operand, the same as when the member is absent.
    if (value.is_null()) {
        target.reset();
    } else {
        target = value;
    }
    return {};
}

// A list whose elements are records read by `read_element(element, level)`; `level` is the
// array's own level.
template <typename T, typename ReadElement>
Read<void> read_list(const Value& value, std::size_t level, std::vector<T>& target, ReadElement&& read_element) {
    // Null is refused here, even for lists that are not required: such a list may be left out,
    // which gives an empty vector, but when present it must be an array.
    const json::Array* array = value.if_array();
    if (array == nullptr) {
        return fail(data_error(json::invalid_type(value, "a sequence"), value.end));
    }
    std::vector<T> elements;
    elements.reserve(array->size());
    for (const Value& element : *array) {
        // The elements stand one level below their array. With the sources array at level 2, each
        // source is read at level 3.
        auto read = read_element(element, level + 1);
        if (!read) {
            // The element's result holds a T and this one holds nothing, so the error has to be
            // moved into a new result.
            return fail(std::move(read.error()));
        }
        elements.push_back(std::move(*read));
    }
    // The target is replaced only after the last element was read; a failure in the middle leaves
    // it untouched.
    target = std::move(elements);
    return {};
}

// The level goes unused because the fields are plain texts, but read_list calls its element
// readers with two arguments, so the parameter has to stay.
Read<RawProduce> read_produce(const Value& value, std::size_t) {
    RawProduce produce;
    auto read = read_record<3>(value, "RawProduce", {"key", "name", "type"}, {true, true, true},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, produce.key);
                                       case 1: return read_text(field, produce.name);
                                       default: return read_text(field, produce.type);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return produce;
}

// The name and the type must be present; an action without "produces" ends up with an empty list,
// just like one that gives an empty array.
Read<RawAction> read_action(const Value& value, std::size_t level) {
    RawAction action;
    auto read = read_record<6>(value, "RawAction", {"name", "type", "editor", "icon", "produces", "context"},
                               {true, true, false, false, false, false},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, action.name);
                                       case 1: return read_text(field, action.type);
                                       case 2: return read_optional_text(field, action.editor);
                                       case 3: return read_optional_text(field, action.icon);
                                       case 4: return read_list(field, level + 1, action.produces, read_produce);
                                       default: return read_optional_text(field, action.context);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return action;
}

// Takes a level only to fit read_list, as its fields are texts. Here "editor" is required, while
// in an action and in the manifest it may be missing or null.
Read<RawSourceParam> read_source_param(const Value& value, std::size_t) {
    RawSourceParam param;
    auto read = read_record<4>(value, "RawSourceParam", {"key", "name", "editor", "options"},
                               {true, true, true, false},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, param.key);
                                       case 1: return read_text(field, param.name);
                                       case 2: return read_text(field, param.editor);
                                       default: return read_optional_text(field, param.options);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return param;
}

Read<RawSource> read_source(const Value& value, std::size_t level) {
    RawSource source;
    auto read = read_record<7>(value, "RawSource", {"key", "name", "type", "params", "operand", "resolve", "context"},
                               {true, true, true, false, false, false, false},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, source.key);
                                       case 1: return read_text(field, source.name);
                                       case 2: return read_text(field, source.type);
                                       case 3: return read_list(field, level + 1, source.params, read_source_param);
                                       // Sources are at level 2, a source at 3 and its operand at
                                       // 4, so the operand may use 124 levels.
                                       case 4: return read_any(field, level + 1, source.operand);
                                       case 5: return read_optional_text(field, source.resolve);
                                       default: return read_optional_text(field, source.context);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return source;
}

Read<RawEventField> read_event_field(const Value& value, std::size_t level) {
    RawEventField event_field;
    auto read = read_record<4>(value, "RawEventField", {"key", "name", "type", "operand"}, {true, true, true, false},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, event_field.key);
                                       case 1: return read_text(field, event_field.name);
                                       case 2: return read_text(field, event_field.type);
                                       // The events list is level 2, an event 3, its fields list
                                       // 4, a field 5 and the operand 6, which leaves 122 levels
                                       // for it.
                                       default: return read_any(field, level + 1, event_field.operand);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return event_field;
}

Read<RawEvent> read_event(const Value& value, std::size_t level) {
    RawEvent event;
    auto read = read_record<3>(value, "RawEvent", {"type", "name", "fields"}, {true, true, false},
                               [&](std::size_t index, const Value& field) -> Read<void> {
                                   switch (index) {
                                       case 0: return read_text(field, event.type);
                                       case 1: return read_text(field, event.name);
                                       default: return read_list(field, level + 1, event.fields, read_event_field);
                                   }
                               });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return event;
}

// The root of the walk, and the place where levels start: the manifest object is level 1 and its
// three lists are level 2. "actions" is required but may be empty; "sources" and "events" may be
// left out.
Read<RawManifest> read_manifest(const Value& value) {
    constexpr std::size_t level = 1;
    RawManifest manifest;
    auto read = read_record<12>(
        value, "RawManifest",
        {"name", "title", "version", "main", "description", "actions", "sources", "events", "icon", "editor",
         "editorPlacement", "apiVersion"},
        {true, true, true, false, true, true, false, false, false, false, false, false},
        [&](std::size_t index, const Value& field) -> Read<void> {
            switch (index) {
                case 0: return read_text(field, manifest.name);
                case 1: return read_text(field, manifest.title);
                case 2: return read_text(field, manifest.version);
                case 3: return read_optional_text(field, manifest.main);
                case 4: return read_text(field, manifest.description);
                case 5: return read_list(field, level + 1, manifest.actions, read_action);
                case 6: return read_list(field, level + 1, manifest.sources, read_source);
                case 7: return read_list(field, level + 1, manifest.events, read_event);
                case 8: return read_optional_text(field, manifest.icon);
                case 9: return read_optional_text(field, manifest.editor);
                case 10: return read_optional_text(field, manifest.editor_placement);
                // The last index falls to default. A new field needs its own case before this one,
                // or its value would be read as the API version.
                default: return read_optional_u32(field, manifest.api_version);
            }
        });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return manifest;
}

}  // namespace

std::string ManifestError::text() const {
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// The prefix depends on the kind alone. Repeated fields and values of the wrong kind are Data as
// well and share the first prefix, so the text after it is what tells them apart.
std::string ManifestError::issue_text() const {
    const std::string_view prefix = kind == ManifestErrorKind::Data ? "Manifest is missing a required field: "
                                                                    : "Manifest contains invalid JSON: ";
    return std::string(prefix) + text();
}

// The tree is completed before any field is judged, so a syntax error near the end of the text is
// reported even when a field near the start is missing or of the wrong kind.
Result<RawManifest, ManifestError> parse_manifest(std::string_view text) {
    json::ReadOptions options;
    options.depth_budget = whole_text_depth_budget;
    // With repeated keys kept, read_record can see the second key and report its position; repeats
    // among skipped members do no harm.
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto tree = json::parse(text, options);
    if (!tree) {
        return fail(ManifestError{ManifestErrorKind::Syntax, std::move(tree.error().message), tree.error().position});
    }
    return read_manifest(*tree);
}

// The comparison is exact and respects case, so "Item" does not count.
bool is_item_context(const std::optional<std::string>& context) {
    return context && *context == "item";
}

bool is_query_source(const RawSource& source) {
    return source.resolve && *source.resolve == "query";
}

bool is_navigation_placement(const std::optional<std::string>& placement) {
    return placement && *placement == "navigation";
}

}  // namespace quorvane::plugin
