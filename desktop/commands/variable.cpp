/*
 * Lists, creates, updates and deletes variables for the editor. Listing runs directly under the
 * variable service's lock, while the three changes return awaitables and are awaited with that
 * lock held. Arguments are parsed before the lock is taken, so a malformed call is rejected
 * without waiting. Create and update answer with the resulting variable as JSON, and delete
 * answers with a plain envelope.
 */
#include <string>
#include <utility>
#include <vector>

#include "application/services/variable_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/event_args.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using application::VariableService;

namespace {

std::string variable_json(const domain::Variable& variable) {
    return domain::to_json(variable);
}

}  // namespace

boost::asio::awaitable<void> get_variables(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->variables, [](const VariableService& variables) {
        return variables.list_variables();
    });
    // Builds the array by hand, with a comma before each element but the first: two variables give
    // `[a,b]`, and an empty list gives `[]`.
    call.responder->resolve(envelope(listed, [](const std::vector<domain::Variable>& variables) {
        std::string out = "[";
        for (std::size_t index = 0; index < variables.size(); ++index) {
            if (index > 0) out += ',';
            domain::append_json(out, variables[index]);
        }
        out += ']';
        return out;
    }));
}

boost::asio::awaitable<void> create_variable(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto variable = args.record<event_args::CreateVariableDto>("variable", &event_args::read_create_variable);
    if (!variable) co_return call.responder->reject(std::move(variable).error());

    // The name is moved out of the parsed record, which stays alive in this coroutine's frame
    // while the service works. Nothing may read the name from it afterwards.
    auto created = co_await under_lock_async(*context.services->variables, [&](VariableService& variables) {
        return variables.create_variable(std::move(variable->name), variable->type, variable->persistent);
    });
    call.responder->resolve(envelope(created, variable_json));
}

// The uuid tells the service which variable is meant; name, value and persistence are sent
// together. The type is not passed on, unlike in `create_variable`.
boost::asio::awaitable<void> update_variable(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto variable = args.record<event_args::UpdateVariableDto>("variable", &event_args::read_update_variable);
    if (!variable) co_return call.responder->reject(std::move(variable).error());

    auto updated = co_await under_lock_async(*context.services->variables, [&](VariableService& variables) {
        return variables.update_variable(std::move(variable->uuid), std::move(variable->name),
                                         std::move(variable->value), variable->persistent);
    });
    call.responder->resolve(envelope(updated, variable_json));
}

boost::asio::awaitable<void> delete_variable(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto uuid = args.text("uuid");
    if (!uuid) co_return call.responder->reject(std::move(uuid).error());

    // The awaitable variant keeps the lock until the deletion has finished, not just until it has
    // been started.
    auto deleted = co_await under_lock_async(*context.services->variables, [&](VariableService& variables) {
        return variables.delete_variable(std::move(*uuid));
    });
    call.responder->resolve(envelope(deleted));
}

}  // namespace quorvane::desktop::commands
