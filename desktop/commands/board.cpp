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
#include "desktop/commands/views.hpp"

namespace quorvane::desktop::commands {

using domain::DomainError;

boost::asio::awaitable<void> get_boards(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    auto& boards = *context.services->boards;
    std::optional<Result<std::vector<state::StoredBoard>, DomainError>> listed;
    {
        auto guard = co_await boards.lock.lock();
        listed = boards.service.list_boards(*profile_id);
    }
    call.responder->resolve(envelope(*listed, &views::board_infos_json));
}

boost::asio::awaitable<void> get_board_state(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());

    auto& boards = *context.services->boards;
    std::optional<Result<std::optional<domain::view::Board>, DomainError>> board;
    {
        auto guard = co_await boards.lock.lock();
        board = boards.service.get_board_state(*board_id);
    }
    call.responder->resolve(envelope(*board, &views::board_json));
}

boost::asio::awaitable<void> create_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    auto& boards = *context.services->boards;
    std::optional<Result<std::int32_t, DomainError>> created;
    {
        auto guard = co_await boards.lock.lock();
        created = boards.service.create_board(*profile_id);
    }
    call.responder->resolve(envelope(*created, [](std::int32_t id) { return std::to_string(id); }));
}

boost::asio::awaitable<void> create_page(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto profile_id = args.integer("profileId");
    if (!profile_id) co_return call.responder->reject(std::move(profile_id).error());

    auto& boards = *context.services->boards;
    Result<void, DomainError> created;
    {
        auto guard = co_await boards.lock.lock();
        created = boards.service.create_page(*profile_id);
    }
    call.responder->resolve(envelope(created));
}

boost::asio::awaitable<void> rename_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());
    auto name = args.text("name");
    if (!name) co_return call.responder->reject(std::move(name).error());

    auto& boards = *context.services->boards;
    Result<void, DomainError> renamed;
    {
        auto guard = co_await boards.lock.lock();
        renamed = boards.service.rename_board(*board_id, *name);
    }
    call.responder->resolve(envelope(renamed));
}

boost::asio::awaitable<void> delete_board(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto board_id = args.integer("boardId");
    if (!board_id) co_return call.responder->reject(std::move(board_id).error());

    auto& boards = *context.services->boards;
    std::optional<Result<bool, DomainError>> deleted;
    {
        auto guard = co_await boards.lock.lock();
        deleted = co_await boards.service.delete_board(*board_id);
    }
    call.responder->resolve(
        envelope(*deleted, [](bool flag) { return std::string(flag ? "true" : "false"); }));
}

}  // namespace quorvane::desktop::commands
