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
void set_settings(const CommandContext& context, const IpcCall& call);

// network
void is_port_available(const CommandContext& context, const IpcCall& call);
void get_addresses(const CommandContext& context, const IpcCall& call);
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

// transfer
boost::asio::awaitable<void> export_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> import_profile(CommandContext context, IpcCall call);

}  // namespace quorvane::desktop::commands
