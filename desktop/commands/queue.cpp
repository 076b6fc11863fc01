/*
 * Lists, creates, renames and deletes queues for the editor. A command first reads its arguments,
 * rejecting the call if one is bad, then runs a single operation under the queue service's lock
 * and resolves with the outcome's envelope. Names are checked inside the locked step, so a refused
 * name comes back as a failed outcome through `resolve` and not as a rejection. Create and rename
 * share one JSON writer, which reports a count of 0 whatever the queue holds.
 */
#include <string>
#include <utility>
#include <vector>

#include "application/services/queue_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/service_call.hpp"

namespace quorvane::desktop::commands {

using application::QueueService;
using domain::DomainError;

namespace {

// A created or renamed queue: the editor lists the real counts afterwards.
std::string fresh_queue_json(const state::StoredQueue& queue) {
    return domain::view::to_json(domain::view::Queue{queue.id, queue.name, 0});
}

}  // namespace

boost::asio::awaitable<void> get_queues(CommandContext context, IpcCall call) {
    auto listed = co_await under_lock(*context.services->queues,
                                      [](const QueueService& queues) { return queues.list_queues(); });
    call.responder->resolve(envelope(listed, [](const std::vector<domain::view::Queue>& queues) {
        return domain::view::to_json(queues);
    }));
}

boost::asio::awaitable<void> create_queue(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    // The name check and the conflict check both sit under the lock, so two creates of one name
    // never both pass.
    auto created =
        co_await under_lock(*context.services->queues,
                            [&](const QueueService& queues) -> Result<state::StoredQueue, DomainError> {
                                // The lambda names its return type because its two returns differ:
                                // `fail(...)` gives an error wrapper and the service gives a full
                                // result. The service receives the value handed back by the check,
                                // not the text as it was sent.
                                auto valid = application::validate_queue_name(*name);
                                if (!valid) return fail(std::move(valid).error());
                                return queues.create_queue_tx(*valid);
                            });
    call.responder->resolve(envelope(created, fresh_queue_json));
}

// `id` is read before `name`, so it is the one reported when both are bad. An unusable name ends
// the locked step before the service is asked to rename.
boost::asio::awaitable<void> rename_queue(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    auto renamed =
        co_await under_lock(*context.services->queues,
                            [&](const QueueService& queues) -> Result<state::StoredQueue, DomainError> {
                                auto valid = application::validate_queue_name(*name);
                                if (!valid) return fail(std::move(valid).error());
                                return queues.rename_queue_tx(*id, *valid);
                            });
    call.responder->resolve(envelope(renamed, fresh_queue_json));
}

boost::asio::awaitable<void> delete_queue(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto id = args.integer("id");
    if (!id) co_return call.responder->reject(std::move(id).error());

    // The id is copied into the lambda, so it does not depend on the parsed argument. No writer is
    // passed to `envelope`, as a deletion has no value to show.
    auto deleted = co_await under_lock(*context.services->queues, [id = *id](const QueueService& queues) {
        return queues.delete_queue_tx(id);
    });
    call.responder->resolve(envelope(deleted));
}

}  // namespace quorvane::desktop::commands
