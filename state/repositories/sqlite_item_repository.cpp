#include "state/repositories/sqlite_item_repository.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/action.hpp"
#include "domain/text_align.hpp"
#include "state/repositories/repository_support.hpp"
#include "state/repositories/sqlite_action_repository.hpp"
#include "state/repositories/sqlite_event_repository.hpp"
#include "state/sql/inserts.hpp"
#include "state/sql/run.hpp"
#include "state/sql/statements.hpp"

namespace quorvane::state {

namespace {

StoredItem to_stored_item(sql::ItemRow row) {
    StoredItem item;
    item.id = row.id;
    item.board_id = row.board_id;
    item.row = row.row;
    item.col = row.col;
    // A text that is not a snapshot reads as the default snapshot: a damaged column never
    // hides the item. The warning names the item.
    item.state = domain::read_state_snapshot(row.state, row.id);
    return item;
}

domain::TitleState to_title_state(const sql::TitleRow& row) {
    domain::TitleState title;
    title.value = row.title;
    title.align = domain::TextAlign::from_stored(row.align);
    title.font = row.font;
    title.color = row.color;
    title.size = row.size;
    return title;
}

domain::IconState to_icon_state(sql::IconRow row) {
    domain::IconState icon;
    icon.id = row.id;
    icon.path = std::move(row.path);
    icon.version = row.version;
    icon.color = std::move(row.color);
    icon.scale = row.scale;
    icon.mode = std::move(row.mode);
    return icon;
}

domain::ColorState to_color_state(sql::ColorRow row) {
    return domain::ColorState{std::move(row.color)};
}

StoredState to_stored_state(sql::StateRow row) {
    StoredState state;
    state.id = row.id;
    state.uuid = std::move(row.uuid);
    state.item_id = row.item_id;
    state.title = std::move(row.title);
    return state;
}

StoredState to_stored_state_with_appearance(sql::StateWithAppearanceRow row) {
    StoredState state = to_stored_state(std::move(row.state));
    if (row.title) state.title_state = to_title_state(*row.title);
    if (row.icon) state.icon = to_icon_state(std::move(*row.icon));
    if (row.color) state.color = to_color_state(std::move(*row.color));
    return state;
}

RepositoryResult<sql::NewItemRow> item_row(std::int32_t board_id, std::int32_t row, std::int32_t col,
                                           const std::optional<domain::StateSnapshot>& state) {
    auto text = domain::write_state_snapshot(state);
    if (!text) return fail(std::move(text.error()));
    return sql::NewItemRow{board_id, row, col, std::move(*text)};
}

// What one item load may assemble. The editor builds trees of a few dozen actions; only a damaged
// file that shares lists below several actions (each share assembled again) comes near it.
constexpr std::size_t max_assembled_actions = 10'000;
// How deep lists may nest, the root list counted as the first. What the system writes comes
// through the JSON readers, which refuse deeper trees; a damaged file's long chain would otherwise
// exhaust the stack of the recursive assembly and of everything that walks the tree after it.
constexpr std::size_t max_nesting_depth = domain::max_action_list_depth;

// The action trees below an item's triggers and events, loaded level by level.
class ActionForest {
public:
    explicit ActionForest(std::int32_t item_id) : item_id_(item_id) {}

    // Loads every list below the given root lists: per level one statement for the actions and,
    // when some came back, one for their child lists. A list is loaded once even when a damaged
    // file reaches it again, so the loop always ends; it stops early past the nesting limit.
    [[nodiscard]] RepositoryStatus load(Connection& connection, std::vector<std::int32_t> level) {
        const SqliteActionRepository actions;
        const SqliteActionChildListRepository child_lists;
        std::unordered_set<std::int32_t> loaded_lists;
        for (std::size_t depth = 1; !level.empty(); ++depth) {
            loaded_lists.insert(level.begin(), level.end());
            auto level_actions = actions.list_by_action_lists(connection, level);
            if (!level_actions) return fail(std::move(level_actions.error()));
            if (level_actions->empty()) break;
            // Every list of this level sits at least this deep in some tree; an empty one may.
            if (depth > max_nesting_depth) return fail(too_deep());

            std::vector<std::int32_t> action_ids;
            action_ids.reserve(level_actions->size());
            for (auto& action : *level_actions) {
                action_ids.push_back(action.id);
                const std::int32_t list_id = action.action_list_id;
                actions_by_list_[list_id].push_back(std::move(action));
            }

            auto links = child_lists.list_by_actions(connection, action_ids);
            if (!links) return fail(std::move(links.error()));
            std::vector<std::int32_t> next_level;
            next_level.reserve(links->size());
            for (auto& link : *links) {
                if (!loaded_lists.contains(link.action_list_id)) next_level.push_back(link.action_list_id);
                links_by_action_[link.action_id].push_back(Link{std::move(link.role), link.action_list_id});
            }
            level = std::move(next_level);
        }
        return {};
    }

    // The list's actions in stored order, each with its nested lists under their roles. A list
    // reached twice is assembled twice. A damaged file fails: a list nested below itself, lists
    // nested deeper than max_nesting_depth, or trees that together come to more than
    // max_assembled_actions.
    [[nodiscard]] RepositoryResult<std::vector<domain::Action>> assemble(std::int32_t action_list_id) {
        std::vector<std::int32_t> ancestors;
        return assemble(action_list_id, ancestors);
    }

private:
    struct Link {
        std::string role;
        std::int32_t action_list_id;
    };

    [[nodiscard]] domain::DomainError too_deep() const {
        return domain::DomainError::infrastructure(
            "the action trees of item " + std::to_string(item_id_) + " nest lists more than " +
            std::to_string(max_nesting_depth) + " deep; the stored action tree is damaged");
    }

    RepositoryResult<std::vector<domain::Action>> assemble(std::int32_t action_list_id,
                                                           std::vector<std::int32_t>& ancestors) {
        std::vector<domain::Action> assembled;
        const auto found = actions_by_list_.find(action_list_id);
        if (found == actions_by_list_.end()) return assembled;
        if (std::find(ancestors.begin(), ancestors.end(), action_list_id) != ancestors.end()) {
            return fail(domain::DomainError::infrastructure(
                "action list " + std::to_string(action_list_id) +
                " is nested below one of its own actions; the stored action tree is damaged"));
        }
        // A list first loaded at a shallow level can still sit deeper below another root.
        if (ancestors.size() >= max_nesting_depth) return fail(too_deep());
        // Counted before copying: shared lists multiply, and the copies must stop early.
        assembled_count_ += found->second.size();
        if (assembled_count_ > max_assembled_actions) {
            return fail(domain::DomainError::infrastructure(
                "the action trees of item " + std::to_string(item_id_) + " come to more than " +
                std::to_string(max_assembled_actions) + " actions; the stored action tree is damaged"));
        }
        ancestors.push_back(action_list_id);
        assembled.reserve(found->second.size());
        for (const domain::Action& action : found->second) {
            domain::Action copy = action;
            if (const auto links = links_by_action_.find(action.id); links != links_by_action_.end()) {
                // Of two links under one role, the later one wins.
                for (const Link& link : links->second) {
                    auto nested = assemble(link.action_list_id, ancestors);
                    if (!nested) return fail(std::move(nested.error()));
                    copy.children.insert_or_assign(link.role, std::move(*nested));
                }
            }
            assembled.push_back(std::move(copy));
        }
        ancestors.pop_back();
        return assembled;
    }

    std::int32_t item_id_;
    std::size_t assembled_count_ = 0;  // over every tree of the item
    std::unordered_map<std::int32_t, std::vector<domain::Action>> actions_by_list_;
    std::unordered_map<std::int32_t, std::vector<Link>> links_by_action_;
};

RepositoryResult<std::optional<StoredItem>> load_details(Connection& connection,
                                                         RepositoryResult<std::optional<StoredItem>> found) {
    if (!found || !*found) return found;
    StoredItem item = std::move(**found);

    auto states = SqliteStateRepository().list_by_item(connection, item.id);
    if (!states) return fail(std::move(states.error()));
    auto triggers = SqliteTriggerRepository().list_by_item(connection, item.id);
    if (!triggers) return fail(std::move(triggers.error()));
    auto events = SqliteEventRepository().list_by_item(connection, item.id);
    if (!events) return fail(std::move(events.error()));

    std::vector<std::int32_t> roots;
    roots.reserve(triggers->size() + events->size());
    for (const auto& trigger : *triggers) roots.push_back(trigger.action_list_id);
    for (const auto& event : *events) roots.push_back(event.action_list_id);

    ActionForest forest(item.id);
    if (auto loaded = forest.load(connection, std::move(roots)); !loaded)
        return fail(std::move(loaded.error()));
    // Triggers and events alike own a root list and take its tree.
    const auto attach_actions = [&forest](auto& owners) -> RepositoryStatus {
        for (auto& owner : owners) {
            auto actions = forest.assemble(owner.action_list_id);
            if (!actions) return fail(std::move(actions.error()));
            owner.actions = std::move(*actions);
        }
        return {};
    };
    if (auto attached = attach_actions(*triggers); !attached) return fail(std::move(attached.error()));
    if (auto attached = attach_actions(*events); !attached) return fail(std::move(attached.error()));

    item.states = std::move(*states);
    item.triggers = std::move(*triggers);
    item.events = std::move(*events);
    return std::optional<StoredItem>(std::move(item));
}

}  // namespace

// Items.

RepositoryResult<std::optional<StoredItem>> SqliteItemRepository::find_by_id(Connection& connection,
                                                                             std::int32_t id) const {
    return detail::lift_optional(
        sql::fetch_optional(connection, sql::items::find_by_id(id), sql::decode_item_row), to_stored_item);
}

RepositoryResult<std::optional<StoredItem>> SqliteItemRepository::find_at_position(
    Connection& connection, const ItemPosition& position) const {
    return detail::lift_optional(
        sql::fetch_optional(connection,
                            sql::items::find_at_position(position.board_id, position.row, position.col),
                            sql::decode_item_row),
        to_stored_item);
}

RepositoryResult<std::optional<StoredItem>> SqliteItemRepository::load_with_details(Connection& connection,
                                                                                    std::int32_t id) const {
    return load_details(connection, find_by_id(connection, id));
}

RepositoryResult<std::optional<StoredItem>> SqliteItemRepository::load_with_details_at_position(
    Connection& connection, const ItemPosition& position) const {
    return load_details(connection, find_at_position(connection, position));
}

RepositoryResult<StoredItem> SqliteItemRepository::insert(Connection& connection, const NewItem& item) const {
    auto row = item_row(item.board_id, item.row, item.col, item.state);
    if (!row) return fail(std::move(row.error()));
    return detail::lift(sql::insert_returning_item(connection, *row), to_stored_item);
}

RepositoryResult<StoredItem> SqliteItemRepository::update(Connection& connection,
                                                          const ItemUpdate& item) const {
    auto row = item_row(item.board_id, item.row, item.col, item.state);
    if (!row) return fail(std::move(row.error()));
    return detail::lift_found(
        sql::fetch_first(connection, sql::items::update(item.id, *row), sql::decode_item_row),
        domain::DomainError(domain::DomainError::ItemNotFound{item.id}), to_stored_item);
}

RepositoryResult<StoredItem> SqliteItemRepository::update_state(
    Connection& connection, std::int32_t id, const std::optional<domain::StateSnapshot>& state) const {
    auto text = domain::write_state_snapshot(state);
    if (!text) return fail(std::move(text.error()));
    return detail::lift_found(
        sql::fetch_first(connection, sql::items::update_state(id, *text), sql::decode_item_row),
        domain::DomainError(domain::DomainError::ItemNotFound{id}), to_stored_item);
}

RepositoryResult<bool> SqliteItemRepository::write_state_text(Connection& connection, std::int32_t id,
                                                              const std::string& text,
                                                              const std::optional<ItemStateAt>& expected) const {
    return detail::changed_any(sql::execute_query(connection, sql::items::write_state(id, text, expected)));
}

RepositoryResult<bool> SqliteItemRepository::delete_at_position(Connection& connection,
                                                                const ItemPosition& position) const {
    return detail::changed_any(sql::execute_query(
        connection, sql::items::delete_at_position(position.board_id, position.row, position.col)));
}

RepositoryResult<std::vector<StoredItem>> SqliteItemRepository::list_by_board(Connection& connection,
                                                                              std::int32_t board_id) const {
    return detail::lift_all(
        sql::fetch_all(connection, sql::items::list_by_board(board_id), sql::decode_item_row),
        to_stored_item);
}

// States.

RepositoryResult<std::vector<StoredState>> SqliteStateRepository::list_by_item(Connection& connection,
                                                                               std::int32_t item_id) const {
    // Rows are not merged: a state with icons at several positions (never written by this
    // system) appears once per icon.
    return detail::lift_all(
        sql::fetch_all(connection, sql::states::list_by_item(item_id), sql::decode_state_with_appearance_row),
        to_stored_state_with_appearance);
}

RepositoryResult<StoredState> SqliteStateRepository::insert(Connection& connection, std::int32_t item_id,
                                                            const std::string& uuid,
                                                            const std::optional<std::string>& title) const {
    return detail::lift(sql::insert_returning_state(connection, item_id, uuid, title), to_stored_state);
}

RepositoryResult<StoredState> SqliteStateRepository::update(Connection& connection, std::int32_t id,
                                                            std::int32_t item_id, const std::string& uuid,
                                                            const std::optional<std::string>& title) const {
    return detail::lift_found(
        sql::fetch_first(connection, sql::states::update(id, item_id, uuid, title), sql::decode_state_row),
        domain::DomainError(domain::DomainError::StateNotFound{id}), to_stored_state);
}

RepositoryResult<std::uint64_t> SqliteStateRepository::delete_many(
    Connection& connection, const std::vector<std::int32_t>& ids) const {
    return detail::changed_count(sql::execute_query(connection, sql::states::delete_many(ids)));
}

// Appearance.

RepositoryResult<domain::TitleState> SqliteTitleRepository::upsert_title(
    Connection& connection, std::int32_t state_id, const domain::TitleState& title) const {
    sql::TitleRow row;
    row.state_id = state_id;
    row.font = title.font;
    row.title = title.value;
    if (title.align) row.align = std::string(title.align->text());
    row.color = title.color;
    row.size = title.size;
    return detail::lift(sql::insert_returning_title(connection, row),
                        [](sql::TitleRow stored) { return to_title_state(stored); });
}

RepositoryResult<domain::IconState> SqliteIconRepository::upsert_icon(Connection& connection,
                                                                      std::int32_t state_id,
                                                                      const domain::IconState& icon) const {
    sql::IconUpsert row;
    row.id = icon.id;
    row.state_id = state_id;
    row.position = 0;  // each state has its one icon here
    row.path = icon.path;
    row.version = icon.version;
    row.color = icon.color;
    row.scale = icon.scale;
    row.mode = icon.mode;
    return detail::lift(sql::insert_returning_icon(connection, row), to_icon_state);
}

RepositoryResult<domain::ColorState> SqliteColorRepository::upsert_color(
    Connection& connection, std::int32_t state_id, const domain::ColorState& color) const {
    return detail::lift(sql::insert_returning_color(connection, sql::ColorRow{state_id, color.value}),
                        to_color_state);
}

}  // namespace quorvane::state
