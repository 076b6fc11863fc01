/*
 * Reads client rows and turns them into views, and creates, renames, moves and deletes clients.
 * Writes run in a writer transaction; a move or a delete then awaits the repair of the current
 * state and only afterwards spawns its notifications, so listeners are not told of a change whose
 * repair failed. The four methods that change a client's board or profile differ only in the
 * arguments they give move_client. Renaming and creating stop at the commit, with no repair and no
 * notification.
 */
#include "application/services/client_service.hpp"

#include <string_view>

#include "application/services/item_service/board_state.hpp"
#include "kit/uuid.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// Takes the row by value so its texts can be moved into the view. The online flag comes from the
// caller, not from the row.
domain::view::Client to_view(state::StoredClient client, bool online) {
    return domain::view::Client{client.id,         std::move(client.uuid), std::move(client.name),
                                client.profile_id, client.board_id,        online};
}

}  // namespace

ClientService::ClientService(std::shared_ptr<const state::ClientRepository> clients,
                             std::shared_ptr<const state::ProfileRepository> profiles,
                             std::shared_ptr<const state::BoardRepository> boards,
                             std::shared_ptr<const state::ItemRepository> items,
                             std::shared_ptr<ClientStateService> client_state, state::Database database,
                             Notifier notifier, std::shared_ptr<const ClientPresence> presence)
    : clients_(std::move(clients)),
      profiles_(std::move(profiles)),
      boards_(std::move(boards)),
      items_(std::move(items)),
      client_state_(std::move(client_state)),
      database_(std::move(database)),
      notifier_(std::move(notifier)),
      presence_(std::move(presence)) {}

Result<std::optional<domain::view::Client>, DomainError> ClientService::get_client(
    const std::string& uuid) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    auto found = clients_->find_by_uuid(**connection, uuid);
    if (!found) return fail(std::move(found).error());
    if (!*found) return std::optional<domain::view::Client>();
    // The flag is false whatever presence_ holds; list_clients is the method that fills it in.
    return std::optional<domain::view::Client>(to_view(std::move(**found), false));
}

Result<std::vector<domain::view::Client>, DomainError> ClientService::list_clients() const {
    std::vector<state::StoredClient> clients;
    {
        // The inner scope gives the connection up before presence_ is asked, so none is held
        // during that call. Rows and presence are therefore taken at slightly different moments.
        auto connection = state::get_connection(database_);
        if (!connection) return fail(std::move(connection).error());
        auto listed = clients_->list(**connection);
        if (!listed) return fail(std::move(listed).error());
        clients = std::move(*listed);
    }
    const auto online = presence_->connected_client_uuids();
    std::vector<domain::view::Client> views;
    views.reserve(clients.size());
    for (auto& client : clients) {
        // Looked up before the client is moved: inside the to_view call the order of the arguments
        // is unspecified, and the uuid might already be gone.
        const bool connected = online.contains(client.uuid);
        views.push_back(to_view(std::move(client), connected));
    }
    return views;
}

Result<state::StoredClient, DomainError> ClientService::update_client(
    std::int32_t id, const std::optional<std::string>& name) const {
    return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        // Without a name the update sets nothing, which the query layer refuses before sending it.
        state::ClientUpdate update;
        // Only the id and name are set, so the client keeps its profile and board.
        update.id = id;
        update.name = name;
        return clients_->update(connection, update);
    });
}

ClientService::Outcome<bool> ClientService::delete_client(std::int32_t id) const {
    // Carries the uuid out of the transaction, since the notification needs it after the row is
    // gone.
    struct Deleted {
        bool deleted = false;
        std::optional<std::string> uuid;
    };
    auto deleted = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<Deleted, DomainError> {
            // The row has to be read before the delete, in the same transaction, for its uuid to
            // be known.
            auto found = clients_->find_by_id(connection, id);
            if (!found) return fail(std::move(found).error());
            auto removed = clients_->delete_(connection, id);
            if (!removed) return fail(std::move(removed).error());
            Deleted outcome{*removed, std::nullopt};
            // An unknown id leaves the uuid empty. The repair below still runs, but no deletion is
            // announced.
            if (*found) outcome.uuid = std::move((*found)->uuid);
            return outcome;
        });
    if (!deleted) co_return fail(std::move(deleted).error());
    // A failed repair is the answer and nothing is announced; the row stays deleted.
    if (auto repaired = co_await client_state_->setup_current_state(); !repaired) {
        co_return fail(std::move(repaired).error());
    }
    if (deleted->uuid) notifier_.spawn_client_deleted(std::move(*deleted->uuid));
    co_return deleted->deleted;
}

Result<state::StoredClient, DomainError> ClientService::create_client(const std::string& name,
                                                                      std::int32_t profile_id,
                                                                      std::int32_t board_id) const {
    // The board check and the insert share one transaction, so the check holds for the row being
    // written.
    return state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<state::StoredClient, DomainError> {
            // The editor's state may still name a board that is gone (its profile's last page was
            // deleted): there is no current state to put the device on.
            auto board = boards_->find_by_id(connection, board_id);
            if (!board) return fail(std::move(board).error());
            if (!*board) return fail(DomainError(DomainError::CurrentStateUnavailable{}));
            return clients_->insert(connection, state::NewClient{new_uuid_v4(), name, profile_id, board_id});
        });
}

ClientService::Outcome<void> ClientService::set_board(const std::string& uuid, std::int32_t board_id,
                                                      AnnounceCurrentState announce) const {
    // The empty profile leaves the client's profile column as it is; only the board is written.
    // The caller decides whether the client's current state is announced, while open_board does
    // the same move and always announces it.
    return move_client(uuid, std::nullopt, board_id, announce);
}

ClientService::Outcome<void> ClientService::set_profile(const std::string& uuid, std::int32_t profile_id,
                                                        std::int32_t board_id,
                                                        AnnounceCurrentState announce) const {
    // Writes profile and board in one update, so no reader finds the new profile with the old
    // board. switch_profile is the same move with the announcement fixed to Yes.
    return move_client(uuid, profile_id, board_id, announce);
}

ClientService::Outcome<void> ClientService::open_board(const std::string& uuid, std::int32_t board_id) const {
    return move_client(uuid, std::nullopt, board_id, AnnounceCurrentState::Yes);
}

ClientService::Outcome<void> ClientService::switch_profile(const std::string& uuid, std::int32_t profile_id,
                                                           std::int32_t board_id) const {
    return move_client(uuid, profile_id, board_id, AnnounceCurrentState::Yes);
}

// Gathers what one client needs to draw itself: its own row, every board of its profile with
// items, and the profile's layout and style. The two kinds of absence differ: an unknown client is
// a ClientNotFound error, while a missing profile row gives an empty optional.
Result<std::optional<domain::view::ClientStatePayload>, DomainError> ClientService::client_state_snapshot(
    std::int32_t client_id) const {
    auto connection = state::get_connection(database_);
    if (!connection) return fail(std::move(connection).error());
    auto client = clients_->find_by_id(**connection, client_id);
    if (!client) return fail(std::move(client).error());
    if (!*client) return fail(DomainError(DomainError::ClientNotFound{client_id}));

    auto boards = boards_->list_by_profile(**connection, (*client)->profile_id);
    if (!boards) return fail(std::move(boards).error());
    std::vector<domain::view::Board> board_views;
    board_views.reserve(boards->size());
    for (const auto& board : *boards) {
        auto view = read_board_state(*boards_, *items_, **connection, board.id);
        if (!view) return fail(std::move(view).error());
        // A board can be listed and yet be absent when it is read, as no transaction is opened
        // around these reads. It is left out instead of failing the snapshot.
        if (*view) board_views.push_back(std::move(**view));
    }
    auto profile = profiles_->find_with_layout_and_style(**connection, (*client)->profile_id);
    if (!profile) return fail(std::move(profile).error());
    if (!*profile) return std::optional<domain::view::ClientStatePayload>();

    domain::view::ClientStatePayload payload;
    // Only the uuid is moved out of the row; the two ids read next are still intact.
    payload.client_uuid = std::move((*client)->uuid);
    payload.profile_id = (*client)->profile_id;
    payload.board_id = (*client)->board_id;
    payload.boards = std::move(board_views);
    // A missing row still gives an object, with zero numbers and null texts.
    if ((*profile)->layout) {
        payload.layout = *(*profile)->layout;
    } else {
        payload.layout.rows = 0;
        payload.layout.cols = 0;
    }
    if ((*profile)->style) {
        payload.style = *(*profile)->style;
    } else {
        payload.style.spacing = 0;
        payload.style.item_border = 0;
        payload.style.item_border_radius = 0;
    }
    return std::optional<domain::view::ClientStatePayload>(std::move(payload));
}

// Takes the uuid by value because an awaitable starts running only when it is awaited. The public
// methods receive a reference, and the copy in the coroutine frame keeps the text alive past their
// return.
ClientService::Outcome<void> ClientService::move_client(std::string uuid,
                                                        std::optional<std::int32_t> profile_id,
                                                        std::int32_t board_id,
                                                        AnnounceCurrentState announce) const {
    auto written = state::with_writer_transaction(
        database_, [&](state::Connection& connection) -> Result<void, DomainError> {
            auto found = clients_->find_by_uuid(connection, uuid);
            if (!found) return fail(std::move(found).error());
            // A uuid that names no client changes nothing; that is no failure.
            if (!*found) return {};
            // An empty profile_id passes through client_move as "do not write", which is how
            // set_board and open_board keep the profile.
            auto updated = clients_->update(connection, client_move((*found)->id, profile_id, board_id));
            if (!updated) return fail(std::move(updated).error());
            return {};
        });
    if (!written) co_return written;
    // A failed repair is the answer and nothing is announced; the row change stays.
    if (auto repaired = co_await client_state_->setup_current_state(); !repaired) co_return repaired;
    // Reached for an unknown uuid too, as that case counts as success above: the repair has run
    // and the notifications go out although no row changed.
    notifier_.spawn_clients_changed();
    // The uuid is passed without a move and is the one the caller gave, not one read from the row.
    if (announce == AnnounceCurrentState::Yes) notifier_.spawn_current_state_changed(uuid);
    co_return written;
}

}  // namespace quorvane::application
