// The item editor's "item" record on any JSON: reading either yields a record or one failure text;
// a record never nests action lists past the limit, and written back as an object it reads the
// same. Through the command's argument reader the failure names the command and the key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/item_args.hpp"
#include "domain/action.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

using quorvane::fuzz::check;
namespace application = quorvane::application;
namespace desktop = quorvane::desktop;
namespace domain = quorvane::domain;
namespace json = quorvane::json;

namespace {

// Writes a member's key and decides from the last character whether a comma goes before it: none
// right after '{', one after a finished value. So "{" becomes {"id": and, once 1 is added, the
// next key gives {"id":1,"boardId":. The caller must have opened the object first, as back() needs
// a non-empty string.
void key(std::string& out, std::string_view name) {
    if (out.back() != '{') out += ',';
    json::append_string(out, name);
    out += ':';
}

void optional_int(std::string& out, std::string_view name, const std::optional<std::int32_t>& value) {
    key(out, name);
    out += value ? std::to_string(*value) : "null";
}

void optional_text(std::string& out, std::string_view name, const std::optional<std::string>& value) {
    key(out, name);
    if (value) {
        json::append_string(out, *value);
    } else {
        out += "null";
    }
}

void text(std::string& out, std::string_view name, const std::string& value) {
    key(out, name);
    json::append_string(out, value);
}

// Writes the key and the array, with the commas placed here, so write must append exactly one
// complete element and no separator. An empty vector gives []. Whatever write returns is dropped.
template <typename T, typename Write>
void list(std::string& out, std::string_view name, const std::vector<T>& values, Write&& write) {
    key(out, name);
    out += '[';
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) out += ',';
        write(out, values[index]);
    }
    out += ']';
}

// Appends the action and its children in one pass and gives how many action lists are nested from
// the one holding this action downwards. An action without roles gives 1; one whose child has a
// child of its own gives 3, as each level adds 1 to the deepest result below it.
std::size_t write_action(std::string& out, const application::SetActionDto& action) {
    out += '{';
    optional_int(out, "id", action.id);
    text(out, "uuid", action.uuid);
    text(out, "type", action.type);
    text(out, "group", action.group);
    optional_text(out, "settings", action.settings);
    key(out, "enabled");
    out += action.enabled ? "true" : "false";
    key(out, "children");
    out += '{';
    std::size_t depth = 1;
    for (const auto& [role, children] : action.children) {
        key(out, role);
        out += '[';
        for (std::size_t index = 0; index < children.size(); ++index) {
            if (index > 0) out += ',';
            depth = std::max(depth, 1 + write_action(out, children[index]));
        }
        out += ']';
        // A role with an empty list still counts as a level, though the loop above never ran:
        // {"then":[]} gives 2, not 1.
        depth = std::max<std::size_t>(depth, 2);
    }
    out += "}}";
    return depth;
}

// The record as an object; gives how deep its action lists nest.
std::size_t write_item(std::string& out, const application::SetItemDto& item) {
    std::size_t depth = 0;
    // Shared by the trigger and event lists, so depth ends as the deepest of them all. It runs
    // once per action, which leaves depth at 0 when no trigger or event holds one.
    const auto actions = [&](std::string& to, const application::SetActionDto& action) {
        depth = std::max(depth, write_action(to, action));
    };
    out += '{';
    optional_int(out, "id", item.id);
    key(out, "boardId");
    out += std::to_string(item.board_id);
    key(out, "row");
    out += std::to_string(item.row);
    key(out, "col");
    out += std::to_string(item.col);
    list(out, "states", item.states, [](std::string& to, const application::SetStateDto& state) {
        to += '{';
        optional_int(to, "id", state.id);
        text(to, "uuid", state.uuid);
        optional_text(to, "name", state.name);
        // Title, icon and color are each written as null when absent and as an object when
        // present, even if its fields are all null. The two forms must stay apart, since a state
        // without a title is not equal to one with an empty title.
        key(to, "title");
        if (const auto& title = state.title) {
            to += '{';
            optional_text(to, "font", title->font);
            optional_text(to, "value", title->value);
            key(to, "align");
            if (title->align) {
                json::append_string(to, title->align->text());
            } else {
                to += "null";
            }
            optional_text(to, "color", title->color);
            optional_int(to, "size", title->size);
            to += '}';
        } else {
            to += "null";
        }
        key(to, "icon");
        if (const auto& icon = state.icon) {
            to += '{';
            optional_int(to, "id", icon->id);
            text(to, "path", icon->path);
            key(to, "version");
            to += std::to_string(icon->version);
            optional_text(to, "color", icon->color);
            optional_int(to, "scale", icon->scale);
            optional_text(to, "mode", icon->mode);
            to += '}';
        } else {
            to += "null";
        }
        key(to, "color");
        if (state.color) {
            to += '{';
            optional_text(to, "value", state.color->value);
            to += '}';
        } else {
            to += "null";
        }
        to += '}';
    });
    // The trigger and event writers capture by reference to reach the actions lambda and, through
    // it, depth. The state writer needs no capture because states hold no action lists.
    list(out, "triggers", item.triggers, [&](std::string& to, const application::SetTriggerDto& trigger) {
        to += '{';
        optional_int(to, "id", trigger.id);
        text(to, "type", trigger.type);
        list(to, "actions", trigger.actions, actions);
        to += '}';
    });
    list(out, "events", item.events, [&](std::string& to, const application::ReconcileEventDto& event) {
        to += '{';
        optional_int(to, "id", event.id);
        text(to, "name", event.name);
        optional_text(to, "settings", event.settings);
        list(to, "actions", event.actions, actions);
        list(to, "subscriptions", event.subscriptions,
             [](std::string& sub, const application::SetEventSubscriptionDto& subscription) {
                 sub += '{';
                 optional_int(sub, "id", subscription.id);
                 text(sub, "group", subscription.group);
                 text(sub, "type", subscription.type);
                 optional_text(sub, "settings", subscription.settings);
                 sub += '}';
             });
        to += '}';
    });
    out += '}';
    return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto value = json::parse(input);
    if (!value) return 0;

    const auto item = desktop::read_set_item_dto(*value);
    if (!item) {
        check(!item.error().empty(), "a refusal has a text");
    } else {
        std::string written;
        // Writing also measures, so the nesting limit is checked on the first record before its
        // text is parsed again.
        const std::size_t depth = write_item(written, *item);
        check(depth <= domain::max_action_list_depth, "a read record nests within the limit");
        // The written text nests deeper than the input may have; the reader's budget is not the
        // point here.
        json::ReadOptions options;
        options.depth_budget = 1024;
        const auto again = json::parse(written, options);
        check(again.has_value(), "a written record is JSON");
        const auto reread = desktop::read_set_item_dto(*again);
        check(reread.has_value() && *reread == *item, "a record survives a round trip");
    }

    // Both outcomes above go on to here, so a refused value is also sent through the command's
    // reader. The parsed input is placed under "item" as a call would carry it, and the last
    // constructor argument marks the payload as not raw.
    json::Object object;
    object.add("item", *value);
    const json::Value args(std::move(object));
    const desktop::CommandArgs reader("set_item", args, false);
    const auto wrapped = reader.record<application::SetItemDto>("item", &desktop::read_set_item_dto);
    // Wrapping must not change the verdict: the argument reader accepts exactly the values
    // read_set_item_dto accepts. On a refusal the start of the text is compared exactly, so a
    // change to the command name or key above has to be made in that prefix too.
    check(wrapped.has_value() == item.has_value(), "the command reads what the reader reads");
    if (!wrapped) {
        check(wrapped.error().starts_with("invalid args `item` for command `set_item`: "),
              "a rejection names the key and the command");
    }
    return 0;
}
