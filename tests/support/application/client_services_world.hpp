#pragma once

// The profile, board, client and client state services wired together over a real database file,
// with the fakes of their ports, for the tests of those services. The task pool has one thread, so
// once an operation has returned, `announcements` can also tell that nothing further was spawned.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "application/notifier.hpp"
#include "application/services/board_service.hpp"
#include "application/services/client_fallback_policy.hpp"
#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/item_service/item_service.hpp"
#include "application/services/profile_service.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "state/repositories/sqlite_client_repository.hpp"
#include "support/application/fake_client_presence.hpp"
#include "support/application/fake_file_store.hpp"
#include "support/application/fake_persistent_state_store.hpp"
#include "support/application/item_world.hpp"
#include "support/application/recording_broadcaster.hpp"
#include "support/application/row_counts.hpp"
#include "support/application/run_task.hpp"
#include "support/application/sqlite_item_repositories.hpp"
#include "support/state/temp_database.hpp"

namespace quorvane::testing {

class ClientServicesWorld {
public:
    ClientServicesWorld() = default;
    ClientServicesWorld(const ClientServicesWorld&) = delete;
    ClientServicesWorld& operator=(const ClientServicesWorld&) = delete;

    // A new profile (with its first page); gives its id.
    std::int32_t add_profile(const std::string& name = "P") { return must(profiles.create_profile(name)); }
    // The profile's lowest board.
    std::int32_t first_board(std::int32_t profile_id) {
        auto boards = must(this->boards.list_boards(profile_id));
        if (boards.empty()) throw std::runtime_error("the profile has no board");
        return boards.front().id;
    }
    state::StoredClient add_client(std::int32_t profile_id, std::int32_t board_id, const std::string& name = "C") {
        return must(clients.create_client(name, profile_id, board_id));
    }
    [[nodiscard]] state::StoredClient client_row(std::int32_t id) {
        auto found = must(client_repository->find_by_id(database.connection(), id));
        if (!found) throw std::runtime_error("no such client");
        return *found;
    }
    // Saves an item in the cell with a trigger holding a nested action tree and an event with an
    // action and a subscription, so that it owns several action lists.
    void add_item_with_actions(std::int32_t board_id, std::int32_t row = 0, std::int32_t col = 0) {
        application::SetItemDto request{board_id, row, col};
        request.states = {state_with_title(new_uuid(), "T")};
        request.triggers = {
            trigger("press", {action(new_uuid(), "if-else", {{"then", {action(new_uuid())}}, {"else", {}}})})};
        application::ReconcileEventDto event;
        event.name = "Ev";
        event.settings = "{}";
        event.actions = {action(new_uuid())};
        event.subscriptions = {application::SetEventSubscriptionDto{"g", "t", std::nullopt, "{}"}};
        request.events = {std::move(event)};
        must(items.set_item_tx(std::move(request)));
    }
    [[nodiscard]] std::int64_t count(std::string_view sql) { return count_rows(database, sql); }
    [[nodiscard]] domain::PersistentState state() const { return store->get(); }

    // The broadcaster's calls once at least `expected` have arrived and the pool has run whatever
    // else was queued; clears them for the next step.
    std::vector<std::string> announcements(std::size_t expected = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (broadcaster->calls().size() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int round = 0; round < 3; ++round) runner.run(settle());
        auto calls = broadcaster->calls();
        broadcaster->clear();
        return calls;
    }

    TempDatabase database;
    TaskRunner runner{1};
    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
    std::shared_ptr<FakePersistentStateStore> store = std::make_shared<FakePersistentStateStore>();
    std::shared_ptr<FakeClientPresence> presence = std::make_shared<FakeClientPresence>();
    std::shared_ptr<const state::ClientRepository> client_repository = std::make_shared<state::SqliteClientRepository>();
    std::shared_ptr<const state::ProfileRepository> profile_repository =
        std::make_shared<state::SqliteProfileRepository>();
    std::shared_ptr<const state::BoardRepository> board_repository = std::make_shared<state::SqliteBoardRepository>();
    application::ItemRepositories item_repositories = sqlite_item_repositories();
    std::shared_ptr<const state::ItemRepository> item_repository = item_repositories.items;
    std::shared_ptr<FakeFileStore> files = std::make_shared<FakeFileStore>();
    application::Notifier notifier{broadcaster, runner.executor()};
    application::ClientFallbackPolicy fallback{client_repository, profile_repository, board_repository};
    std::shared_ptr<application::ClientStateService> client_state = std::make_shared<application::ClientStateService>(
        client_repository, profile_repository, board_repository, fallback, database.database(), store, notifier);
    application::ProfileService profiles{profile_repository, board_repository,    item_repositories, fallback,
                                         client_state,       database.database(), notifier};
    application::BoardService boards{board_repository, item_repositories,   fallback,
                                     client_state,     database.database(), notifier};
    application::ItemService items{database.database(), item_repositories, files, notifier};
    application::ClientService clients{client_repository, profile_repository, board_repository, item_repository,
                                       client_state,      database.database(), notifier,         presence};

private:
    static boost::asio::awaitable<void> settle() { co_return; }
    std::string new_uuid() { return "item-uuid-" + std::to_string(++uuids_); }

    int uuids_ = 0;
};

}  // namespace quorvane::testing
