/*
 * Runs profile operations as writer transactions around the _tx bodies and announces a change only
 * once its transaction has succeeded. Create announces nothing, update spawns its announcement,
 * the layout and style writes await theirs, and delete first has the client state repaired. The
 * _tx bodies work on the caller's connection and neither commit nor announce, so several can be
 * joined in one larger transaction. Reads use a plain connection, and the layout and style getters
 * both go through get_profile.
 */
#include "application/services/profile_service.hpp"

#include "application/services/item_service/item_save.hpp"
#include "kit/uuid.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// Takes the row by value so that its parts can be moved out; an absent layout or style is passed
// on as absent.
domain::view::Profile to_view(state::StoredProfile profile) {
    return domain::view::Profile{profile.id, std::move(profile.name), std::move(profile.layout),
                                 std::move(profile.style)};
}

}  // namespace

ProfileService::ProfileService(std::shared_ptr<const state::ProfileRepository> profiles,
                               std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                               ClientFallbackPolicy fallback,
                               std::shared_ptr<ClientStateService> client_state, state::Database database,
                               Notifier notifier)
    : profiles_(std::move(profiles)),
      boards_(std::move(boards)),
      items_(std::move(items)),
      fallback_(std::move(fallback)),
      client_state_(std::move(client_state)),
      database_(std::move(database)),
      notifier_(std::move(notifier)) {}

Result<std::int32_t, DomainError> ProfileService::create_profile(const std::string& name) const {
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return create_profile_tx(connection, name); });
}

Result<void, DomainError> ProfileService::ensure_default_profile() const {
    {
        // The inner scope gives this connection back before the writer transaction starts. When a
        // profile already exists, the writer lock is not taken at all.
        auto connection = state::get_connection(database_);
        if (!connection) return fail(std::move(connection).error());
        auto ids = profiles_->list_ids(**connection);
        if (!ids) return fail(std::move(ids).error());
        if (!ids->empty()) return {};
    }
    // Looked at again under the writer lock, so two callers never both create one.
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<void, DomainError> {
            auto ids = profiles_->list_ids(connection);
            if (!ids) return fail(std::move(ids).error());
            if (!ids->empty()) return {};
            // The _tx form is called because create_profile would open a second writer transaction
            // inside this one.
            auto created = create_profile_tx(connection, std::string(default_profile_name));
            if (!created) return fail(std::move(created).error());
            return {};
        });
}

Result<state::StoredProfile, DomainError> ProfileService::update_profile(std::int32_t id,
                                                                         const std::string& name) const {
    auto updated = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return update_profile_tx(connection, id, name); });
    // Spawned after the commit, so a listener that reads the profile back finds the new name; a
    // failed rename announces nothing.
    if (updated) notifier_.spawn_profile_changed(id);
    return updated;
}

ProfileService::Outcome<bool> ProfileService::delete_profile(std::int32_t id) const {
    auto deleted = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return delete_profile_tx(connection, id); });
    // A false answer, for an id with no row, is not a failure: the repair and both announcements
    // still follow.
    if (!deleted) co_return fail(std::move(deleted).error());
    // A failed repair is the answer and nothing is announced; the delete stays committed.
    if (auto repaired = co_await client_state_->setup_current_state(); !repaired) {
        co_return fail(std::move(repaired).error());
    }
    notifier_.spawn_clients_changed();
    notifier_.spawn_profile_changed(id);
    co_return *deleted;
}

// The layout is a by-value parameter, so it lives in the coroutine itself and its profile_id can
// still be read after the caller's own object is gone.
ProfileService::Outcome<void> ProfileService::set_profile_layout(GetLayoutDto layout) const {
    auto written = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return set_profile_layout_tx(connection, layout); });
    if (!written) co_return written;
    // The write is committed by now, and nothing from the broadcast changes the answer.
    co_await notifier_.broadcast_profile_changed(layout.profile_id);
    co_return written;
}

ProfileService::Outcome<void> ProfileService::set_profile_style(GetStyleDto style) const {
    auto written = state::with_writer_transaction(
        database_, [&](state::Connection& connection) { return set_profile_style_tx(connection, style); });
    if (!written) co_return written;
    co_await notifier_.broadcast_profile_changed(style.profile_id);
    co_return written;
}

Result<std::optional<domain::view::Profile>, DomainError> ProfileService::get_profile(std::int32_t id) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    auto found = profiles_->find_with_layout_and_style(**connection, id);
    if (!found) return fail(std::move(found).error());
    // A missing profile is a success holding an empty optional; the error side is left for failed
    // connections and queries.
    if (!*found) return std::optional<domain::view::Profile>();
    return std::optional<domain::view::Profile>(to_view(std::move(**found)));
}

Result<std::vector<domain::view::Profile>, DomainError> ProfileService::list_profiles() const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    auto listed = profiles_->list_with_layout_and_style(**connection);
    if (!listed) return fail(std::move(listed).error());
    std::vector<domain::view::Profile> views;
    views.reserve(listed->size());
    // Iterates by non-const reference so that each row can be moved instead of copied.
    for (auto& profile : *listed) views.push_back(to_view(std::move(profile)));
    return views;
}

Result<std::optional<domain::view::Layout>, DomainError> ProfileService::get_profile_layout(
    std::int32_t id) const {
    // Reads the whole profile, so an absent profile and a profile without a layout row both end as
    // an empty optional.
    auto profile = get_profile(id);
    if (!profile) return fail(std::move(profile).error());
    if (!*profile) return std::optional<domain::view::Layout>();
    return std::move((*profile)->layout);
}

Result<std::optional<domain::view::Style>, DomainError> ProfileService::get_profile_style(
    std::int32_t id) const {
    auto profile = get_profile(id);
    if (!profile) return fail(std::move(profile).error());
    if (!*profile) return std::optional<domain::view::Style>();
    return std::move((*profile)->style);
}

Result<std::int32_t, DomainError> ProfileService::create_profile_tx(state::Connection& connection,
                                                                    const std::string& name) const {
    // The profile row goes first because the style, the layout and the board all carry the id it
    // is given. A failure at a later step is returned, which makes the caller's transaction drop
    // the earlier rows.
    auto profile = profiles_->insert(connection, name);
    if (!profile) return fail(std::move(profile).error());
    const std::int32_t id = profile->id;
    state::StoredStyle style;
    style.profile_id = id;
    // Style fields not set here keep the initial values of StoredStyle.
    style.spacing = 0;
    style.item_border = 1;
    style.item_border_color = "rgba(0,0,0,1)";
    style.item_border_radius = 0;
    if (auto written = profiles_->upsert_style(connection, style); !written)
        return fail(std::move(written).error());
    const state::StoredLayout layout{.profile_id = id, .rows = 3, .cols = 5};
    if (auto written = profiles_->upsert_layout(connection, layout); !written) {
        return fail(std::move(written).error());
    }
    const state::NewBoard first_page{id, new_uuid_v4(), std::nullopt, std::nullopt, 0};
    if (auto board = boards_->insert(connection, first_page); !board) return fail(std::move(board).error());
    return id;
}

Result<state::StoredProfile, DomainError> ProfileService::update_profile_tx(state::Connection& connection,
                                                                            std::int32_t id,
                                                                            const std::string& name) const {
    return profiles_->rename(connection, id, name);
}

Result<bool, DomainError> ProfileService::delete_profile_tx(state::Connection& connection,
                                                            std::int32_t id) const {
    // Clients leave first, while the profile still exists; a refusal ends the delete before any
    // list is touched.
    if (auto moved = fallback_.move_profile_clients(connection, id); !moved)
        return fail(std::move(moved).error());
    // The profile's cascade stops at its items' triggers and events; their lists go here.
    auto boards = boards_->list_by_profile(connection, id);
    if (!boards) return fail(std::move(boards).error());
    // The lists are removed while the board rows still exist: once the profile is deleted, there
    // are no boards left to find them by.
    for (const state::StoredBoard& board : *boards) {
        if (auto lists = delete_board_item_lists(items_, connection, board.id); !lists) {
            return fail(std::move(lists).error());
        }
    }
    return profiles_->delete_(connection, id);
}

Result<void, DomainError> ProfileService::set_profile_layout_tx(state::Connection& connection,
                                                                const GetLayoutDto& layout) const {
    // The values are positional, so their order must stay that of StoredLayout's fields. Absent
    // rows or cols are written as absent, not filled in from the old row.
    return profiles_->upsert_layout(connection,
                                    state::StoredLayout{layout.profile_id, layout.rows, layout.cols});
}

Result<void, DomainError> ProfileService::set_profile_style_tx(state::Connection& connection,
                                                               const GetStyleDto& style) const {
    // Nine positional values in the order of StoredStyle's fields; two colors or two images
    // swapped here would still compile.
    return profiles_->upsert_style(
        connection,
        state::StoredStyle{style.profile_id, style.spacing, style.item_border, style.item_border_color,
                           style.item_border_radius, style.item_background_color, style.item_background_image,
                           style.background_image, style.background_color});
}

}  // namespace quorvane::application
