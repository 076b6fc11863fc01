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
boost::asio::awaitable<void> create_board(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_page(CommandContext context, IpcCall call);
boost::asio::awaitable<void> rename_board(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_board(CommandContext context, IpcCall call);

// file
boost::asio::awaitable<void> upload_file(CommandContext context, IpcCall call);

// icon
boost::asio::awaitable<void> get_icons(CommandContext context, IpcCall call);

// transfer
boost::asio::awaitable<void> export_profile(CommandContext context, IpcCall call);
boost::asio::awaitable<void> import_profile(CommandContext context, IpcCall call);

// event
boost::asio::awaitable<void> get_events(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_event_actions(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_event(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_event(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_event_enabled(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_event_actions(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_event(CommandContext context, IpcCall call);
boost::asio::awaitable<void> duplicate_event(CommandContext context, IpcCall call);

// event_group
boost::asio::awaitable<void> get_event_groups(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_event_group(CommandContext context, IpcCall call);
boost::asio::awaitable<void> rename_event_group(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_event_group_enabled(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_event_group(CommandContext context, IpcCall call);

// queue
boost::asio::awaitable<void> get_queues(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_queue(CommandContext context, IpcCall call);
boost::asio::awaitable<void> rename_queue(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_queue(CommandContext context, IpcCall call);

// variable
boost::asio::awaitable<void> get_variables(CommandContext context, IpcCall call);
boost::asio::awaitable<void> create_variable(CommandContext context, IpcCall call);
boost::asio::awaitable<void> update_variable(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_variable(CommandContext context, IpcCall call);

// client
boost::asio::awaitable<void> get_clients(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_client(CommandContext context, IpcCall call);
boost::asio::awaitable<void> update_client(CommandContext context, IpcCall call);
boost::asio::awaitable<void> delete_client(CommandContext context, IpcCall call);
boost::asio::awaitable<void> get_client_state(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_current_client_id(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_current_profile_id(CommandContext context, IpcCall call);
boost::asio::awaitable<void> set_current_board_id(CommandContext context, IpcCall call);

// client_approval
boost::asio::awaitable<void> respond_to_client_connection(CommandContext context, IpcCall call);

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
