/*
 * Declares the command bodies in two callable shapes that the dispatch can hold as plain function
 * pointers. The shape decides the lifetime of the arguments: a main-thread command borrows them
 * for the length of the call, while a task command is a coroutine and takes them by value, because
 * it may suspend after its caller's objects are gone. Moving a command from one shape to the other
 * therefore means changing its parameters as well as its return type.
 */
#pragma once

// The commands behind the dispatch, by topic. A main-thread command answers before it returns; a
// task command owns its copy of the context and the call and answers when it ends. Each answers
// exactly once: a rejection for a bad argument, else its envelope.

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invoke.hpp"

namespace quorvane::desktop::commands {

using MainThreadCommand = void (*)(const CommandContext& context, const IpcCall& call);
using TaskCommand = boost::asio::awaitable<void> (*)(CommandContext context, IpcCall call);

// settings
void get_settings(const CommandContext& context, const IpcCall& call);
// Both references may end with the call, so work that outlives it needs its own copies.
void set_settings(const CommandContext& context, const IpcCall& call);

// network
void is_port_available(const CommandContext& context, const IpcCall& call);
void get_addresses(const CommandContext& context, const IpcCall& call);
// Calling a task command only creates the coroutine; its body starts when the awaitable is awaited
// or spawned, and dropping it unrun leaves the call unanswered.
boost::asio::awaitable<void> get_server_start_error(CommandContext context, IpcCall call);

// window
void reveal_main_window(const CommandContext& context, const IpcCall& call);
boost::asio::awaitable<void> restart_app(CommandContext context, IpcCall call);

// item
boost::asio::awaitable<void> set_item(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_item_by_position(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_item_by_position(CommandContext context, IpcCall call);
boost::asio::awaitable<void> copy_item(CommandContext context, IpcCall call);
boost::asio::awaitable<void> swap_items(CommandContext context, IpcCall call);

// action
boost::asio::awaitable<void> trigger_actions(CommandContext context, IpcCall call);

// profile
boost::asio::awaitable<void> get_profiles(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> update_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_profile_layout(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_profile_layout(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_profile_style(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_profile_style(CommandContext context, IpcCall call);

// board
boost::asio::awaitable<void> get_boards(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_board_state(CommandContext context, IpcCall call);
// Needs profileId; data is the new board's id as a number.
boost::asio::awaitable<void> create_board(CommandContext context, IpcCall call);
// Also needs profileId, but data is null on success.
boost::asio::awaitable<void> create_page(CommandContext context, IpcCall call);
// Needs boardId and name, read in that order.
boost::asio::awaitable<void> rename_board(CommandContext context, IpcCall call);
// Data is true or false as the service reports, both under success true.
boost::asio::awaitable<void> delete_board(CommandContext context, IpcCall call);

// file
boost::asio::awaitable<void> upload_file(CommandContext context, IpcCall call);

// icon
boost::asio::awaitable<void> get_icons(CommandContext context, IpcCall call);

// transfer
boost::asio::awaitable<void> export_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> import_profile(CommandContext context, IpcCall call);

}  // namespace quorvane::desktop::commands
