/*
 * Turns profile transfer records and their manifest into indented JSON text and back. Writing goes
 * in two steps: the *_value functions build a json::Value tree from the records, then
 * append_indented prints that tree. Reading builds no such tree: nested read_* functions pass one
 * PullReader down from read_entry, and each fills its own record from the value at the cursor. The
 * failure lives in that shared cursor, so a false return must go straight up to read_entry, which
 * turns it into the error text and drops the half-read record. The key names are spelled once in
 * the writers and once in the readers' field tables, and the two must stay in step.
 */
#include "application/services/transfer_service/profile_document.hpp"

// Reading walks the text once with the kit's pull reader, so memory follows what the records
// keep: a repeated record key fails at its second occurrence, a missing one at its record's
// closing brace, and keys a record does not list are skipped whatever they hold.

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "kit/json/decode.hpp"
#include "kit/json/pull_reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::application {
namespace {

using json::Value;

// ---- writing ----

Value optional_text(const std::optional<std::string>& text) {
    // An absent text is written as an explicit null, so the key still stands in the output;
    // read_optional_text turns that null back into an empty optional.
    return text ? Value(*text) : Value(nullptr);
}
Value optional_int(const std::optional<std::int32_t>& number) {
    return number ? Value(static_cast<std::int64_t>(*number)) : Value(nullptr);
}

// Declared ahead because the two functions call each other: an action holds lists of child
// actions, and each of those is an action again.
Value action_value(const TransferAction& action);

Value action_list_value(const std::vector<TransferAction>& actions) {
    json::Array array;
    // One slot per action is reserved up front, so the array doesn't grow step by step; an empty
    // list still gives an array, printed as [].
    array.reserve(actions.size());
    for (const auto& action : actions) array.push_back(action_value(action));
    return Value(std::move(array));
}

// Recurses once per level of child actions. "children" is added even when there are none, since
// read_action requires the key and would refuse the document without it.
Value action_value(const TransferAction& action) {
    json::Object object;
    object.add("type", Value(action.type));
    object.add("group", Value(action.group));
    object.add("settings", optional_text(action.settings));
    object.add("enabled", Value(action.enabled));
    json::Object children;
    // Roles are added in the map's iteration order, which std::unordered_map leaves unspecified.
    // Two equal actions may therefore give different texts, so compare records and not output
    // bytes.
    for (const auto& [role, list] : action.children) children.add(role, action_list_value(list));
    object.add("children", Value(std::move(children)));
    return Value(std::move(object));
}

// Absent parts become null and present ones an object, even if all of that object's members are
// null. The reader keeps the difference: "title": null gives no title, while a title object full
// of nulls gives a title with empty members.
Value state_value(const TransferState& state) {
    json::Object object;
    object.add("name", optional_text(state.name));
    if (state.title) {
        json::Object title;
        title.add("value", optional_text(state.title->value));
        // Written as a plain string, the shorter of the two forms that read_align takes.
        title.add("align", state.title->align ? Value(state.title->align->text()) : Value(nullptr));
        title.add("font", optional_text(state.title->font));
        title.add("color", optional_text(state.title->color));
        title.add("size", optional_int(state.title->size));
        object.add("title", Value(std::move(title)));
    } else {
        object.add("title", Value(nullptr));
    }
    if (state.icon) {
        json::Object icon;
        icon.add("path", Value(state.icon->path));
        icon.add("color", optional_text(state.icon->color));
        icon.add("scale", optional_int(state.icon->scale));
        icon.add("mode", optional_text(state.icon->mode));
        object.add("icon", Value(std::move(icon)));
    } else {
        object.add("icon", Value(nullptr));
    }
    if (state.color) {
        json::Object color;
        color.add("value", optional_text(state.color->value));
        object.add("color", Value(std::move(color)));
    } else {
        object.add("color", Value(nullptr));
    }
    // A null is harmless on the way back: read_state takes "uuid" only where it holds a text and
    // skips it otherwise, so a state without one reads back without one.
    object.add("uuid", optional_text(state.uuid));
    return Value(std::move(object));
}

// "states", "triggers" and "events" are written even when empty, because read_item lists all three
// as required.
Value item_value(const TransferItem& item) {
    json::Object object;
    object.add("row", Value(static_cast<std::int64_t>(item.row)));
    object.add("col", Value(static_cast<std::int64_t>(item.col)));
    json::Array states;
    for (const auto& state : item.states) states.push_back(state_value(state));
    object.add("states", Value(std::move(states)));
    json::Array triggers;
    for (const auto& trigger : item.triggers) {
        json::Object entry;
        entry.add("type", Value(trigger.type));
        // Triggers and events share the action writer, so nested children look the same under
        // both.
        entry.add("actions", action_list_value(trigger.actions));
        triggers.push_back(Value(std::move(entry)));
    }
    object.add("triggers", Value(std::move(triggers)));
    json::Array events;
    for (const auto& event : item.events) {
        json::Object entry;
        entry.add("name", Value(event.name));
        entry.add("enabled", Value(event.enabled));
        entry.add("settings", optional_text(event.settings));
        json::Array subscriptions;
        for (const auto& subscription : event.subscriptions) {
            json::Object source;
            source.add("group", Value(subscription.group));
            source.add("kind", Value(subscription.kind));
            source.add("settings", optional_text(subscription.settings));
            subscriptions.push_back(Value(std::move(source)));
        }
        entry.add("subscriptions", Value(std::move(subscriptions)));
        entry.add("actions", action_list_value(event.actions));
        events.push_back(Value(std::move(entry)));
    }
    object.add("events", Value(std::move(events)));
    return Value(std::move(object));
}

// Root of the tree that write_transfer_document prints. Keys are added in the order of the
// readers' tables, though object members are matched by name and could stand in any order.
Value document_value(const TransferProfileArchive& document) {
    json::Object object;
    object.add("name", Value(document.name));
    // Two levels of absence: no layout at all is null, while a layout without rows or cols is an
    // object holding nulls. Merging the two would lose the difference on reading.
    if (document.layout) {
        json::Object layout;
        layout.add("rows", optional_int(document.layout->rows));
        layout.add("cols", optional_int(document.layout->cols));
        object.add("layout", Value(std::move(layout)));
    } else {
        object.add("layout", Value(nullptr));
    }
    if (document.style) {
        const TransferStyle& style = *document.style;
        json::Object look;
        look.add("spacing", optional_int(style.spacing));
        look.add("itemBorder", optional_int(style.item_border));
        look.add("itemBorderColor", optional_text(style.item_border_color));
        look.add("itemBorderRadius", optional_int(style.item_border_radius));
        look.add("itemBackgroundColor", optional_text(style.item_background_color));
        look.add("itemBackgroundImage", optional_text(style.item_background_image));
        look.add("backgroundImage", optional_text(style.background_image));
        look.add("backgroundColor", optional_text(style.background_color));
        object.add("style", Value(std::move(look)));
    } else {
        object.add("style", Value(nullptr));
    }
    json::Array boards;
    for (const auto& board : document.boards) {
        json::Object entry;
        entry.add("uuid", Value(board.uuid));
        entry.add("name", optional_text(board.name));
        entry.add("icon", optional_text(board.icon));
        // A page that exists has a position, as read_page requires one; a board without a page
        // gets null.
        if (board.page) {
            json::Object page;
            page.add("position", Value(static_cast<std::int64_t>(board.page->position)));
            entry.add("page", Value(std::move(page)));
        } else {
            entry.add("page", Value(nullptr));
        }
        json::Array items;
        for (const auto& item : board.items) items.push_back(item_value(item));
        entry.add("items", Value(std::move(items)));
        boards.push_back(Value(std::move(entry)));
    }
    object.add("boards", Value(std::move(boards)));
    return Value(std::move(object));
}

// Two blanks a level: level 3 gives six blanks, level 0 gives none.
void indent(std::string& out, std::size_t level) {
    out.append(level * 2, ' ');
}

// Two blanks a level, "key": value, empty containers on one line.
void append_indented(std::string& out, const Value& value, std::size_t level) {
    if (const auto* array = value.if_array()) {
        // Without this early return an empty array would come out as an opening bracket, a blank
        // line and a closing bracket.
        if (array->empty()) {
            out += "[]";
            return;
        }
        // The opening bracket gets no indent here, since the caller has already written the indent
        // or the key before it. For [1, 2] at level 1 the elements stand behind four blanks and
        // the closing bracket behind two.
        out += "[\n";
        for (std::size_t index = 0; index < array->size(); ++index) {
            if (index > 0) out += ",\n";
            indent(out, level + 1);
            append_indented(out, (*array)[index], level + 1);
        }
        out += '\n';
        indent(out, level);
        out += ']';
        return;
    }
    if (const auto* object = value.if_object()) {
        if (object->empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (std::size_t index = 0; index < object->members.size(); ++index) {
            // The comma goes before each member but the first, so none is left after the last one,
            // which JSON would not allow.
            if (index > 0) out += ",\n";
            indent(out, level + 1);
            json::append_string(out, object->members[index].key);
            out += ": ";
            append_indented(out, object->members[index].value, level + 1);
        }
        out += '\n';
        indent(out, level);
        out += '}';
        return;
    }
    // Scalars alone get here, as both kinds of container have returned above.
    json::append(out, value);
}

// Starts at level 0 and adds no line break after the closing bracket.
std::string indented(const Value& value) {
    std::string out;
    append_indented(out, value, 0);
    return out;
}

// ---- reading ----

// Straight from the text into the records: every value a record keeps is read by its type where
// it stands; the values of keys no record lists are skipped without being built or counted as
// nesting. Each reader returns false once the cursor holds the failure.

using json::Next;
using json::PullReader;

// A value of the wrong type as the failure names it; a container is skipped whole.
bool found_value(PullReader& in, Next next, Value& found) {
    if (next == Next::Array || next == Next::Object) {
        // Skipping can fail by itself: where a string is expected and a broken array stands, the
        // array's own error is reported and not the wrong type. When the skip succeeds, an empty
        // container of the same kind stands in for the value in the message.
        if (!in.skip_value()) return false;
        found = next == Next::Array ? Value(json::Array{}) : Value(json::Object{});
        return true;
    }
    return in.read_scalar(found);
}

// Returns false on both paths, so callers can return its result directly. The value is consumed
// before position() is asked, which puts the reported place behind the offending value.
bool wrong_type(PullReader& in, Next next, std::string_view expected) {
    Value found;
    if (!found_value(in, next, found)) return false;
    return in.fail(json::invalid_type(found, expected), in.position());
}

// Null is refused here like any other non-string; fields that may be null go through
// read_optional_text.
bool read_text(PullReader& in, std::string& target) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next != Next::String) return wrong_type(in, next, "a string");
    return in.read_string(target);
}

// Looking at the next value does not consume it, so read_text can look at the same value again.
// The text goes into a local first, which leaves the target as it was if reading fails.
bool read_optional_text(PullReader& in, std::optional<std::string>& target) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Null) {
        target.reset();
        // The null has been seen but not yet consumed; without this skip the cursor would still
        // stand on it when the next key or element is asked for.
        return in.skip_value();
    }
    std::string text;
    if (!read_text(in, text)) return false;
    target = std::move(text);
    return true;
}

// Null is refused too. A field read this way may be missing from an object, but may not be null.
bool read_bool(PullReader& in, bool& target) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next != Next::Boolean) return wrong_type(in, next, "a boolean");
    Value flag;
    if (!in.read_scalar(flag)) return false;
    target = *flag.if_bool();
    return true;
}

// An integer of the type's range: a fraction or an exponent is of the wrong type, an integer
// outside the range a wrong value.
template <typename Integer>
bool read_integer(PullReader& in, Integer& target, std::string_view type) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next != Next::Number) return wrong_type(in, next, type);
    Value number;
    if (!in.read_scalar(number)) return false;
    if (!number.is_integer()) return in.fail(json::invalid_type(number, type), in.position());
    // A conversion that yields no number counts as not fitting. For i32, 3000000000 converts to 64
    // bits but exceeds 2147483647, so it is refused as an invalid value; the same number fits u32,
    // whose top is 4294967295. The target is written only when the number fits.
    bool fits = false;
    if constexpr (std::is_signed_v<Integer>) {
        const auto value = number.to_int64();
        fits = value && *value >= std::numeric_limits<Integer>::min() &&
               *value <= std::numeric_limits<Integer>::max();
        if (fits) target = static_cast<Integer>(*value);
    } else {
        const auto value = number.to_uint64();
        fits = value && *value <= std::numeric_limits<Integer>::max();
        if (fits) target = static_cast<Integer>(*value);
    }
    if (!fits) return in.fail(json::invalid_value(number, type), in.position());
    return true;
}

// The type name passed along is what the error texts show as the expected type.
bool read_i32(PullReader& in, std::int32_t& target) {
    return read_integer(in, target, "i32");
}

bool read_optional_i32(PullReader& in, std::optional<std::int32_t>& target) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Null) {
        target.reset();
        return in.skip_value();
    }
    // Read into a plain integer first, so an out-of-range number fails before the optional is
    // touched.
    std::int32_t number = 0;
    if (!read_i32(in, number)) return false;
    target = number;
    return true;
}

// Takes an array and nothing else: null is a wrong type, so an empty list must be written as [].
// The elements gather in a local vector that replaces the target once the closing bracket is
// reached.
template <typename T, typename ReadElement>
bool read_list(PullReader& in, std::vector<T>& target, ReadElement&& read_element) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next != Next::Array) return wrong_type(in, next, "a sequence");
    if (!in.begin_array()) return false;
    std::vector<T> elements;
    for (;;) {
        bool more = false;
        if (!in.next_element(more)) return false;
        if (!more) break;
        // A fresh record for each element, so that an optional key missing from one element can't
        // keep the value of the element before it.
        T record;
        if (!read_element(in, record)) return false;
        elements.push_back(std::move(record));
    }
    target = std::move(elements);
    return true;
}

// Null gives an empty optional, any accepted record an engaged one. "title": {} therefore yields a
// title with its five members empty, while "title": null yields no title.
template <typename T, typename ReadRecord>
bool read_optional_record(PullReader& in, std::optional<T>& target, ReadRecord&& read_one) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Null) {
        target.reset();
        return in.skip_value();
    }
    T record;
    if (!read_one(in, record)) return false;
    target = std::move(record);
    return true;
}

// A field's place in its table is the index handed to read_field, so the table and the switch that
// goes with it must be changed together. The place is also the field's position in the array form,
// so reordering a table changes which arrays are accepted. The required flag matters for the
// object form alone.
struct Field {
    std::string_view name;
    bool required;
};

// A key the record does not list: `unlisted(key, taken)` may read its value itself (and then
// sets `taken`); otherwise the value is skipped.
bool skip_unlisted(const std::string&, bool&) {
    // Leaves taken false, which makes read_record skip the value.
    return true;
}

// A record given as an object (members by name) or as an array of all its values in table order.
// `read_field(index)` reads one value at the cursor.
template <std::size_t N, typename ReadField, typename Unlisted = decltype(skip_unlisted)&>
bool read_record(PullReader& in, std::string_view record, const std::array<Field, N>& fields,
                 ReadField&& read_field, Unlisted&& unlisted = skip_unlisted) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Array) {
        if (!in.begin_array()) return false;
        bool more = false;
        // All N values must be there, optional ones included, whatever their required flag says. A
        // layout given as [3] has no second element, so it fails with length 1 against "struct
        // TransferLayout with 2 elements"; [3, null] is accepted and leaves cols empty.
        for (std::size_t index = 0; index < N; ++index) {
            if (!in.next_element(more)) return false;
            if (!more) {
                const std::string expected = "struct " + std::string(record) + " with " + std::to_string(N) +
                                             (N == 1 ? " element" : " elements");
                return in.fail(json::invalid_length(index, expected), in.position());
            }
            if (!read_field(index)) return false;
        }
        // Asked once more after the last field, both to step past the closing bracket and to
        // notice an extra element.
        if (!in.next_element(more)) return false;
        if (more) {
            // The extra value is read through before it is refused, so a malformed one is reported
            // for its own error and the position lies behind it.
            if (!in.skip_value(json::NumberCheck::Syntax)) return false;
            return in.fail("trailing characters", in.position());
        }
        return true;
    }
    if (next != Next::Object) return wrong_type(in, next, "struct " + std::string(record));
    if (!in.begin_object()) return false;
    // Marks by table index which listed keys have occurred; the braces set them all to false. It
    // serves both the duplicate check and the search for missing fields.
    std::array<bool, N> seen{};
    std::string key;
    for (;;) {
        bool more = false;
        if (!in.next_key(more, key)) return false;
        if (!more) break;
        // A linear search over a handful of names; ending at N means that the table doesn't list
        // the key.
        std::size_t index = 0;
        while (index < N && key != fields[index].name) ++index;
        if (index == N) {
            // The callback must either leave the cursor on the value or consume it and set taken.
            // Consuming without setting it would make the skip below run on whatever follows.
            bool taken = false;
            if (!unlisted(key, taken)) return false;
            // Only its form is checked: a value nobody reads need fit no type (1e400 included).
            if (!taken && !in.skip_value(json::NumberCheck::Syntax)) return false;
            continue;
        }
        // Checked before the value is read, so the second value is never looked at and can't
        // overwrite the first. The position is the end of the key. Repeated keys outside the table
        // don't count as duplicates.
        if (seen[index]) return in.fail(json::duplicate_field(fields[index].name), in.key_end());
        seen[index] = true;
        if (!read_field(index)) return false;
    }
    // Goes in table order, so the first missing field of the table is the one named: an action
    // that holds just "type" lacks both "group" and "children", and the error names "group". A
    // missing optional field leaves the record's member as it was constructed.
    for (std::size_t index = 0; index < N; ++index) {
        if (fields[index].required && !seen[index])
            return in.fail(json::missing_field(fields[index].name), in.position());
    }
    return true;
}

// Declared ahead to close the cycle read_actions, read_action, read_children and back to
// read_actions, which follows the nesting of child actions.
bool read_action(PullReader& in, TransferAction& action);

bool read_actions(PullReader& in, std::vector<TransferAction>& target) {
    return read_list(in, target, read_action);
}

// Member names are data here and not fields, so no table applies and any role is accepted. The map
// is filled in place and may be partly filled on failure; that does no harm, as the whole record
// is dropped then.
bool read_children(PullReader& in, std::unordered_map<std::string, std::vector<TransferAction>>& target) {
    Next next{};
    if (!in.peek(next)) return false;
    if (next != Next::Object) return wrong_type(in, next, "a map");
    if (!in.begin_object()) return false;
    target.clear();
    std::string role;
    for (;;) {
        bool more = false;
        if (!in.next_key(more, role)) return false;
        if (!more) return true;
        std::vector<TransferAction> list;
        if (!read_actions(in, list)) return false;
        // A repeated role: the later list replaces the earlier one.
        target[role] = std::move(list);
    }
}

// "children" must be present even when empty, as {}. The default case serves the last table entry,
// so a field added to the end of the table needs its own case.
bool read_action(PullReader& in, TransferAction& action) {
    static constexpr std::array<Field, 5> fields{
        {{"type", true}, {"group", true}, {"settings", false}, {"enabled", false}, {"children", true}}};
    return read_record(in, "TransferAction", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, action.type);
            case 1:
                return read_text(in, action.group);
            case 2:
                return read_optional_text(in, action.settings);
            // The key may be left out, and the member then keeps the value it was constructed
            // with; a null in its place is refused.
            case 3:
                return read_bool(in, action.enabled);
            default:
                return read_children(in, action.children);
        }
    });
}

// "top", "middle" or "bottom", or an object whose one member is so named and null.
bool read_align(PullReader& in, std::optional<domain::TextAlign>& target) {
    // Called after the text or the object has been read, so the position lies behind it. The three
    // names are just for the message; what is accepted is decided by from_str.
    const auto unknown = [&](const std::string& text) {
        return in.fail(json::unknown_variant(text, {"top", "middle", "bottom"}), in.position());
    };
    Next next{};
    if (!in.peek(next)) return false;
    if (next == Next::Null) {
        target.reset();
        return in.skip_value();
    }
    if (next == Next::String) {
        std::string text;
        if (!in.read_string(text)) return false;
        auto align = domain::TextAlign::from_str(text);
        if (!align) return unknown(text);
        target = *align;
        return true;
    }
    if (next != Next::Object) return wrong_type(in, next, "enum TextAlign");
    if (!in.begin_object()) return false;
    // The whole object is walked before it is judged, so broken text further on is reported first.
    // {"top": null} gives top; {} fails with length 0, and {"top": null, "bottom": null} with
    // length 2.
    std::size_t members = 0;
    std::string first_key;
    std::string key;
    Value first_value;
    for (;;) {
        bool more = false;
        if (!in.next_key(more, key)) return false;
        if (!more) break;
        if (members++ == 0) {
            // Copied because the next call of next_key writes into key again. The value is kept
            // for the null check after the loop, with a container reduced to an empty one of its
            // kind.
            first_key = key;
            Next inner{};
            if (!in.peek(inner) || !found_value(in, inner, first_value)) return false;
        } else if (!in.skip_value()) {
            return false;
        }
    }
    // Counts members and not distinct names, so the same key given twice is refused as well.
    if (members != 1) return in.fail(json::invalid_length(members, "map with a single key"), in.position());
    auto align = domain::TextAlign::from_str(first_key);
    // The name is judged before the value: {"left": 5} is reported as an unknown variant, {"top":
    // 5} as a wrong type.
    if (!align) return unknown(first_key);
    if (!first_value.is_null())
        return in.fail(json::invalid_type(first_value, "unit variant"), in.position());
    target = *align;
    return true;
}

bool read_title(PullReader& in, TransferTitle& title) {
    static constexpr std::array<Field, 5> fields{
        {{"value", false}, {"align", false}, {"font", false}, {"color", false}, {"size", false}}};
    return read_record(in, "TransferTitle", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_optional_text(in, title.value);
            case 1:
                return read_align(in, title.align);
            case 2:
                return read_optional_text(in, title.font);
            case 3:
                return read_optional_text(in, title.color);
            default:
                return read_optional_i32(in, title.size);
        }
    });
}

// "path" is the one required member: an icon object without it fails the entire document, while
// "icon": null is a state without an icon.
bool read_icon(PullReader& in, TransferIcon& icon) {
    static constexpr std::array<Field, 4> fields{
        {{"path", true}, {"color", false}, {"scale", false}, {"mode", false}}};
    return read_record(in, "TransferIcon", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, icon.path);
            case 1:
                return read_optional_text(in, icon.color);
            case 2:
                return read_optional_i32(in, icon.scale);
            default:
                return read_optional_text(in, icon.mode);
        }
    });
}

// The index is ignored because the table has a single entry; a second field would need a switch as
// in the other readers.
bool read_color(PullReader& in, TransferColor& color) {
    static constexpr std::array<Field, 1> fields{{{"value", false}}};
    return read_record(in, "TransferColor", fields,
                       [&](std::size_t) { return read_optional_text(in, color.value); });
}

bool read_state(PullReader& in, TransferState& state) {
    static constexpr std::array<Field, 4> fields{
        {{"name", false}, {"title", false}, {"icon", false}, {"color", false}}};
    // "uuid" is no key of the record's own: it is taken when it occurs once and holds a text, and
    // otherwise reads as if it were absent, so it never refuses a document.
    std::size_t uuids = 0;
    // Kept apart from the state until the record is complete, since a later "uuid" can still void
    // the one already read.
    std::optional<std::string> uuid;
    const auto unlisted = [&](const std::string& key, bool& taken) {
        if (key != "uuid") return true;
        Next next{};
        // The count must rise before the type is checked, so that a number followed by a text
        // still counts as two. Returning true with taken unset leaves the value to the skip in
        // read_record, which also meets whatever made the look ahead fail.
        if (++uuids > 1 || !in.peek(next) || next != Next::String) return true;
        std::string text;
        if (!in.read_string(text)) return false;
        uuid = std::move(text);
        taken = true;
        return true;
    };
    const bool read = read_record(
        in, "TransferState", fields,
        [&](std::size_t index) {
            switch (index) {
                case 0:
                    return read_optional_text(in, state.name);
                case 1:
                    return read_optional_record(in, state.title, read_title);
                case 2:
                    return read_optional_record(in, state.icon, read_icon);
                default:
                    return read_optional_record(in, state.color, read_color);
            }
        },
        unlisted);
    if (!read) return false;
    // With "a" and then "b" the local holds "a" but the count is 2, so the state gets none. One
    // occurrence that was no text leaves the local empty, and the array form never reaches the
    // callback, so both give none too.
    state.uuid = uuids == 1 ? std::move(uuid) : std::nullopt;
    return true;
}

// Neither member has a default: a trigger that does nothing must still carry "actions": [].
bool read_trigger(PullReader& in, TransferTrigger& trigger) {
    static constexpr std::array<Field, 2> fields{{{"type", true}, {"actions", true}}};
    return read_record(in, "TransferTrigger", fields, [&](std::size_t index) {
        return index == 0 ? read_text(in, trigger.type) : read_actions(in, trigger.actions);
    });
}

bool read_subscription(PullReader& in, TransferEventSubscription& subscription) {
    static constexpr std::array<Field, 3> fields{{{"group", true}, {"kind", true}, {"settings", false}}};
    return read_record(in, "TransferEventSubscription", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, subscription.group);
            case 1:
                return read_text(in, subscription.kind);
            default:
                return read_optional_text(in, subscription.settings);
        }
    });
}

// "subscriptions" and "actions" are required lists, empty or not, while "enabled" may be left out
// but not be null, as in read_action.
bool read_event(PullReader& in, TransferEvent& event) {
    static constexpr std::array<Field, 5> fields{{{"name", true},
                                                  {"enabled", false},
                                                  {"settings", false},
                                                  {"subscriptions", true},
                                                  {"actions", true}}};
    return read_record(in, "TransferEvent", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, event.name);
            case 1:
                return read_bool(in, event.enabled);
            case 2:
                return read_optional_text(in, event.settings);
            case 3:
                return read_list(in, event.subscriptions, read_subscription);
            default:
                return read_actions(in, event.actions);
        }
    });
}

// Row and column may be any i32, negative ones included; they are not compared with the layout or
// with other items here.
bool read_item(PullReader& in, TransferItem& item) {
    static constexpr std::array<Field, 5> fields{
        {{"row", true}, {"col", true}, {"states", true}, {"triggers", true}, {"events", true}}};
    return read_record(in, "TransferItem", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_i32(in, item.row);
            case 1:
                return read_i32(in, item.col);
            case 2:
                return read_list(in, item.states, read_state);
            case 3:
                return read_list(in, item.triggers, read_trigger);
            default:
                return read_list(in, item.events, read_event);
        }
    });
}

bool read_page(PullReader& in, TransferPage& page) {
    static constexpr std::array<Field, 1> fields{{{"position", true}}};
    return read_record(in, "TransferPage", fields, [&](std::size_t) { return read_i32(in, page.position); });
}

// A board's icon is a plain text, unlike a state's icon, which is a record of its own. A missing
// "page" and a null one both leave the board without a page.
bool read_board(PullReader& in, TransferBoard& board) {
    static constexpr std::array<Field, 5> fields{
        {{"uuid", true}, {"name", false}, {"icon", false}, {"page", false}, {"items", true}}};
    return read_record(in, "TransferBoard", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, board.uuid);
            case 1:
                return read_optional_text(in, board.name);
            case 2:
                return read_optional_text(in, board.icon);
            case 3:
                return read_optional_record(in, board.page, read_page);
            default:
                return read_list(in, board.items, read_item);
        }
    });
}

// Both sizes are optional, so {} is a valid layout and differs from a null one, which leaves the
// document without a layout.
bool read_layout(PullReader& in, TransferLayout& layout) {
    static constexpr std::array<Field, 2> fields{{{"rows", false}, {"cols", false}}};
    return read_record(in, "TransferLayout", fields, [&](std::size_t index) {
        return index == 0 ? read_optional_i32(in, layout.rows) : read_optional_i32(in, layout.cols);
    });
}

// The keys are in camel case while the members use underscores, so a misspelt key raises no error:
// it counts as unlisted and is skipped, and the member stays empty.
bool read_style(PullReader& in, TransferStyle& style) {
    static constexpr std::array<Field, 8> fields{{{"spacing", false},
                                                  {"itemBorder", false},
                                                  {"itemBorderColor", false},
                                                  {"itemBorderRadius", false},
                                                  {"itemBackgroundColor", false},
                                                  {"itemBackgroundImage", false},
                                                  {"backgroundImage", false},
                                                  {"backgroundColor", false}}};
    return read_record(in, "TransferStyle", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_optional_i32(in, style.spacing);
            case 1:
                return read_optional_i32(in, style.item_border);
            case 2:
                return read_optional_text(in, style.item_border_color);
            case 3:
                return read_optional_i32(in, style.item_border_radius);
            case 4:
                return read_optional_text(in, style.item_background_color);
            case 5:
                return read_optional_text(in, style.item_background_image);
            case 6:
                return read_optional_text(in, style.background_image);
            default:
                return read_optional_text(in, style.background_color);
        }
    });
}

// The root must be an object or the array form; null is a wrong type here, as nothing optional
// wraps it. "boards" may be empty but not missing.
bool read_document(PullReader& in, TransferProfileArchive& document) {
    static constexpr std::array<Field, 4> fields{
        {{"name", true}, {"layout", false}, {"style", false}, {"boards", true}}};
    return read_record(in, "TransferProfileArchive", fields, [&](std::size_t index) {
        switch (index) {
            case 0:
                return read_text(in, document.name);
            case 1:
                return read_optional_record(in, document.layout, read_layout);
            case 2:
                return read_optional_record(in, document.style, read_style);
            default:
                return read_list(in, document.boards, read_board);
        }
    });
}

// Checks the form alone: any text passes as the format and any number from 0 to 4294967295 as the
// version. Neither is compared with an expected value here.
bool read_manifest(PullReader& in, TransferManifest& manifest) {
    static constexpr std::array<Field, 2> fields{{{"format", true}, {"version", true}}};
    return read_record(in, "TransferManifest", fields, [&](std::size_t index) {
        return index == 0 ? read_text(in, manifest.format) : read_integer(in, manifest.version, "u32");
    });
}

// Common frame of both public readers: it owns the cursor and the record for one text and is where
// the cursor's failure becomes the returned error string.
template <typename Record, typename ReadRoot>
Result<Record, std::string> read_entry(std::string_view text, ReadRoot&& read_root) {
    PullReader in(text);
    Record record;
    // finish() runs only after the root was read without failure, so an earlier error is never
    // replaced by one about what follows the root value.
    if (!read_root(in, record) || !in.finish()) return fail(in.error().text());
    return record;
}

}  // namespace

// Both members are required on reading, so both are written without a null case; the version is
// widened to 64 bits for the JSON value and read back as u32.
std::string write_transfer_manifest(const TransferManifest& manifest) {
    json::Object object;
    object.add("format", Value(manifest.format));
    object.add("version", Value(static_cast<std::uint64_t>(manifest.version)));
    return indented(Value(std::move(object)));
}

// The full tree exists in memory beside the text while it is printed, so the memory needed grows
// with the document.
std::string write_transfer_document(const TransferProfileArchive& document) {
    return indented(document_value(document));
}

Result<TransferManifest, std::string> read_transfer_manifest(std::string_view text) {
    return read_entry<TransferManifest>(text, read_manifest);
}

// On failure the caller gets the error text and no partial document.
Result<TransferProfileArchive, std::string> read_transfer_document(std::string_view text) {
    return read_entry<TransferProfileArchive>(text, read_document);
}

}  // namespace quorvane::application
