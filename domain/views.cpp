/*
 * Builds compact JSON for the views by appending to a string the caller owns. An object function
 * opens a writer on that string and emits its members in call order, so moving a line here moves
 * the member in the output. Nested views, lists and optionals are written through the same string,
 * straight after their key, which lets a whole payload grow in one buffer. No call closes an
 * object: it ends with its writer's lifetime, at the end of the function. Actions take their own
 * recursive path, because their children are again lists of actions.
 */
#include "domain/views.hpp"

#include "kit/json/object_writer.hpp"

namespace quorvane::domain::view {
namespace {

// A JSON array of the elements, each written by `write`.
template <typename Element, typename Write>
void append_array(std::string& out, const std::vector<Element>& elements, Write write) {
    // The brackets are written even for an empty list, which gives [] and not null. A comma goes
    // before each element but the first, so two elements give [a,b] with no trailing comma.
    out += '[';
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if (index > 0) {
            out += ',';
        }
        write(out, elements[index]);
    }
    out += ']';
}

// Half of a recursion: this writes a list through append_action_view, which comes back here for
// each list of children. It ends at actions that have no children.
void append_actions(std::string& out, const std::vector<Action>& actions) {
    append_array(out, actions, append_action_view);
}

// The object writer with the members that only views have.
class Writer : public json::ObjectWriter {
public:
    using json::ObjectWriter::ObjectWriter;

    // The type of the value selects the append_json overload: a struct gives an object, a vector
    // an array, an empty optional null. key() returns the output string, and the value has to be
    // appended to it at once, before another member is started.
    template <typename View>
    void view(std::string_view name, const View& value) {
        append_json(key(name), value);
    }
    // Needed beside view(), which would look for an append_json of Action; lists of actions have
    // to go through append_action_view instead.
    void actions(std::string_view name, const std::vector<Action>& actions) {
        append_actions(key(name), actions);
    }
};

}  // namespace

// Has its own null branch because the writer of a title takes an extra argument, the spelling of
// the align names, which the generic optional overload cannot pass on.
void append_title_view(std::string& out, const std::optional<TitleState>& title) {
    if (title) {
        append_json(out, *title, AlignNames::View);
    } else {
        out += "null";
    }
}

void append_icon_view(std::string& out, const std::optional<IconState>& icon) {
    append_json(out, icon);
}

void append_color_view(std::string& out, const std::optional<ColorState>& color) {
    append_json(out, color);
}

// The braces fill StateView by position, so id, title, icon and color must stay in the order in
// which the struct declares them.
StateView StateView::from_snapshot(const std::optional<StateSnapshot>& snapshot) {
    if (!snapshot) {
        // Writes later as {"id":null,"title":null,"icon":null,"color":null}, so a reader finds the
        // same four members with or without a snapshot.
        return StateView{};
    }
    return StateView{snapshot->id, snapshot->title, snapshot->icon, snapshot->color};
}

// Absent sizes stay in the object: profile 3 with 4 rows and no column count gives
// {"profileId":3,"rows":4,"cols":null}.
void append_json(std::string& out, const Layout& layout) {
    Writer writer(out);
    writer.integer("profileId", layout.profile_id);
    writer.optional_integer("rows", layout.rows);
    writer.optional_integer("cols", layout.cols);
}

void append_json(std::string& out, const Style& style) {
    Writer writer(out);
    writer.integer("profileId", style.profile_id);
    writer.optional_integer("spacing", style.spacing);
    writer.optional_integer("itemBorder", style.item_border);
    writer.optional_text("itemBorderColor", style.item_border_color);
    writer.optional_integer("itemBorderRadius", style.item_border_radius);
    writer.optional_text("itemBackgroundColor", style.item_background_color);
    writer.optional_text("itemBackgroundImage", style.item_background_image);
    writer.optional_text("backgroundImage", style.background_image);
    writer.optional_text("backgroundColor", style.background_color);
}

void append_json(std::string& out, const Profile& profile) {
    Writer writer(out);
    writer.integer("id", profile.id);
    writer.text("name", profile.name);
    // Layout and style are optional in a profile, so either may come out as null here, unlike in
    // the client state payload, which holds both by value.
    writer.view("layout", profile.layout);
    writer.view("style", profile.style);
}

void append_json(std::string& out, const StateView& state) {
    Writer writer(out);
    writer.optional_integer("id", state.id);
    // The three parts are written by free functions instead of view(), so that the title gets its
    // view spelling of align. Each call must directly follow its key.
    append_title_view(writer.key("title"), state.title);
    append_icon_view(writer.key("icon"), state.icon);
    append_color_view(writer.key("color"), state.color);
}

void append_json(std::string& out, const ItemView& item) {
    Writer writer(out);
    writer.integer("id", item.id);
    writer.integer("boardId", item.board_id);
    writer.integer("row", item.row);
    writer.integer("col", item.col);
    // The state is held by value, so an item without a current state still carries an object, one
    // whose members are null.
    writer.view("state", item.state);
}

void append_json(std::string& out, const Page& page) {
    Writer writer(out);
    writer.integer("boardId", page.board_id);
    writer.integer("position", page.position);
}

void append_json(std::string& out, const Board& board) {
    Writer writer(out);
    writer.integer("boardId", board.board_id);
    writer.text("uuid", board.uuid);
    writer.optional_text("name", board.name);
    writer.optional_text("icon", board.icon);
    // A board without a page gives "page":null, while a board without items gives "items":[].
    writer.view("page", board.page);
    writer.view("items", board.items);
}

// Unlike StateView, this is a stored state being edited, so its id is a plain integer that is
// never null, and uuid and name come with it.
void append_json(std::string& out, const State& state) {
    Writer writer(out);
    writer.integer("id", state.id);
    writer.text("uuid", state.uuid);
    writer.optional_text("name", state.name);
    append_title_view(writer.key("title"), state.title);
    append_icon_view(writer.key("icon"), state.icon);
    append_color_view(writer.key("color"), state.color);
}

void append_json(std::string& out, const EventSubscription& subscription) {
    Writer writer(out);
    writer.integer("id", subscription.id);
    writer.text("group", subscription.group);
    writer.text("type", subscription.type);
    // The settings text is quoted as a whole, even when it holds JSON itself: {"a":1} is written
    // as "{\"a\":1}", and a reader has to parse it a second time.
    writer.optional_text("settings", subscription.settings);
}

void append_json(std::string& out, const Trigger& trigger) {
    Writer writer(out);
    writer.integer("id", trigger.id);
    writer.text("type", trigger.type);
    writer.actions("actions", trigger.actions);
}

void append_json(std::string& out, const ItemEvent& event) {
    Writer writer(out);
    writer.integer("id", event.id);
    writer.text("name", event.name);
    writer.optional_integer("eventGroupId", event.event_group_id);
    writer.boolean("enabled", event.enabled);
    writer.optional_text("settings", event.settings);
    writer.actions("actions", event.actions);
    writer.view("subscriptions", event.subscriptions);
}

// The editing form of an item: it carries all states with their triggers and events, where
// ItemView carries just the one state to show.
void append_json(std::string& out, const Item& item) {
    Writer writer(out);
    writer.integer("id", item.id);
    writer.integer("boardId", item.board_id);
    writer.integer("row", item.row);
    writer.integer("col", item.col);
    writer.view("states", item.states);
    writer.view("triggers", item.triggers);
    writer.view("events", item.events);
}

void append_json(std::string& out, const Event& event) {
    Writer writer(out);
    writer.integer("id", event.id);
    writer.text("name", event.name);
    writer.optional_integer("eventGroupId", event.event_group_id);
    writer.optional_integer("queueId", event.queue_id);
    writer.boolean("enabled", event.enabled);
}

// Leaves out name, group, queue and enabled, which the Event entry carries; the id is what joins
// the two.
void append_json(std::string& out, const EventActions& event) {
    Writer writer(out);
    writer.integer("id", event.id);
    writer.optional_text("settings", event.settings);
    writer.actions("actions", event.actions);
    writer.view("subscriptions", event.subscriptions);
}

void append_json(std::string& out, const EventGroup& group) {
    Writer writer(out);
    writer.integer("id", group.id);
    writer.text("name", group.name);
    writer.boolean("enabled", group.enabled);
}

void append_json(std::string& out, const Queue& queue) {
    Writer writer(out);
    writer.integer("id", queue.id);
    writer.text("name", queue.name);
    writer.integer("eventCount", queue.event_count);
}

void append_json(std::string& out, const IconFolder& folder) {
    Writer writer(out);
    writer.text("name", folder.name);
    // Plain strings have no append_json of their own, so the array gets a lambda that quotes and
    // escapes each file name.
    append_array(writer.key("icons"), folder.icons,
                 [](std::string& icons, const std::string& icon) { json::append_string(icons, icon); });
}

void append_json(std::string& out, const ClientStatePayload& payload) {
    Writer writer(out);
    writer.text("clientUuid", payload.client_uuid);
    writer.integer("profileId", payload.profile_id);
    writer.integer("boardId", payload.board_id);
    writer.view("boards", payload.boards);
    writer.view("layout", payload.layout);
    writer.view("style", payload.style);
}

void append_json(std::string& out, const Client& client) {
    Writer writer(out);
    writer.integer("id", client.id);
    writer.text("uuid", client.uuid);
    writer.text("name", client.name);
    writer.integer("profileId", client.profile_id);
    writer.integer("boardId", client.board_id);
    writer.boolean("online", client.online);
}

void append_json(std::string& out, const ClientState& state) {
    Writer writer(out);
    // The client may be absent and is then null, whereas profile and board are always numbers.
    writer.optional_integer("clientId", state.client_id);
    writer.integer("profileId", state.profile_id);
    writer.integer("boardId", state.board_id);
}

void append_action_view(std::string& out, const Action& action) {
    Writer writer(out);
    writer.integer("id", action.id);
    writer.text("uuid", action.uuid);
    writer.text("type", action.kind);
    writer.text("group", action.group);
    writer.integer("position", action.position);
    writer.optional_text("settings", action.settings);
    writer.boolean("enabled", action.enabled);
    // The object is built by hand because its member names are the roles, known only at run time.
    // Nothing else may go through the writer until the closing brace below is written.
    std::string& children = writer.key("children");
    children += '{';
    // The loop has no index to test, so this flag keeps the comma away from the first role.
    // Without children the loop is skipped and {} remains.
    bool first = true;
    for (const auto& [role, list] : action.children) {
        if (!first) {
            children += ',';
        }
        first = false;
        json::append_string(children, role);
        children += ':';
        // Recurses into the child actions: a role "then" holding one action gives
        // "children":{"then":[{...}]}, with that action's own children nested inside.
        append_actions(children, list);
    }
    children += '}';
}

std::string action_view_json(const Action& action) {
    std::string out;
    append_action_view(out, action);
    return out;
}

// An empty list gives the text [].
std::string action_view_json(const std::vector<Action>& actions) {
    std::string out;
    append_actions(out, actions);
    return out;
}

}  // namespace quorvane::domain::view
