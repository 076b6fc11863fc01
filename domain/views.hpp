#pragma once

// The model views: how the editor and the remote surfaces see profiles, boards, items, events and
// clients. Views are only written, as compact JSON: members in a fixed order, every member
// always present, an absent value as null, settings texts as JSON strings (never expanded).
// The editor side and the server side use these same writers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/action.hpp"
#include "domain/profile_look.hpp"
#include "domain/state_snapshot.hpp"

namespace quorvane::domain::view {

// "id", "name", "layout", "style"
struct Profile {
    std::int32_t id = 0;
    std::string name;
    std::optional<Layout> layout;
    std::optional<Style> style;
};

// An item's current state: "id", "title", "icon", "color". Title, icon and color are written as
// the views "Title" (value, align in lower case, font, color, size), "Icon" (id, path, version,
// color, scale, mode) and "Color" (value).
struct StateView {
    std::optional<std::int32_t> id;
    std::optional<TitleState> title;
    std::optional<IconState> icon;
    std::optional<ColorState> color;

    // The snapshot's id, title, icon and color; no snapshot gives every member null.
    [[nodiscard]] static StateView from_snapshot(const std::optional<StateSnapshot>& snapshot);
};

// An item as a surface shows it: "id", "boardId", "row", "col", "state" (always an object).
struct ItemView {
    std::int32_t id = 0;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    StateView state;
};

// "boardId", "position"
struct Page {
    std::int32_t board_id = 0;
    std::int32_t position = 0;
};

// "boardId", "uuid", "name", "icon", "page", "items"
struct Board {
    std::int32_t board_id = 0;
    std::string uuid;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<Page> page;
    std::vector<ItemView> items;
};

// One of an item's states as the editor edits it: "id", "uuid", "name", "title", "icon", "color".
struct State {
    std::int32_t id = 0;
    std::string uuid;
    std::optional<std::string> name;
    std::optional<TitleState> title;
    std::optional<IconState> icon;
    std::optional<ColorState> color;
};

// One row of the table event_source: "id", "group", "type", "settings".
struct EventSubscription {
    std::int32_t id = 0;
    std::string group;
    std::string type;
    std::optional<std::string> settings;
};

// "id", "type" (the trigger type's text, written unchanged), "actions" (action views).
struct Trigger {
    std::int32_t id = 0;
    std::string type;
    std::vector<Action> actions;
};

// An event bound to an item: "id", "name", "eventGroupId", "enabled", "settings", "actions",
// "subscriptions".
struct ItemEvent {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::int32_t> event_group_id;
    bool enabled = true;
    std::optional<std::string> settings;
    std::vector<Action> actions;
    std::vector<EventSubscription> subscriptions;
};

// An item with everything the editor edits: "id", "boardId", "row", "col", "states",
// "triggers", "events".
struct Item {
    std::int32_t id = 0;
    std::int32_t board_id = 0;
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::vector<State> states;
    std::vector<Trigger> triggers;
    std::vector<ItemEvent> events;
};

// An entry of the event list: "id", "name", "eventGroupId", "queueId", "enabled".
struct Event {
    std::int32_t id = 0;
    std::string name;
    std::optional<std::int32_t> event_group_id;
    std::optional<std::int32_t> queue_id;
    bool enabled = true;
};

// "id", "settings", "actions", "subscriptions"
struct EventActions {
    std::int32_t id = 0;
    std::optional<std::string> settings;
    std::vector<Action> actions;
    std::vector<EventSubscription> subscriptions;
};

// "id", "name", "enabled"
struct EventGroup {
    std::int32_t id = 0;
    std::string name;
    bool enabled = true;
};

// "id", "name", "eventCount"
struct Queue {
    std::int32_t id = 0;
    std::string name;
    std::int64_t event_count = 0;
};

// "name", "icons" (file names)
struct IconFolder {
    std::string name;
    std::vector<std::string> icons;
};

// Everything a surface needs to draw its current board: "clientUuid", "profileId", "boardId",
// "boards", "layout", "style" (layout and style always objects).
struct ClientStatePayload {
    std::string client_uuid;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;
    std::vector<Board> boards;
    Layout layout;
    Style style;
};

// A registered remote surface: "id", "uuid", "name", "profileId", "boardId", "online".
struct Client {
    std::int32_t id = 0;
    std::string uuid;
    std::string name;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;
    bool online = false;
};

// The editor's current client, profile and board: "clientId", "profileId", "boardId".
struct ClientState {
    std::optional<std::int32_t> client_id;
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;
};

// Each writer appends the view's compact JSON text.
void append_json(std::string& out, const Layout& layout);
void append_json(std::string& out, const Style& style);
void append_json(std::string& out, const Profile& profile);
void append_json(std::string& out, const StateView& state);
void append_json(std::string& out, const ItemView& item);
void append_json(std::string& out, const Page& page);
void append_json(std::string& out, const Board& board);
void append_json(std::string& out, const State& state);
void append_json(std::string& out, const EventSubscription& subscription);
void append_json(std::string& out, const Trigger& trigger);
void append_json(std::string& out, const ItemEvent& event);
void append_json(std::string& out, const Item& item);
void append_json(std::string& out, const Event& event);
void append_json(std::string& out, const EventActions& event);
void append_json(std::string& out, const EventGroup& group);
void append_json(std::string& out, const Queue& queue);
void append_json(std::string& out, const IconFolder& folder);
void append_json(std::string& out, const ClientStatePayload& payload);
void append_json(std::string& out, const Client& client);
void append_json(std::string& out, const ClientState& state);

// The view "Action": "id", "uuid", "type" (the kind), "group", "position", "settings" (the
// stored text as a JSON string, or null), "enabled", "children" (role -> array of action views;
// an empty object when there are none). The list id is not part of the view.
void append_action_view(std::string& out, const Action& action);
[[nodiscard]] std::string action_view_json(const Action& action);
[[nodiscard]] std::string action_view_json(const std::vector<Action>& actions);

// The parts of the state views, also used by other writers.
void append_title_view(std::string& out, const std::optional<TitleState>& title);
void append_icon_view(std::string& out, const std::optional<IconState>& icon);
void append_color_view(std::string& out, const std::optional<ColorState>& color);

// A list of views as a JSON array, in the order held ("item-state-updates" is a bare array of
// item views).
template <typename View>
void append_json(std::string& out, const std::vector<View>& views) {
    out += '[';
    for (std::size_t index = 0; index < views.size(); ++index) {
        if (index > 0) {
            out += ',';
        }
        append_json(out, views[index]);
    }
    out += ']';
}

// An optional view: null when absent (the current client state when there is none).
template <typename View>
void append_json(std::string& out, const std::optional<View>& view) {
    if (view) {
        append_json(out, *view);
    } else {
        out += "null";
    }
}

template <typename View>
[[nodiscard]] std::string to_json(const View& view) {
    std::string out;
    append_json(out, view);
    return out;
}

}  // namespace quorvane::domain::view
