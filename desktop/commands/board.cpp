// The board and page commands: each runs one board service operation under the board service's
// lock and answers with its envelope.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/services/board_service.hpp"
#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/commands/service_call.hpp"
#include "desktop/commands/views.hpp"

namespace quorvane::desktop::commands {

using domain::DomainError;

// A bad argument rejects the call before the lock is asked for, while a failure of the service
// travels inside a resolved envelope. The board commands below keep the same order.
boost::asio::awaitable<void> get_boards(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    // The co_return both answers and leaves the coroutine. Without leaving, the code below would
    // read the value of a failed result and answer a second time.
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    // The lambda borrows profile_id by reference. That holds because the local lives in the
    // coroutine's frame and the call is awaited right here, so it must not be started now and
    // awaited elsewhere.
    auto listed = co_await under_lock(*context.services->boards,
                                      [&](auto& service) { return service.list_boards(*profile_id); });
    call.responder->resolve(envelope(listed, &views::board_infos_json));
}

boost::asio::awaitable<void> get_board_state(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());

    auto board = co_await under_lock(*context.services->boards,
                                     [&](auto& service) { return service.get_board_state(*board_id); });
    // The writer runs only on success; for a failed result the envelope takes the error's text and
    // never touches the value.
    call.responder->resolve(envelope(board, &views::board_json));
}

boost::asio::awaitable<void> create_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    auto created = co_await under_lock(*context.services->boards,
                                       [&](auto& service) { return service.create_board(*profile_id); });
    // The new board's id becomes a bare JSON number: id 7 answers
    // {"success":true,"data":7,"error":null}.
    call.responder->resolve(envelope(created, [](std::int32_t id) { return std::to_string(id); }));
}

// Takes the profile's id, not a board's.
boost::asio::awaitable<void> create_page(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    auto created = co_await under_lock_async(*context.services->boards,
                                             [&](auto& service) { return service.add_page(*profile_id); });
    // The one-argument envelope fits only a result without a value, so data is null on success and
    // the caller learns no id for the new page.
    call.responder->resolve(envelope(created));
}

// Arguments are read in order and the first failure ends the call: when both are bad, the
// rejection names boardId and says nothing of name.
boost::asio::awaitable<void> rename_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    // The name's content is not checked here; a refusal by the service comes back as a failure
    // envelope.
    auto renamed = co_await under_lock(*context.services->boards,
                                       [&](auto& service) { return service.rename_board(*board_id, *name); });
    call.responder->resolve(envelope(renamed));
}

boost::asio::awaitable<void> delete_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());

    auto deleted = co_await under_lock_async(*context.services->boards,
                                             [&](auto& service) { return service.delete_board(*board_id); });
    // The flag is written as a JSON boolean without quotes. A false from the service is still an
    // answer with success true, so callers have to look at data as well.
    call.responder->resolve(
        envelope(deleted, [](bool flag) { return std::string(flag ? "true" : "false"); }));
}

}  // namespace quorvane::desktop::commands
