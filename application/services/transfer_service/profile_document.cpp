#include "application/services/transfer_service/profile_document.hpp"

// Reading goes through the strict tree with repeated keys kept, so that a repeated record key
// fails at its second occurrence and a missing one at its record's closing brace; keys a record
// does not list are skipped whatever they hold.

#include <array>
#include <limits>
#include <utility>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::application {
namespace {

using json::Position;
using json::ReadError;
using json::Value;

// ---- writing ----

Value optional_text(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}
Value optional_int(const std::optional<std::int32_t>& number) {
    return number ? Value(static_cast<std::int64_t>(*number)) : Value(nullptr);
}

Value action_value(const TransferAction& action);

Value action_list_value(const std::vector<TransferAction>& actions) {
    json::Array array;
    array.reserve(actions.size());
    for (const auto& action : actions) array.push_back(action_value(action));
    return Value(std::move(array));
}

Value action_value(const TransferAction& action) {
    json::Object object;
    object.add("type", Value(action.type));
    object.add("group", Value(action.group));
    object.add("settings", optional_text(action.settings));
    object.add("enabled", Value(action.enabled));
    json::Object children;
    for (const auto& [role, list] : action.children) children.add(role, action_list_value(list));
    object.add("children", Value(std::move(children)));
    return Value(std::move(object));
}

Value state_value(const TransferState& state) {
    json::Object object;
    object.add("name", optional_text(state.name));
    if (state.title) {
        json::Object title;
        title.add("value", optional_text(state.title->value));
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
    object.add("uuid", optional_text(state.uuid));
    return Value(std::move(object));
}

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

Value document_value(const TransferProfileArchive& document) {
    json::Object object;
    object.add("name", Value(document.name));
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

void indent(std::string& out, std::size_t level) {
    out.append(level * 2, ' ');
}

// Two blanks a level, "key": value, empty containers on one line.
void append_indented(std::string& out, const Value& value, std::size_t level) {
    if (const auto* array = value.if_array()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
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
    json::append(out, value);
}

std::string indented(const Value& value) {
    std::string out;
    append_indented(out, value, 0);
    return out;
}

// ---- reading ----

template <typename T>
using Read = Result<T, ReadError>;

ReadError at(std::string message, Position position) {
    return ReadError{std::move(message), position};
}

struct Field {
    std::string_view name;
    bool required;
};

// A record given as an object (members by name, unknown keys skipped) or as an array of its
// first `array_fields` values in table order. `read_field(index, value)` reads one value.
template <std::size_t N, typename ReadField>
Read<void> read_record(const Value& value, std::string_view record, const std::array<Field, N>& fields,
                       std::size_t array_fields, ReadField&& read_field) {
    if (const json::Array* array = value.if_array()) {
        if (array->size() < array_fields) {
            const std::string expected = "struct " + std::string(record) + " with " +
                                         std::to_string(array_fields) +
                                         (array_fields == 1 ? " element" : " elements");
            return fail(at(json::invalid_length(array->size(), expected), value.end));
        }
        if (array->size() > array_fields) return fail(at("trailing characters", (*array)[array_fields].end));
        for (std::size_t index = 0; index < array_fields; ++index) {
            if (auto read = read_field(index, (*array)[index]); !read) return read;
        }
        return {};
    }
    const json::Object* object = value.if_object();
    if (object == nullptr)
        return fail(at(json::invalid_type(value, "struct " + std::string(record)), value.end));
    std::array<bool, N> seen{};
    for (const json::Member& member : object->members) {
        for (std::size_t index = 0; index < N; ++index) {
            if (member.key != fields[index].name) continue;
            if (seen[index]) return fail(at(json::duplicate_field(fields[index].name), member.key_end));
            seen[index] = true;
            if (auto read = read_field(index, member.value); !read) return read;
            break;
        }
    }
    for (std::size_t index = 0; index < N; ++index) {
        if (fields[index].required && !seen[index])
            return fail(at(json::missing_field(fields[index].name), value.end));
    }
    return {};
}

Read<void> read_text(const Value& value, std::string& target) {
    auto text = json::read_string(value);
    if (!text) return fail(at(std::move(text.error()), value.end));
    target = std::move(*text);
    return {};
}

Read<void> read_optional_text(const Value& value, std::optional<std::string>& target) {
    auto text = json::read_optional_string(value);
    if (!text) return fail(at(std::move(text.error()), value.end));
    target = std::move(*text);
    return {};
}

Read<void> read_bool(const Value& value, bool& target) {
    const bool* flag = value.if_bool();
    if (flag == nullptr) return fail(at(json::invalid_type(value, "a boolean"), value.end));
    target = *flag;
    return {};
}

Read<void> read_i32(const Value& value, std::int32_t& target) {
    if (!value.is_integer()) return fail(at(json::invalid_type(value, "i32"), value.end));
    const auto number = value.to_int64();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return fail(at(json::invalid_value(value, "i32"), value.end));
    }
    target = static_cast<std::int32_t>(*number);
    return {};
}

Read<void> read_optional_i32(const Value& value, std::optional<std::int32_t>& target) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    std::int32_t number = 0;
    if (auto read = read_i32(value, number); !read) return read;
    target = number;
    return {};
}

Read<void> read_u32(const Value& value, std::uint32_t& target) {
    if (!value.is_integer()) return fail(at(json::invalid_type(value, "u32"), value.end));
    const auto number = value.to_uint64();
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
        return fail(at(json::invalid_value(value, "u32"), value.end));
    }
    target = static_cast<std::uint32_t>(*number);
    return {};
}

template <typename T, typename ReadElement>
Read<void> read_list(const Value& value, std::vector<T>& target, ReadElement&& read_element) {
    const json::Array* array = value.if_array();
    if (array == nullptr) return fail(at(json::invalid_type(value, "a sequence"), value.end));
    std::vector<T> elements;
    elements.reserve(array->size());
    for (const Value& element : *array) {
        T record;
        if (auto read = read_element(element, record); !read) return read;
        elements.push_back(std::move(record));
    }
    target = std::move(elements);
    return {};
}

template <typename T, typename ReadRecord>
Read<void> read_optional_record(const Value& value, std::optional<T>& target, ReadRecord&& read_one) {
    if (value.is_null()) {
        target.reset();
        return {};
    }
    T record;
    if (auto read = read_one(value, record); !read) return read;
    target = std::move(record);
    return {};
}

Read<void> read_action(const Value& value, TransferAction& action);

Read<void> read_actions(const Value& value, std::vector<TransferAction>& target) {
    return read_list(value, target, read_action);
}

Read<void> read_children(const Value& value,
                         std::unordered_map<std::string, std::vector<TransferAction>>& target) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return fail(at(json::invalid_type(value, "a map"), value.end));
    target.clear();
    for (const json::Member& member : object->members) {
        std::vector<TransferAction> list;
        if (auto read = read_actions(member.value, list); !read) return read;
        // A repeated role: the later list replaces the earlier one.
        target[member.key] = std::move(list);
    }
    return {};
}

Read<void> read_action(const Value& value, TransferAction& action) {
    static constexpr std::array<Field, 5> fields{
        {{"type", true}, {"group", true}, {"settings", false}, {"enabled", false}, {"children", true}}};
    return read_record(value, "TransferAction", fields, 5,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, action.type);
                               case 1:
                                   return read_text(field, action.group);
                               case 2:
                                   return read_optional_text(field, action.settings);
                               case 3:
                                   return read_bool(field, action.enabled);
                               default:
                                   return read_children(field, action.children);
                           }
                       });
}

Read<void> read_title(const Value& value, TransferTitle& title) {
    static constexpr std::array<Field, 5> fields{
        {{"value", false}, {"align", false}, {"font", false}, {"color", false}, {"size", false}}};
    return read_record(value, "TransferTitle", fields, 5,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_optional_text(field, title.value);
                               case 1: {
                                   if (field.is_null()) {
                                       title.align.reset();
                                       return {};
                                   }
                                   auto align = domain::read_text_align(field);
                                   if (!align) return fail(at(std::move(align.error()), field.end));
                                   title.align = *align;
                                   return {};
                               }
                               case 2:
                                   return read_optional_text(field, title.font);
                               case 3:
                                   return read_optional_text(field, title.color);
                               default:
                                   return read_optional_i32(field, title.size);
                           }
                       });
}

Read<void> read_icon(const Value& value, TransferIcon& icon) {
    static constexpr std::array<Field, 4> fields{
        {{"path", true}, {"color", false}, {"scale", false}, {"mode", false}}};
    return read_record(value, "TransferIcon", fields, 4,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, icon.path);
                               case 1:
                                   return read_optional_text(field, icon.color);
                               case 2:
                                   return read_optional_i32(field, icon.scale);
                               default:
                                   return read_optional_text(field, icon.mode);
                           }
                       });
}

Read<void> read_color(const Value& value, TransferColor& color) {
    static constexpr std::array<Field, 1> fields{{{"value", false}}};
    return read_record(value, "TransferColor", fields, 1, [&](std::size_t, const Value& field) -> Read<void> {
        return read_optional_text(field, color.value);
    });
}

Read<void> read_state(const Value& value, TransferState& state) {
    static constexpr std::array<Field, 5> fields{
        {{"name", false}, {"title", false}, {"icon", false}, {"color", false}, {"uuid", false}}};
    // The array form lists the four appearance values only.
    return read_record(value, "TransferState", fields, 4,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_optional_text(field, state.name);
                               case 1:
                                   return read_optional_record(field, state.title, read_title);
                               case 2:
                                   return read_optional_record(field, state.icon, read_icon);
                               case 3:
                                   return read_optional_record(field, state.color, read_color);
                               default:
                                   return read_optional_text(field, state.uuid);
                           }
                       });
}

Read<void> read_trigger(const Value& value, TransferTrigger& trigger) {
    static constexpr std::array<Field, 2> fields{{{"type", true}, {"actions", true}}};
    return read_record(
        value, "TransferTrigger", fields, 2, [&](std::size_t index, const Value& field) -> Read<void> {
            return index == 0 ? read_text(field, trigger.type) : read_actions(field, trigger.actions);
        });
}

Read<void> read_subscription(const Value& value, TransferEventSubscription& subscription) {
    static constexpr std::array<Field, 3> fields{{{"group", true}, {"kind", true}, {"settings", false}}};
    return read_record(value, "TransferEventSubscription", fields, 3,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, subscription.group);
                               case 1:
                                   return read_text(field, subscription.kind);
                               default:
                                   return read_optional_text(field, subscription.settings);
                           }
                       });
}

Read<void> read_event(const Value& value, TransferEvent& event) {
    static constexpr std::array<Field, 5> fields{{{"name", true},
                                                  {"enabled", false},
                                                  {"settings", false},
                                                  {"subscriptions", true},
                                                  {"actions", true}}};
    return read_record(value, "TransferEvent", fields, 5,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, event.name);
                               case 1:
                                   return read_bool(field, event.enabled);
                               case 2:
                                   return read_optional_text(field, event.settings);
                               case 3:
                                   return read_list(field, event.subscriptions, read_subscription);
                               default:
                                   return read_actions(field, event.actions);
                           }
                       });
}

Read<void> read_item(const Value& value, TransferItem& item) {
    static constexpr std::array<Field, 5> fields{
        {{"row", true}, {"col", true}, {"states", true}, {"triggers", true}, {"events", true}}};
    return read_record(value, "TransferItem", fields, 5,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_i32(field, item.row);
                               case 1:
                                   return read_i32(field, item.col);
                               case 2:
                                   return read_list(field, item.states, read_state);
                               case 3:
                                   return read_list(field, item.triggers, read_trigger);
                               default:
                                   return read_list(field, item.events, read_event);
                           }
                       });
}

Read<void> read_page(const Value& value, TransferPage& page) {
    static constexpr std::array<Field, 1> fields{{{"position", true}}};
    return read_record(value, "TransferPage", fields, 1, [&](std::size_t, const Value& field) -> Read<void> {
        return read_i32(field, page.position);
    });
}

Read<void> read_board(const Value& value, TransferBoard& board) {
    static constexpr std::array<Field, 5> fields{
        {{"uuid", true}, {"name", false}, {"icon", false}, {"page", false}, {"items", true}}};
    return read_record(value, "TransferBoard", fields, 5,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, board.uuid);
                               case 1:
                                   return read_optional_text(field, board.name);
                               case 2:
                                   return read_optional_text(field, board.icon);
                               case 3:
                                   return read_optional_record(field, board.page, read_page);
                               default:
                                   return read_list(field, board.items, read_item);
                           }
                       });
}

Read<void> read_layout(const Value& value, TransferLayout& layout) {
    static constexpr std::array<Field, 2> fields{{{"rows", false}, {"cols", false}}};
    return read_record(
        value, "TransferLayout", fields, 2, [&](std::size_t index, const Value& field) -> Read<void> {
            return index == 0 ? read_optional_i32(field, layout.rows) : read_optional_i32(field, layout.cols);
        });
}

Read<void> read_style(const Value& value, TransferStyle& style) {
    static constexpr std::array<Field, 8> fields{{{"spacing", false},
                                                  {"itemBorder", false},
                                                  {"itemBorderColor", false},
                                                  {"itemBorderRadius", false},
                                                  {"itemBackgroundColor", false},
                                                  {"itemBackgroundImage", false},
                                                  {"backgroundImage", false},
                                                  {"backgroundColor", false}}};
    return read_record(value, "TransferStyle", fields, 8,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_optional_i32(field, style.spacing);
                               case 1:
                                   return read_optional_i32(field, style.item_border);
                               case 2:
                                   return read_optional_text(field, style.item_border_color);
                               case 3:
                                   return read_optional_i32(field, style.item_border_radius);
                               case 4:
                                   return read_optional_text(field, style.item_background_color);
                               case 5:
                                   return read_optional_text(field, style.item_background_image);
                               case 6:
                                   return read_optional_text(field, style.background_image);
                               default:
                                   return read_optional_text(field, style.background_color);
                           }
                       });
}

Read<void> read_document(const Value& value, TransferProfileArchive& document) {
    static constexpr std::array<Field, 4> fields{
        {{"name", true}, {"layout", false}, {"style", false}, {"boards", true}}};
    return read_record(value, "TransferProfileArchive", fields, 4,
                       [&](std::size_t index, const Value& field) -> Read<void> {
                           switch (index) {
                               case 0:
                                   return read_text(field, document.name);
                               case 1:
                                   return read_optional_record(field, document.layout, read_layout);
                               case 2:
                                   return read_optional_record(field, document.style, read_style);
                               default:
                                   return read_list(field, document.boards, read_board);
                           }
                       });
}

Read<void> read_manifest(const Value& value, TransferManifest& manifest) {
    static constexpr std::array<Field, 2> fields{{{"format", true}, {"version", true}}};
    return read_record(
        value, "TransferManifest", fields, 2, [&](std::size_t index, const Value& field) -> Read<void> {
            return index == 0 ? read_text(field, manifest.format) : read_u32(field, manifest.version);
        });
}

template <typename Record, typename ReadRoot>
Result<Record, std::string> read_entry(std::string_view text, ReadRoot&& read_root) {
    json::ReadOptions options;
    options.duplicate_keys = json::DuplicateKeys::Keep;
    auto tree = json::parse(text, options);
    if (!tree) return fail(tree.error().text());
    Record record;
    if (auto read = read_root(*tree, record); !read) return fail(read.error().text());
    return record;
}

}  // namespace

std::string write_transfer_manifest(const TransferManifest& manifest) {
    json::Object object;
    object.add("format", Value(manifest.format));
    object.add("version", Value(static_cast<std::uint64_t>(manifest.version)));
    return indented(Value(std::move(object)));
}

std::string write_transfer_document(const TransferProfileArchive& document) {
    return indented(document_value(document));
}

Result<TransferManifest, std::string> read_transfer_manifest(std::string_view text) {
    return read_entry<TransferManifest>(text, read_manifest);
}

Result<TransferProfileArchive, std::string> read_transfer_document(std::string_view text) {
    return read_entry<TransferProfileArchive>(text, read_document);
}

}  // namespace quorvane::application
