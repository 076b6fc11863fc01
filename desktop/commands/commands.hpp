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

// transfer
boost::asio::awaitable<void> export_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> import_profile(CommandContext context, IpcCall call);

// plugin
boost::asio::awaitable<void> get_plugins(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_plugin_errors(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_source_options(CommandContext context, IpcCall call);
boost::asio::awaitable<void> issue_editor_grant(CommandContext context, IpcCall call);
boost::asio::awaitable<void> revoke_editor_grant(CommandContext context, IpcCall call);
boost::asio::awaitable<void> browse_registry(CommandContext context, IpcCall call);
boost::asio::awaitable<void> check_marketplace_updates(CommandContext context, IpcCall call);
boost::asio::awaitable<void> install_package(CommandContext context, IpcCall call);
boost::asio::awaitable<void> remove_package(CommandContext context, IpcCall call);

}  // namespace quorvane::desktop::commands
