/*
 * Lets a test save an item through the service, read it back through the repositories, and compare
 * the two as requests. The world owns the database, the fakes and the service, and creates one
 * profile and one board on construction. A round trip usually goes from a built request through
 * save and load to item_request; without_ids then removes the database ids on the loaded side,
 * while as_stored predicts the saved form on the sent side. For a save that should be refused,
 * dump is taken before and after and the texts compared.
 */
#pragma once

// The item service over a real database file, with the fakes of its ports, for the tests of item
// saves, positions, state steps and action trees: builders for requests, a reader of whole items
// back into the request form, and a dump of every item table to tell that nothing changed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/dto/item_dto.hpp"
#include "application/notifier.hpp"
#include "application/services/item_service/item_service.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "support/application/fake_file_store.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/row_counts.hpp"
#include "support/application/run_task.hpp"
#include "support/application/sqlite_item_repositories.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::testing {

// Request builders.
inline application::SetActionDto action(std::string uuid, std::string type = "log",
                                        std::map<std::string, std::vector<application::SetActionDto>> children = {}) {
    application::SetActionDto built;
    built.uuid = std::move(uuid);
    built.type = std::move(type);
    built.group = "system";
    built.children = std::move(children);
    return built;
}

// The icon has an empty path and version 0, so as_stored turns it into version 1 and leaves the
// path empty. No color is set, which as_stored fills with an empty record.
inline application::SetStateDto state_with_title(std::string uuid, std::string title) {
    application::SetStateDto built;
    built.uuid = std::move(uuid);
    built.name = "State";
    built.title = application::SetTitleDto{std::move(title), "Arial", 4, domain::TextAlign::Bottom, "#ffffff"};
    built.icon = application::SetIconDto{"", 0, std::nullopt, "#ffffff", 100, std::nullopt};
    return built;
}

inline application::SetTriggerDto trigger(std::string type, std::vector<application::SetActionDto> actions = {}) {
    return application::SetTriggerDto{std::move(type), std::move(actions), std::nullopt};
}

// The stored item in request form, every id kept (icon ids included), looks as stored.
inline application::SetActionDto action_request(const domain::Action& stored) {
    application::SetActionDto request;
    request.uuid = stored.uuid;
    request.type = stored.kind;
    request.group = stored.group;
    for (const auto& [role, children] : stored.children) {
        // Looking the role up before the loop creates its entry even when the stored list is
        // empty, so an empty role is not lost from the request.
        auto& list = request.children[role];
        for (const domain::Action& child : children) list.push_back(action_request(child));
    }
    request.enabled = stored.enabled;
    request.id = stored.id;
    request.settings = stored.settings;
    return request;
}

inline std::vector<application::SetActionDto> actions_request(const std::vector<domain::Action>& stored) {
    std::vector<application::SetActionDto> requests;
    for (const domain::Action& action : stored) requests.push_back(action_request(action));
    return requests;
}

// Builds a request that addresses the existing rows, since the ids of the item, states, icons,
// triggers, events, subscriptions and actions are all carried over. A test can change one field
// and save again, or pass the result to without_ids for comparison.
inline application::SetItemDto item_request(const state::StoredItem& item) {
    application::SetItemDto request;
    request.id = item.id;
    request.board_id = item.board_id;
    request.row = item.row;
    request.col = item.col;
    for (const state::StoredState& state : item.states) {
        application::SetStateDto entry;
        entry.uuid = state.uuid;
        entry.id = state.id;
        // The names cross over here: the stored state's `title` is the request's `name`, while the
        // request's `title` comes from `title_state`.
        entry.name = state.title;
        // Absent title, icon and color records stay absent in the request, so a comparison can
        // tell a missing record from an empty one.
        if (state.title_state) {
            const auto& title = *state.title_state;
            entry.title = application::SetTitleDto{title.value, title.font, title.size, title.align, title.color};
        }
        if (state.icon) {
            const auto& icon = *state.icon;
            entry.icon = application::SetIconDto{icon.path, icon.version, icon.id, icon.color, icon.scale, icon.mode};
        }
        if (state.color) entry.color = application::SetColorDto{state.color->value};
        request.states.push_back(std::move(entry));
    }
    for (const state::StoredTrigger& stored : item.triggers) {
        request.triggers.push_back(
            application::SetTriggerDto{std::string(stored.type.text()), actions_request(stored.actions), stored.id});
    }
    for (const state::StoredEvent& stored : item.events) {
        application::ReconcileEventDto event;
        event.name = stored.name;
        event.actions = actions_request(stored.actions);
        for (const state::EventSource& source : stored.sources) {
            event.subscriptions.push_back(
                application::SetEventSubscriptionDto{source.group, source.type, source.id, source.settings});
        }
        event.id = stored.id;
        event.settings = stored.settings;
        request.events.push_back(std::move(event));
    }
    return request;
}

// The request with every id removed (the item's, its rows' and the icons').
inline void strip_ids(std::vector<application::SetActionDto>& actions) {
    for (auto& entry : actions) {
        entry.id.reset();
        for (auto& [role, children] : entry.children) strip_ids(children);
    }
}

// Takes a copy, so the caller's request keeps its ids. The uuids, the board and the cell stay,
// because they are part of what is compared.
inline application::SetItemDto without_ids(application::SetItemDto request) {
    request.id.reset();
    for (auto& state : request.states) {
        state.id.reset();
        if (state.icon) state.icon->id.reset();
    }
    for (auto& entry : request.triggers) {
        entry.id.reset();
        strip_ids(entry.actions);
    }
    for (auto& event : request.events) {
        event.id.reset();
        strip_ids(event.actions);
        for (auto& subscription : event.subscriptions) subscription.id.reset();
    }
    return request;
}

// What the save stores for a request sent without ids: an icon version one up (1 without an
// icon), the path the fake file store claims, and present (empty) title and color records.
inline application::SetItemDto as_stored(application::SetItemDto request) {
    // Ids go first, so the result is to be compared with a loaded item that has also been through
    // without_ids. Apply this once per save: each pass raises the icon version again.
    request = without_ids(std::move(request));
    for (auto& state : request.states) {
        if (!state.title) state.title = application::SetTitleDto{};
        if (!state.color) state.color = application::SetColorDto{};
        if (!state.icon) state.icon = application::SetIconDto{};
        auto& icon = *state.icon;
        icon.version += 1;
        // The extension is looked for in the file name alone, so a dot in a folder does not count.
        // For state "s1", "/a/logo.png" becomes "/files/s1.png", while "/v1.2/logo" and "/a/.logo"
        // both become "/files/s1", as a leading dot starts no extension. An empty path stays
        // empty.
        if (!icon.path.empty()) {
            const auto slash = icon.path.find_last_of('/');
            const std::string file = slash == std::string::npos ? icon.path : icon.path.substr(slash + 1);
            const auto dot = file.find_last_of('.');
            icon.path = "/files/" + state.uuid + (dot == std::string::npos || dot == 0 ? "" : file.substr(dot));
        }
    }
    return request;
}

class ItemWorld {
public:
    // The profile comes first because add_board puts its id into the new board. The members, the
    // service included, are already built when this body runs.
    ItemWorld() {
        profile_id = must(state::SqliteProfileRepository().insert(database.connection(), "Main")).id;
        board_id = add_board("board-1");
    }
    // Deleting the copy also removes the implicit moves, so a world stays where it was built.
    ItemWorld(const ItemWorld&) = delete;
    ItemWorld& operator=(const ItemWorld&) = delete;

    std::int32_t add_board(const std::string& uuid) {
        return must(state::SqliteBoardRepository().insert(database.connection(),
                                                          state::NewBoard{profile_id, uuid, {}, {}, {}}))
            .id;
    }

    // Saves through the service; gives the saved item's id (the one in the request's cell).
    std::int32_t save(application::SetItemDto request) {
        // The cell is copied out before the request is moved into the service; afterwards the
        // request's fields could no longer be relied on.
        const state::ItemPosition cell{request.board_id, request.row, request.col};
        must(service.set_item_tx(std::move(request)));
        auto found = must(repositories.items->find_at_position(database.connection(), cell));
        if (!found) throw std::runtime_error("the saved item is not in its cell");
        return found->id;
    }

    [[nodiscard]] state::StoredItem load(std::int32_t item_id) {
        auto found = must(repositories.items->load_with_details(database.connection(), item_id));
        if (!found) throw std::runtime_error("no such item");
        return std::move(*found);
    }

    // An empty cell gives an empty optional, unlike load, which throws for an unknown id.
    [[nodiscard]] std::optional<state::StoredItem> at(std::int32_t board, std::int32_t row, std::int32_t col) {
        return must(repositories.items->find_at_position(database.connection(), state::ItemPosition{board, row, col}));
    }

    [[nodiscard]] std::int64_t count(std::string_view sql) { return count_rows(database, sql); }
    [[nodiscard]] std::int64_t unreachable_lists() { return unreachable_action_lists(database); }

    // Every row of every item table as text, to compare the whole store before and after.
    [[nodiscard]] std::string dump() {
        // A table missing from this list could change without the dump showing it, so a new item
        // table has to be added here.
        static constexpr std::string_view tables[] = {"item",   "state",       "title",       "icon",
                                                      "color",  "trigger",     "action_list", "action",
                                                      "action_child_list", "event", "event_source"};
        std::string text;
        for (const std::string_view table : tables) {
            text += std::string(table) + ":\n";
            // The backquotes are needed because a name such as "trigger" is an SQL keyword.
            // Sorting by the first column keeps the text from depending on the order in which the
            // database happens to return rows.
            auto statement = must(database.connection().prepare("SELECT * FROM `" + std::string(table) + "` ORDER BY 1"));
            while (must(statement.step())) {
                for (int column = 0; column < statement.column_count(); ++column) {
                    // NULL is written out so that it differs from an empty text: a row of 1, NULL
                    // and "" becomes "1|NULL||".
                    text += statement.column_is_null(column) ? "NULL" : statement.column_text(column);
                    text += '|';
                }
                text += '\n';
            }
        }
        return text;
    }

    // Members are built in this order and destroyed in reverse. The service takes the database,
    // repositories, files, broadcaster and executor, so it must stay below them; it is then also
    // destroyed before them.
    TempDatabase database;
    TaskRunner runner{2};
    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<FakeFileStore> files = std::make_shared<FakeFileStore>();
    application::ItemRepositories repositories = sqlite_item_repositories();
    application::ItemService service{database.database(), repositories, files,
                                     application::Notifier{broadcaster, runner.executor()}};
    std::int32_t profile_id = 0;
    std::int32_t board_id = 0;
};

}  // namespace quorvane::testing
