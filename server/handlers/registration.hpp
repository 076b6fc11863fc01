#pragma once

// Client registration: a known client is attached to its connection (sent its state, bound in
// the registry); a new device is created, asked about, or refused as the connection policy says.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/handlers/handler_context.hpp"
#include "server/handlers/message_dispatcher.hpp"

namespace quorvane::server {

// The decision for one "clientRegister".
[[nodiscard]] boost::asio::awaitable<Result<DispatchOutcome, HandlerFailure>> handle_client_register(
    std::string name, std::optional<std::string> client_uuid, const HandlerContext& context,
    const ConnectionId& connection_id);
// Sends the client its state and binds it to the connection; a client whose profile is gone is
// neither sent nor bound.
[[nodiscard]] boost::asio::awaitable<Result<void, HandlerFailure>> register_client(std::int32_t client_id,
                                                                                   const HandlerContext& context,
                                                                                   const ConnectionId& connection_id);
// Creates the client on the editor's current profile and board, makes it current, attaches it.
[[nodiscard]] boost::asio::awaitable<Result<void, HandlerFailure>> finalize_client_registration(
    PendingRegistration registration, const HandlerContext& context);
// Starts the clients-changed broadcast without waiting for it.
[[nodiscard]] boost::asio::awaitable<void> notify_clients_changed(const HandlerContext& context);

// The loop's side of registration over the context.
class ClientRegistrar final : public ClientRegistration {
public:
    explicit ClientRegistrar(HandlerContext context) : context_(std::move(context)) {}

    boost::asio::awaitable<Result<void, HandlerFailure>> finalize_client_registration(
        PendingRegistration registration) override;
    boost::asio::awaitable<void> notify_clients_changed() override;

private:
    HandlerContext context_;
};

}  // namespace quorvane::server
