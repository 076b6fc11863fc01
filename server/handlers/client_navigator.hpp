#pragma once

// The navigator of runs started from a client's press: moves the client of that connection, as
// it is registered when the step runs (a connection that has ended or was never registered
// moves nobody).

#include <memory>

#include "application/ports/navigator.hpp"
#include "server/handlers/runs_in_flight.hpp"
#include "server/session/connection_id.hpp"

namespace quorvane::async {
class AsyncMutex;
}
namespace quorvane::application {
class ClientService;
}

namespace quorvane::server {

class LiveSessionRegistry;

class ClientNavigator final : public application::Navigator {
public:
    ClientNavigator(std::shared_ptr<LiveSessionRegistry> registry, std::shared_ptr<application::ClientService> clients,
                    std::shared_ptr<async::AsyncMutex> clients_lock, ConnectionId connection_id,
                    RunsInFlight::Slot slot = {});

    Outcome open_board(std::int32_t board_id) override;
    Outcome switch_profile(std::int32_t profile_id, std::int32_t board_id) override;
    [[nodiscard]] const std::string* surface() const override { return &connection_id_.text(); }

private:
    std::shared_ptr<LiveSessionRegistry> registry_;
    std::shared_ptr<application::ClientService> clients_;
    std::shared_ptr<async::AsyncMutex> clients_lock_;
    ConnectionId connection_id_;
    // The run's place among the runs in flight, held as long as the run holds this navigator.
    RunsInFlight::Slot slot_;
};

}  // namespace quorvane::server
