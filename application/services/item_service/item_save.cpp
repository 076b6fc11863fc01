/*
 * Turns a requested item into database rows, and also deletes items and builds requests that copy
 * them. A save reads what the item holds, checks the whole request against it, writes the item
 * row, triggers, events and states, and ends with a fresh snapshot of the current state. The
 * request is a full description: stored triggers, events and states it no longer covers are
 * removed. Triggers and events share one ActionTreeWriter, and the database work runs on the
 * connection passed in. Errors are returned at once without undoing earlier writes, so the caller
 * has to hold a transaction and roll it back.
 */
#include "application/services/item_service/item_save.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "application/ports/file_store.hpp"
#include "application/services/action_tree.hpp"
#include "application/services/event_support.hpp"
#include "application/services/item_service/state_steps.hpp"
#include "domain/trigger_type.hpp"
#include "kit/uuid.hpp"
#include "state/repositories/action_repository.hpp"
#include "state/repositories/event_repository.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

namespace {

// Refusal for an id the stored item does not hold, such as "Trigger 7 does not belong to this
// item".
domain::DomainError foreign_row(std::string_view kind, std::int32_t id) {
    return domain::DomainError::InvalidItemState{std::string(kind) + " " + std::to_string(id) +
                                                 " does not belong to this item"};
}

// Refusal for an id the item does hold but the request uses twice, since two entries would then
// write over the same row.
domain::DomainError repeated_row(std::string_view kind, std::int32_t id) {
    return domain::DomainError::InvalidItemState{std::string(kind) + " " + std::to_string(id) +
                                                 " is given more than once"};
}

// The rows the item holds before the save; empty for a new item.
struct StoredRows {
    // Compared with the requested cell at the end of a save: an item going from board 1, row 0,
    // column 0 to column 2 reports the first cell as vacated. Without a value, as for a new item,
    // nothing is vacated.
    std::optional<BoardCell> cell;                 // where the item was
    std::optional<std::int32_t> current_state_id;  // the state the item's snapshot named
    std::vector<state::StoredTrigger> triggers;
    std::vector<state::StoredEvent> events;
    std::vector<state::StoredState> states;
};

// Has to run before the item row is updated, because that update blanks the snapshot from which
// the current state id is taken. An unknown item id ends in ItemNotFound.
Result<StoredRows, domain::DomainError> read_stored_rows(const ItemRepositories& repositories,
                                                         state::Connection& connection, std::int32_t item_id) {
    auto item = repositories.items->find_by_id(connection, item_id);
    if (!item) return fail(std::move(item.error()));
    if (!*item) return fail(domain::DomainError::ItemNotFound{item_id});
    StoredRows rows;
    rows.cell = BoardCell{(*item)->board_id, (*item)->row, (*item)->col};
    // An item without a snapshot leaves the id empty, and the save then falls back to the first
    // state.
    if ((*item)->state) rows.current_state_id = (*item)->state->id;
    auto triggers = repositories.triggers->list_by_item(connection, item_id);
    if (!triggers) return fail(std::move(triggers.error()));
    auto events = repositories.events->list_by_item(connection, item_id);
    if (!events) return fail(std::move(events.error()));
    auto states = repositories.states->list_by_item(connection, item_id);
    if (!states) return fail(std::move(states.error()));
    rows.triggers = std::move(*triggers);
    rows.events = std::move(*events);
    rows.states = std::move(*states);
    return rows;
}

// Checks an id of the request against the item's rows of its kind and the ids seen so far.
template <typename Row>
Result<void, domain::DomainError> check_row_id(std::string_view kind, std::optional<std::int32_t> id,
                                               const std::vector<Row>& stored, std::unordered_set<std::int32_t>& seen) {
    // An entry without an id names no stored row, so there is nothing to check.
    if (!id) return {};
    // Ownership is tested before repetition, so a foreign id sent twice is reported as foreign. A
    // new item has no stored rows, which makes any id given in its request foreign.
    const bool owned = std::any_of(stored.begin(), stored.end(), [&](const Row& row) { return row.id == *id; });
    if (!owned) return fail(foreign_row(kind, *id));
    if (!seen.insert(*id).second) return fail(repeated_row(kind, *id));
    return {};
}

// Walks the requested tree depth first with one set of seen ids for all levels, so an action id
// that appears both as a parent and among its own descendants is refused as repeated.
Result<void, domain::DomainError> check_action_ids(const std::vector<SetActionDto>& actions,
                                                   const StoredActionForest& stored,
                                                   std::unordered_set<std::int32_t>& seen) {
    for (const SetActionDto& action : actions) {
        if (action.id) {
            // Only membership in the item's forest is tested, not the place in it, so an action
            // may be sent under another trigger, event or parent than the one it is stored under.
            if (!stored.holds_action(*action.id)) return fail(foreign_row("Action", *action.id));
            if (!seen.insert(*action.id).second) return fail(repeated_row("Action", *action.id));
        }
        for (const auto& [role, children] : action.children) {
            if (auto checked = check_action_ids(children, stored, seen); !checked) return checked;
        }
    }
    return {};
}

// Everything that can refuse a request before the first write: trigger types, and ids that are
// not this item's or are given twice. Gives the parsed trigger types in request order.
Result<std::vector<domain::TriggerType>, domain::DomainError> check_request(const SetItemDto& item,
                                                                           const StoredRows& stored,
                                                                           const StoredActionForest& forest) {
    // The parsed types line up with the triggers by index, one per trigger, and write_triggers
    // relies on that when it reads types[index].
    std::vector<domain::TriggerType> types;
    types.reserve(item.triggers.size());
    std::unordered_set<std::int32_t> seen_triggers;
    // One set serves triggers and events together, so an action id used under a trigger cannot be
    // used again under an event.
    std::unordered_set<std::int32_t> seen_actions;
    for (const SetTriggerDto& trigger : item.triggers) {
        auto type = domain::TriggerType::from_str(trigger.type);
        if (!type) return fail(domain::DomainError::InvalidItemState{std::move(type.error())});
        types.push_back(*type);
        if (auto checked = check_row_id("Trigger", trigger.id, stored.triggers, seen_triggers); !checked)
            return fail(std::move(checked.error()));
        if (auto checked = check_action_ids(trigger.actions, forest, seen_actions); !checked)
            return fail(std::move(checked.error()));
    }
    std::unordered_set<std::int32_t> seen_events;
    for (const ReconcileEventDto& event : item.events) {
        if (event.id) {
            const bool owned = std::any_of(stored.events.begin(), stored.events.end(),
                                           [&](const state::StoredEvent& own) { return own.id == *event.id; });
            // An unknown event id has an error of its own, EventNotFound, instead of the
            // InvalidItemState that check_row_id gives for triggers and states.
            if (!owned) return fail(domain::DomainError::EventNotFound{*event.id});
            if (!seen_events.insert(*event.id).second) return fail(repeated_row("Event", *event.id));
        }
        if (auto checked = check_action_ids(event.actions, forest, seen_actions); !checked)
            return fail(std::move(checked.error()));
    }
    std::unordered_set<std::int32_t> seen_states;
    for (const SetStateDto& state : item.states) {
        if (auto checked = check_row_id("State", state.id, stored.states, seen_states); !checked)
            return fail(std::move(checked.error()));
        // The save stores the sent version plus one.
        if (state.icon && state.icon->version == std::numeric_limits<std::int32_t>::max()) {
            // At 2147483647 the increment in write_states would overflow a signed 32-bit integer,
            // which is undefined in C++; 2147483646 still passes and is stored as 2147483647.
            // Refusing it here keeps the failure ahead of the first write.
            return fail(domain::DomainError::InvalidItemState{"icon version " + std::to_string(state.icon->version) +
                                                              " cannot be raised"});
        }
    }
    return types;
}

// Writes each trigger's row and actions; gives the stored triggers the request no longer has.
Result<std::vector<state::StoredTrigger>, domain::DomainError> write_triggers(
    const ItemRepositories& repositories, state::Connection& connection, ActionTreeWriter& trees,
    std::int32_t item_id, std::vector<state::StoredTrigger> stored, std::vector<SetTriggerDto> requested,
    const std::vector<domain::TriggerType>& types) {
    // A trigger named by id anywhere in the request is never reused by an entry without an id.
    std::unordered_set<std::int32_t> named;
    for (const SetTriggerDto& trigger : requested) {
        if (trigger.id) named.insert(*trigger.id);
    }
    // Example: with triggers 4 and 5 stored under the same type, a request of one entry without an
    // id followed by one with id 4 gives the first entry trigger 5. Matching against all stored
    // triggers would hand it 4, and both entries would write into one list.
    std::vector<state::StoredTrigger> leftover;
    for (state::StoredTrigger& trigger : stored) {
        if (!named.contains(trigger.id)) leftover.push_back(std::move(trigger));
    }

    for (std::size_t index = 0; index < requested.size(); ++index) {
        SetTriggerDto& trigger = requested[index];
        const domain::TriggerType type = types[index];
        std::int32_t list_id = 0;
        if (trigger.id) {
            // No list is passed here, so the one to write the actions into is taken from the
            // updated row.
            auto updated = repositories.triggers->update_type(connection, *trigger.id, type);
            if (!updated) return fail(std::move(updated.error()));
            list_id = updated->action_list_id;
        } else if (const auto reused = std::find_if(leftover.begin(), leftover.end(),
                                                    [&](const state::StoredTrigger& own) {
                                                        return own.type.text() == type.text();
                                                    });
                   reused != leftover.end()) {
            // An entry without an id takes over the first unnamed trigger of the same type. Its
            // row already fits and needs no write; only the actions in its list are written.
            list_id = reused->action_list_id;
            // Taking it out of the leftovers saves it from deletion and stops a second entry from
            // reusing it: two entries without ids against one stored trigger of that type give one
            // reuse and one insert.
            leftover.erase(reused);
        } else {
            // The list comes first because the trigger row is inserted with the list's id.
            auto list = repositories.action_tree.lists->insert(connection);
            if (!list) return fail(std::move(list.error()));
            auto inserted = repositories.triggers->insert(connection, item_id, list->id, type);
            if (!inserted) return fail(std::move(inserted.error()));
            list_id = list->id;
        }
        auto actions = trees.write(std::move(trigger.actions), list_id);
        if (!actions) return fail(std::move(actions.error()));
    }
    return leftover;
}

// Removes the triggers that write_triggers neither found by id nor reused, each with the action
// list it points to. The trigger rows go before the lists they refer to.
Result<void, domain::DomainError> delete_triggers(const ItemRepositories& repositories,
                                                  state::Connection& connection,
                                                  const std::vector<state::StoredTrigger>& triggers) {
    if (triggers.empty()) return {};
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> lists;
    for (const state::StoredTrigger& trigger : triggers) {
        ids.push_back(trigger.id);
        lists.push_back(trigger.action_list_id);
    }
    if (auto deleted = repositories.triggers->delete_many(connection, ids); !deleted)
        return fail(std::move(deleted.error()));
    if (auto deleted = repositories.action_tree.lists->delete_many(connection, lists); !deleted)
        return fail(std::move(deleted.error()));
    return {};
}

// Without a title the default TitleState is returned, and since write_states upserts it, leaving
// the title out of a request resets the stored one.
domain::TitleState title_of(const std::optional<SetTitleDto>& title) {
    domain::TitleState stored;
    if (!title) return stored;
    stored.value = title->value;
    stored.align = title->align;
    stored.font = title->font;
    stored.color = title->color;
    stored.size = title->size;
    return stored;
}

// Writes each state with its title, icon and color; gives the states as saved, in request order.
Result<std::vector<state::StoredState>, domain::DomainError> write_states(const ItemRepositories& repositories,
                                                                          FileStore& files,
                                                                          state::Connection& connection,
                                                                          std::int32_t item_id,
                                                                          const std::vector<state::StoredState>& stored,
                                                                          std::vector<SetStateDto> requested) {
    std::unordered_set<std::int32_t> named;
    for (const SetStateDto& state : requested) {
        if (state.id) named.insert(*state.id);
    }
    std::vector<std::int32_t> leftover;
    for (const state::StoredState& state : stored) {
        // Each dropped state id is taken once even if the stored rows repeat it. Unlike triggers,
        // states are not matched by content: one sent without its id is inserted as new, and the
        // stored one is deleted.
        if (!named.contains(state.id) &&
            std::find(leftover.begin(), leftover.end(), state.id) == leftover.end())
            leftover.push_back(state.id);
    }

    std::vector<state::StoredState> saved;
    saved.reserve(requested.size());
    for (SetStateDto& state : requested) {
        // The id was checked against the item's own states by check_request, which save_item_tx
        // runs before any write, so the update is aimed at a row of this item.
        auto row = state.id ? repositories.states->update(connection, *state.id, item_id, state.uuid, state.name)
                            : repositories.states->insert(connection, item_id, state.uuid, state.name);
        if (!row) return fail(std::move(row.error()));

        auto title = repositories.titles->upsert_title(connection, row->id, title_of(state.title));
        if (!title) return fail(std::move(title.error()));

        // The file is claimed under the uuid of the saved row, so the row has to be written first.
        // The path that comes back, not the requested one, is what gets stored.
        auto claimed = files.claim_file(state.icon ? std::string_view(state.icon->path) : std::string_view(),
                                        row->uuid);
        if (!claimed) return fail(std::move(claimed.error()));
        domain::IconState icon;
        icon.path = std::move(*claimed);
        // A requested version 3 is stored as 4, even when nothing else about the icon changed. A
        // state sent without an icon gets version 1 with the default color, scale and mode.
        icon.version = state.icon ? state.icon->version + 1 : 1;
        if (state.icon) {
            icon.color = std::move(state.icon->color);
            icon.scale = state.icon->scale;
            icon.mode = std::move(state.icon->mode);
        }
        auto stored_icon = repositories.icons->upsert_icon(connection, row->id, icon);
        if (!stored_icon) return fail(std::move(stored_icon.error()));

        // As with the title, a missing color is stored as the default and replaces what was there.
        domain::ColorState color;
        if (state.color) color.value = std::move(state.color->value);
        auto stored_color = repositories.colors->upsert_color(connection, row->id, color);
        if (!stored_color) return fail(std::move(stored_color.error()));

        // The parts are attached as the upserts returned them, so the state later passed to
        // write_current_state carries stored values rather than requested ones. The row is moved
        // from only here, after its id and uuid were last needed.
        state::StoredState saved_state = std::move(*row);
        saved_state.title_state = std::move(*title);
        saved_state.icon = std::move(*stored_icon);
        saved_state.color = std::move(*stored_color);
        saved.push_back(std::move(saved_state));
    }
    if (!leftover.empty()) {
        if (auto deleted = repositories.states->delete_many(connection, leftover); !deleted)
            return fail(std::move(deleted.error()));
    }
    return saved;
}

// Gathers only the lists that triggers and events point to directly. For a new item both inputs
// are empty, and so is the result.
std::vector<std::int32_t> root_lists_of(const std::vector<state::StoredTrigger>& triggers,
                                        const std::vector<state::StoredEvent>& events) {
    std::vector<std::int32_t> roots;
    roots.reserve(triggers.size() + events.size());
    for (const state::StoredTrigger& trigger : triggers) roots.push_back(trigger.action_list_id);
    for (const state::StoredEvent& event : events) roots.push_back(event.action_list_id);
    return roots;
}

// Adds the lists of the item's triggers and events to `roots`.
Result<void, domain::DomainError> append_item_root_lists(const ItemRepositories& repositories,
                                                         state::Connection& connection, std::int32_t item_id,
                                                         std::vector<std::int32_t>& roots) {
    auto triggers = repositories.triggers->list_by_item(connection, item_id);
    if (!triggers) return fail(std::move(triggers.error()));
    auto events = repositories.events->list_by_item(connection, item_id);
    if (!events) return fail(std::move(events.error()));
    // Both reads have succeeded by this point, so a failed read leaves the caller's roots as they
    // were.
    const std::vector<std::int32_t> listed = root_lists_of(*triggers, *events);
    roots.insert(roots.end(), listed.begin(), listed.end());
    return {};
}

// The copy carries no id, which makes write_states insert it, and has a fresh uuid that
// copy_request pairs with the old one. The name comes from the stored title field, while the
// styled title comes from title_state.
SetStateDto copy_state(const state::StoredState& state) {
    SetStateDto copy;
    copy.uuid = new_uuid_v4();
    copy.name = state.title;
    if (state.title_state) {
        const domain::TitleState& title = *state.title_state;
        // The fields are filled by position here, so their order has to follow the members of
        // SetTitleDto; title_of reads the same members by name.
        copy.title = SetTitleDto{title.value, title.font, title.size, title.align, title.color};
    }
    if (state.icon) {
        const domain::IconState& icon = *state.icon;
        // The version is copied as it stands and raised by the save, so an icon at version 3 gives
        // the copy version 4.
        copy.icon = SetIconDto{icon.path, icon.version, std::nullopt, icon.color, icon.scale, icon.mode};
    }
    if (state.color) copy.color = SetColorDto{state.color->value};
    return copy;
}

}  // namespace

// The result points into the given vector and is valid only while that vector lives unchanged; an
// empty vector gives null. If states 11 and 12 were saved, id 12 gives the second, while no id, or
// the id of a dropped state such as 9, gives the first.
const state::StoredState* pick_state_or_first(const std::vector<state::StoredState>& saved,
                                              std::optional<std::int32_t> id) {
    if (saved.empty()) return nullptr;
    if (id) {
        const auto found = std::find_if(saved.begin(), saved.end(),
                                        [&](const state::StoredState& state) { return state.id == *id; });
        if (found != saved.end()) return &*found;
    }
    return &saved.front();
}

// Order matters: stored rows are read before the item row is overwritten, the action forest is
// loaded before the check that consults it, and nothing is written until the whole request has
// passed. The result is empty when the item ends up without states; otherwise it is the update for
// the current state, with the vacated cell if the item moved.
ItemSaveResult save_item_tx(const ItemRepositories& repositories, FileStore& files, state::Connection& connection,
                            SetItemDto item) {
    StoredRows stored;
    if (item.id) {
        auto rows = read_stored_rows(repositories, connection, *item.id);
        if (!rows) return fail(std::move(rows.error()));
        stored = std::move(*rows);
    }
    ActionTreeWriter trees(repositories.action_tree, connection);
    if (auto loaded = trees.load(root_lists_of(stored.triggers, stored.events)); !loaded)
        return fail(std::move(loaded.error()));
    auto types = check_request(item, stored, trees.stored());
    if (!types) return fail(std::move(types.error()));

    // The item row; its snapshot is written anew at the end.
    auto row = item.id ? repositories.items->update(connection,
                                                    state::ItemUpdate{*item.id, item.board_id, item.row, item.col, {}})
                       : repositories.items->insert(connection, state::NewItem{item.board_id, item.row, item.col, {}});
    if (!row) return fail(std::move(row.error()));
    // A new item has its id only from here on, and the trigger, event and state rows all need it.
    const std::int32_t item_id = row->id;

    // Every tree is written before anything is deleted, so an action may move between the
    // item's triggers and events by keeping its id.
    auto removed_triggers = write_triggers(repositories, connection, trees, item_id, std::move(stored.triggers),
                                           std::move(item.triggers), *types);
    if (!removed_triggers) return fail(std::move(removed_triggers.error()));
    const EventRepositories event_repositories = repositories.event_repositories();
    auto events = write_item_events(event_repositories, connection, trees, item_id, std::move(stored.events),
                                    std::move(item.events));
    if (!events) return fail(std::move(events.error()));
    // One writer handles the trees of triggers and events, so it is finished only after both;
    // until then an id loaded under a trigger can still turn up in an event.
    if (auto finished = trees.finish(); !finished) return fail(std::move(finished.error()));
    if (auto deleted = delete_triggers(repositories, connection, *removed_triggers); !deleted)
        return fail(std::move(deleted.error()));
    if (auto deleted = delete_events(event_repositories, connection, events->removed); !deleted)
        return fail(std::move(deleted.error()));

    auto states = write_states(repositories, files, connection, item_id, stored.states, std::move(item.states));
    if (!states) return fail(std::move(states.error()));

    // The id was read before the row update blanked the snapshot, so an item keeps its current
    // state across a save as long as the request still contains that state.
    const state::StoredState* current = pick_state_or_first(*states, stored.current_state_id);
    // Without states there is no snapshot to write, and the one blanked by the row update stays
    // blank.
    if (current == nullptr) return std::optional<ItemStateUpdate>();
    auto update = write_current_state(connection, *repositories.items, item_id, *current);
    if (!update) return fail(std::move(update.error()));
    // A moved item is drawn at its old cell until that cell is told it is empty.
    if (stored.cell && *stored.cell != BoardCell{item.board_id, item.row, item.col}) update->vacated = stored.cell;
    return std::optional<ItemStateUpdate>(std::move(*update));
}

// Looks the item up first because its lists can be found only through its triggers and events,
// which are gone once the item row is deleted. An empty cell gives false and writes nothing.
Result<bool, domain::DomainError> delete_item_with_lists(const ItemRepositories& repositories,
                                                         state::Connection& connection,
                                                         const state::ItemPosition& cell) {
    auto found = repositories.items->find_at_position(connection, cell);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return false;
    // The item's cascade takes its triggers and events but not their lists; those go first,
    // which takes the triggers and events with them.
    std::vector<std::int32_t> roots;
    if (auto listed = append_item_root_lists(repositories, connection, (*found)->id, roots); !listed)
        return fail(std::move(listed.error()));
    if (auto deleted = delete_action_lists(repositories.action_tree, connection, roots); !deleted)
        return fail(std::move(deleted.error()));
    return repositories.items->delete_at_position(connection, cell);
}

// Deletes the action lists of every item on the board but issues no delete for the item rows. All
// roots are gathered before the single delete call, so a failed read leaves the lists in place.
Result<void, domain::DomainError> delete_board_item_lists(const ItemRepositories& repositories,
                                                          state::Connection& connection, std::int32_t board_id) {
    auto items = repositories.items->list_by_board(connection, board_id);
    if (!items) return fail(std::move(items.error()));
    std::vector<std::int32_t> roots;
    for (const state::StoredItem& item : *items) {
        if (auto listed = append_item_root_lists(repositories, connection, item.id, roots); !listed)
            return fail(std::move(listed.error()));
    }
    return delete_action_lists(repositories.action_tree, connection, roots);
}

// Whatever occupies the target cell is deleted before the save, since the unique cell index lets a
// cell hold one item. Both steps use the caller's connection, so if the save fails only a rollback
// brings the old item back.
ItemSaveResult copy_item_tx(const ItemRepositories& repositories, FileStore& files, state::Connection& connection,
                            SetItemDto copy) {
    if (auto cleared =
            delete_item_with_lists(repositories, connection, state::ItemPosition{copy.board_id, copy.row, copy.col});
        !cleared)
        return fail(std::move(cleared.error()));
    return save_item_tx(repositories, files, connection, std::move(copy));
}

// Builds the request in memory without touching the database. It has no item id, so saving it
// inserts a new item on the source's board at the given cell.
SetItemDto copy_request(const state::StoredItem& source, std::int32_t row, std::int32_t col) {
    SetItemDto copy;
    copy.board_id = source.board_id;
    copy.row = row;
    copy.col = col;
    copy.states.reserve(source.states.size());
    // The copy's states get fresh uuids, so its change-state actions follow them to its own states.
    StateRenames renames;
    // All states are copied before the first trigger or event, because an action may point at any
    // state of the item and needs the complete rename table.
    for (const state::StoredState& state : source.states) {
        copy.states.push_back(copy_state(state));
        renames.emplace(state.uuid, copy.states.back().uuid);
    }
    copy.triggers.reserve(source.triggers.size());
    for (const state::StoredTrigger& trigger : source.triggers) {
        copy.triggers.push_back(SetTriggerDto{std::string(trigger.type.text()), copy_action_input(trigger.actions), {}});
        // Without this, a copied action would still name the uuid of a state on the source item.
        // If state uuid A became B, an action aimed at A is aimed at B in the copy.
        retarget_change_states(copy.triggers.back().actions, renames);
    }
    copy.events.reserve(source.events.size());
    for (const state::StoredEvent& event : source.events) {
        ReconcileEventDto copied;
        copied.name = event.name;
        copied.actions = copy_action_input(event.actions);
        retarget_change_states(copied.actions, renames);
        for (const state::EventSource& source_row : event.sources) {
            // Each stored source goes back into the request form, with its group, type and
            // settings carried over.
            copied.subscriptions.push_back(
                SetEventSubscriptionDto{source_row.group, source_row.type, std::nullopt, source_row.settings});
        }
        copied.settings = event.settings;
        copy.events.push_back(std::move(copied));
    }
    return copy;
}

}  // namespace quorvane::application
