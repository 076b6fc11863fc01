#pragma once

// The tables item, state, title, icon and color: an item on a board's grid, the states it can
// show and each state's title, icon and colour.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/state_snapshot.hpp"
#include "state/records/item.hpp"
#include "state/repositories/repository.hpp"

namespace quorvane::state {

class ItemRepository {
public:
    virtual ~ItemRepository() = default;

    [[nodiscard]] virtual RepositoryResult<std::optional<StoredItem>> find_by_id(Connection& connection,
                                                                                 std::int32_t id) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredItem>> find_at_position(
        Connection& connection, const ItemPosition& position) const = 0;
    // The item with its states, its triggers and its events, every action list as a whole tree.
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredItem>> load_with_details(
        Connection& connection, std::int32_t id) const = 0;
    [[nodiscard]] virtual RepositoryResult<std::optional<StoredItem>> load_with_details_at_position(
        Connection& connection, const ItemPosition& position) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredItem> insert(Connection& connection,
                                                              const NewItem& item) const = 0;
    // ItemNotFound when no row has the id.
    [[nodiscard]] virtual RepositoryResult<StoredItem> update(Connection& connection,
                                                              const ItemUpdate& item) const = 0;
    // Writes only the state column (NULL for no snapshot); ItemNotFound when no row has the id.
    [[nodiscard]] virtual RepositoryResult<StoredItem> update_state(
        Connection& connection, std::int32_t id, const std::optional<domain::StateSnapshot>& state) const = 0;
    // Writes `text`, a snapshot's JSON text, into the state column without reading the row; with
    // `expected`, only while the row is still at that place and its column holds exactly that
    // text. True when a row was written.
    [[nodiscard]] virtual RepositoryResult<bool> write_state_text(Connection& connection, std::int32_t id,
                                                                  const std::string& text,
                                                                  const std::optional<ItemStateAt>& expected) const = 0;
    // True when a row was deleted.
    [[nodiscard]] virtual RepositoryResult<bool> delete_at_position(Connection& connection,
                                                                    const ItemPosition& position) const = 0;
    // In no defined order.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredItem>> list_by_board(
        Connection& connection, std::int32_t board_id) const = 0;
};

class StateRepository {
public:
    virtual ~StateRepository() = default;

    // The item's states with their title, icon and colour, by ascending state id.
    [[nodiscard]] virtual RepositoryResult<std::vector<StoredState>> list_by_item(
        Connection& connection, std::int32_t item_id) const = 0;
    [[nodiscard]] virtual RepositoryResult<StoredState> insert(
        Connection& connection, std::int32_t item_id, const std::string& uuid,
        const std::optional<std::string>& title) const = 0;
    // StateNotFound when no row has the id.
    [[nodiscard]] virtual RepositoryResult<StoredState> update(
        Connection& connection, std::int32_t id, std::int32_t item_id, const std::string& uuid,
        const std::optional<std::string>& title) const = 0;
    // The number of rows deleted; their title, icon and colour go by cascade.
    [[nodiscard]] virtual RepositoryResult<std::uint64_t> delete_many(
        Connection& connection, const std::vector<std::int32_t>& ids) const = 0;
};

class TitleRepository {
public:
    virtual ~TitleRepository() = default;

    // Inserts the state's title or replaces it in place; gives the row as stored.
    [[nodiscard]] virtual RepositoryResult<domain::TitleState> upsert_title(
        Connection& connection, std::int32_t state_id, const domain::TitleState& title) const = 0;
};

class IconRepository {
public:
    virtual ~IconRepository() = default;

    // Writes the state's one icon (position 0); a second upsert updates it and keeps its id.
    [[nodiscard]] virtual RepositoryResult<domain::IconState> upsert_icon(
        Connection& connection, std::int32_t state_id, const domain::IconState& icon) const = 0;
};

class ColorRepository {
public:
    virtual ~ColorRepository() = default;

    [[nodiscard]] virtual RepositoryResult<domain::ColorState> upsert_color(
        Connection& connection, std::int32_t state_id, const domain::ColorState& color) const = 0;
};

}  // namespace quorvane::state
