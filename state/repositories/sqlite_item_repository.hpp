/*
 * Declares storage for items, their states, and the title, icon and color of a state. Plain reads
 * turn one row into one value, while the detailed loads combine states, triggers, events and
 * action trees from several statements. A caller that needs those statements to see one consistent
 * picture has to hold a transaction around the call.
 */
#pragma once

// The SQLite implementations of the item family's repositories: stateless, so one instance
// may serve every thread; each call runs only on the connection it is given.

#include "state/repositories/item_repository.hpp"

namespace quorvane::state {

class SqliteItemRepository final : public ItemRepository {
public:
    // Fills only the item's own columns. Empty states, triggers and events in the result do not
    // mean that the item has none.
    [[nodiscard]] RepositoryResult<std::optional<StoredItem>> find_by_id(Connection& connection,
                                                                         std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredItem>> find_at_position(
        Connection& connection, const ItemPosition& position) const override;
    // All or nothing: a failed read or a damaged action tree fails the whole load, and no partial
    // item is returned. A missing item is an empty optional.
    [[nodiscard]] RepositoryResult<std::optional<StoredItem>> load_with_details(
        Connection& connection, std::int32_t id) const override;
    [[nodiscard]] RepositoryResult<std::optional<StoredItem>> load_with_details_at_position(
        Connection& connection, const ItemPosition& position) const override;
    [[nodiscard]] RepositoryResult<StoredItem> insert(Connection& connection,
                                                      const NewItem& item) const override;
    // Writes board, row and column along with the state, so the caller must supply current values
    // for all of them. An id without a row gives ItemNotFound.
    [[nodiscard]] RepositoryResult<StoredItem> update(Connection& connection,
                                                      const ItemUpdate& item) const override;
    [[nodiscard]] RepositoryResult<StoredItem> update_state(
        Connection& connection, std::int32_t id,
        const std::optional<domain::StateSnapshot>& state) const override;
    // Stores the text as given, without the snapshot conversion that update_state performs.
    [[nodiscard]] RepositoryResult<bool> write_state_text(Connection& connection, std::int32_t id,
                                                          const std::string& text,
                                                          const std::optional<ItemStateAt>& expected) const override;
    [[nodiscard]] RepositoryResult<bool> delete_at_position(Connection& connection,
                                                            const ItemPosition& position) const override;
    [[nodiscard]] RepositoryResult<std::vector<StoredItem>> list_by_board(
        Connection& connection, std::int32_t board_id) const override;
};

class SqliteStateRepository final : public StateRepository {
public:
    // Title, icon and color arrive with the state in one statement; a part without a row stays
    // unset.
    [[nodiscard]] RepositoryResult<std::vector<StoredState>> list_by_item(
        Connection& connection, std::int32_t item_id) const override;
    // The returned state is built from the state row alone, so its appearance members are unset.
    [[nodiscard]] RepositoryResult<StoredState> insert(
        Connection& connection, std::int32_t item_id, const std::string& uuid,
        const std::optional<std::string>& title) const override;
    [[nodiscard]] RepositoryResult<StoredState> update(
        Connection& connection, std::int32_t id, std::int32_t item_id, const std::string& uuid,
        const std::optional<std::string>& title) const override;
    [[nodiscard]] RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const override;
};

class SqliteTitleRepository final : public TitleRepository {
public:
    [[nodiscard]] RepositoryResult<domain::TitleState> upsert_title(
        Connection& connection, std::int32_t state_id, const domain::TitleState& title) const override;
};

class SqliteIconRepository final : public IconRepository {
public:
    // Always writes position 0, which keeps a state to one icon.
    [[nodiscard]] RepositoryResult<domain::IconState> upsert_icon(
        Connection& connection, std::int32_t state_id, const domain::IconState& icon) const override;
};

class SqliteColorRepository final : public ColorRepository {
public:
    [[nodiscard]] RepositoryResult<domain::ColorState> upsert_color(
        Connection& connection, std::int32_t state_id, const domain::ColorState& color) const override;
};

}  // namespace quorvane::state
