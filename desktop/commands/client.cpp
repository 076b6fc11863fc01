/*
 * Answers the client commands by two routes. Listing, reading, renaming and deleting clients run
 * on the client service under its lock, while the current client, profile and board are read and
 * set by awaiting the client-state service directly, with no lock taken here. Deletion touches
 * both: it holds the client lock while waiting for the client-state lock, so code that holds the
 * client-state lock must not wait for the client lock, or the two can deadlock.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/services/client_service.hpp"
#include "application/services/client_state_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/event_args.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using application::ClientService;

// Reads no argument, so the call's args and a raw payload are ignored rather than rejected.
boost::asio::awaitable<void> get_clients(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->clients,
                                      [](const ClientService& clients) { return clients.list_clients(); });
    // to_json accepts several types, so its bare name cannot be deduced as the writer; the lambda
    // picks the one for a list.
    call.responder->resolve(envelope(listed, [](const std::vector<domain::view::Client>& clients) {
        return domain::view::to_json(clients);
    }));
}

boost::asio::awaitable<void> get_client(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto uuid = args.text("clientUuid");
    if (!uuid) co_return call.responder->reject(std::move(uuid).error());

    // The uuid goes to the service as sent. Unlike the answer to a connection request, it is not
    // first brought to the canonical spelling.
    auto found = co_await under_lock(*context.services->clients,
                                     [&](const ClientService& clients) { return clients.get_client(*uuid); });
    // An empty optional is a successful outcome and reaches the writer too; only a service error
    // gives a failure envelope.
    call.responder->resolve(envelope(found, [](const std::optional<domain::view::Client>& client) {
        return domain::view::to_json(client);
    }));
}

boost::asio::awaitable<void> update_client(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto values = args.record<event_args::UpdateClientDto>("values", &event_args::read_update_client);
    if (!values) co_return call.responder->reject(std::move(values).error());

    // Of the record, only id and name reach the service, so this command changes no other property
    // of the client.
    auto updated = co_await under_lock(*context.services->clients, [&](const ClientService& clients) {
        return clients.update_client(values->id, values->name);
    });
    call.responder->resolve(envelope(updated, [](const state::StoredClient& client) {
        // The editor's own rename: presence is not asked.
        return domain::view::to_json(domain::view::Client{client.id, client.uuid, client.name,
                                                          client.profile_id, client.board_id, false});
    }));
}

boost::asio::awaitable<void> delete_client(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // The client lock stays held while the repair waits for the client-state service's own lock.
    auto deleted = co_await under_lock_async(
        *context.services->clients,
        [id = *id](const ClientService& clients) { return clients.delete_client(id); });
    // A false result is answered as success with data false, not as an error.
    call.responder->resolve(
        envelope(deleted, [](bool removed) { return std::string(removed ? "true" : "false"); }));
}

boost::asio::awaitable<void> get_client_state(CommandContext context, IpcCall call) {
    auto state = co_await context.services->client_state->get_client_state();
    call.responder->resolve(envelope(
        state, [](const domain::view::ClientState& current) { return domain::view::to_json(current); }));
}

boost::asio::awaitable<void> set_current_client_id(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    // Absent and null both mean no current client.
    auto id = args.optional_integer("id");
    // This tests the reading, not the presence of an id: {"id":null} passes and hands an empty
    // optional to the service, whereas {"id":"5"} is rejected because a string is no integer.
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto set = co_await context.services->client_state->set_current_client_id(*id);
    call.responder->resolve(envelope(set));
}

// Here the id is required: a missing key or null is rejected, so this command cannot clear the
// current profile.
boost::asio::awaitable<void> set_current_profile_id(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    auto set = co_await context.services->client_state->set_current_profile_id(*id);
    call.responder->resolve(envelope(set));
}

boost::asio::awaitable<void> set_current_board_id(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // Only the 32-bit range has been checked by now; whether such a board exists is left to the
    // service.
    auto set = co_await context.services->client_state->set_current_board_id(*id);
    call.responder->resolve(envelope(set));
}

}  // namespace quorvane::desktop::commands
