/*
 * Turns a stored item into the view the editor is answered with. Records come in by value, so
 * strings, settings and action lists are moved across rather than copied. item_view walks states,
 * triggers and events in their stored order and leaves states and events to the two local helpers;
 * item_view_json wraps it and serializes the result.
 */
#include "desktop/commands/item_views.hpp"

#include <utility>

namespace quorvane::desktop {

namespace view = domain::view;

namespace {

view::State state_view(state::StoredState state) {
    view::State out;
    out.id = state.id;
    out.uuid = std::move(state.uuid);
    // The names cross over here: the stored title becomes the view's name, while the view's title
    // is filled from title_state.
    out.name = std::move(state.title);
    out.title = std::move(state.title_state);
    out.icon = std::move(state.icon);
    out.color = std::move(state.color);
    return out;
}

view::ItemEvent event_view(state::StoredEvent event) {
    view::ItemEvent out;
    out.id = event.id;
    out.name = std::move(event.name);
    out.event_group_id = event.event_group_id;
    out.enabled = event.enabled;
    out.settings = std::move(event.settings);
    out.actions = std::move(event.actions);
    out.subscriptions.reserve(event.sources.size());
    for (state::EventSource& source : event.sources) {
        // Filled by position, so the order id, group, type, settings must match the fields of
        // EventSubscription.
        out.subscriptions.push_back(view::EventSubscription{
            source.id, std::move(source.group), std::move(source.type), std::move(source.settings)});
    }
    return out;
}

}  // namespace

view::Item item_view(state::StoredItem item) {
    view::Item out;
    out.id = item.id;
    out.board_id = item.board_id;
    out.row = item.row;
    out.col = item.col;
    out.states.reserve(item.states.size());
    for (state::StoredState& state : item.states) out.states.push_back(state_view(std::move(state)));
    out.triggers.reserve(item.triggers.size());
    for (state::StoredTrigger& trigger : item.triggers) {
        out.triggers.push_back(
            view::Trigger{trigger.id, std::string(trigger.type.text()), std::move(trigger.actions)});
    }
    out.events.reserve(item.events.size());
    for (state::StoredEvent& event : item.events) out.events.push_back(event_view(std::move(event)));
    return out;
}

std::string item_view_json(std::optional<state::StoredItem> item) {
    // Bare JSON null without quotes, so an empty cell differs from a string.
    if (!item) return "null";
    return view::to_json(item_view(std::move(*item)));
}

}  // namespace quorvane::desktop
