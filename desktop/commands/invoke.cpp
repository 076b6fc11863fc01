/*
 * Finds a command by name in one fixed table and starts it. A row can hold a main-thread function,
 * called at once on the caller's own thread, or a task function, whose coroutine is spawned on the
 * context's pool. The return value of invoke_handler says who answers: true means the command has
 * taken the call over, false leaves it to the caller. is_command_built uses the same lookup, so
 * the two agree on which names can run. The table is constant, so lookups need no lock.
 */
#include "desktop/commands/invoke.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/commands.hpp"
#include "kit/async/spawn.hpp"

namespace quorvane::desktop {
namespace {

using commands::MainThreadCommand;
using commands::TaskCommand;

// One table row. A row may give the name alone, because both function pointers default to null.
struct CommandEntry {
    std::string_view name;
    // Exactly one is set once the command is built; neither while it is still to come.
    MainThreadCommand main_thread = nullptr;
    // Task commands take the context and the call by value, so the coroutine owns both after
    // invoke_handler has returned.
    TaskCommand task = nullptr;
};

// Every command of the editor, in the order the editor's groups list them. A row without a body
// belongs to a command family not built yet and answers as an unknown name.
constexpr std::array<CommandEntry, command_count> command_table{{
    {"get_settings", &commands::get_settings, nullptr},
    {"set_settings", &commands::set_settings, nullptr},
    {"is_port_available", &commands::is_port_available, nullptr},
    {"get_addresses", &commands::get_addresses, nullptr},
    {"reveal_main_window", &commands::reveal_main_window, nullptr},
    {"get_server_start_error", nullptr, &commands::get_server_start_error},
    {"restart_app", nullptr, &commands::restart_app},
    {"get_profiles", nullptr, &commands::get_profiles},
    {"get_profile", nullptr, &commands::get_profile},
    {"create_profile", nullptr, &commands::create_profile},
    {"update_profile", nullptr, &commands::update_profile},
    {"delete_profile", nullptr, &commands::delete_profile},
    {"get_profile_layout", nullptr, &commands::get_profile_layout},
    {"set_profile_layout", nullptr, &commands::set_profile_layout},
    {"get_profile_style", nullptr, &commands::get_profile_style},
    {"set_profile_style", nullptr, &commands::set_profile_style},
    {"get_boards", nullptr, &commands::get_boards},
    {"get_board_state", nullptr, &commands::get_board_state},
    {"create_board", nullptr, &commands::create_board},
    {"create_page", nullptr, &commands::create_page},
    {"rename_board", nullptr, &commands::rename_board},
    {"delete_board", nullptr, &commands::delete_board},
    {"set_item", nullptr, &commands::set_item},
    {"get_item_by_position", nullptr, &commands::get_item_by_position},
    {"delete_item_by_position", nullptr, &commands::delete_item_by_position},
    {"copy_item", nullptr, &commands::copy_item},
    {"swap_items", nullptr, &commands::swap_items},
    {"trigger_actions", nullptr, &commands::trigger_actions},
    {"export_profile", nullptr, &commands::export_profile},
    {"import_profile", nullptr, &commands::import_profile},
    {"upload_file", nullptr, &commands::upload_file},
    {"get_icons", nullptr, &commands::get_icons},
    {"get_events"},
    {"create_event"},
    {"set_event"},
    {"set_event_enabled"},
    {"duplicate_event"},
    {"delete_event"},
    {"get_event_actions"},
    {"set_event_actions"},
    {"get_event_groups"},
    {"create_event_group"},
    {"rename_event_group"},
    {"set_event_group_enabled"},
    {"delete_event_group"},
    {"get_queues"},
    {"create_queue"},
    {"rename_queue"},
    {"delete_queue"},
    {"get_variables"},
    {"create_variable"},
    {"update_variable"},
    {"delete_variable"},
    {"get_clients"},
    {"get_client"},
    {"update_client"},
    {"delete_client"},
    {"get_client_state"},
    {"set_current_client_id"},
    {"set_current_profile_id"},
    {"set_current_board_id"},
    {"respond_to_client_connection"},
    {"get_plugins"},
    {"get_plugin_errors"},
    {"get_source_options"},
    {"issue_editor_grant"},
    {"revoke_editor_grant"},
    {"browse_registry"},
    {"check_marketplace_updates"},
    {"install_package"},
    {"remove_package"},
}};

// Gives the row for an exact, case-sensitive match, or null. The pointer leads into the constexpr
// table and stays valid for the life of the program.
const CommandEntry* find_command(std::string_view name) {
    // Spares the scan for names that cannot match. The two bounds must cover the whole table: a
    // name added beyond longest_command_name would have a row but never be found.
    if (name.size() < shortest_command_name || name.size() > longest_command_name) return nullptr;
    const auto found = std::find_if(command_table.begin(), command_table.end(),
                                    [name](const CommandEntry& entry) { return entry.name == name; });
    return found == command_table.end() ? nullptr : &*found;
}

}  // namespace

// Lists rows with and without a body: "get_events" is among the names, though is_command_built
// gives false for it. The views point at string literals, so they outlive the vector.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    names.reserve(command_table.size());
    for (const auto& entry : command_table) names.push_back(entry.name);
    return names;
}

bool is_command_built(std::string_view name) {
    const CommandEntry* entry = find_command(name);
    return entry != nullptr && (entry->main_thread != nullptr || entry->task != nullptr);
}

bool invoke_handler(const CommandContext& context, IpcCall call) {
    const CommandEntry* entry = find_command(call.command);
    if (entry == nullptr) return false;
    // Tested first, so a row with both pointers set would run on the caller's thread. The function
    // has returned by the time true is given back.
    if (entry->main_thread != nullptr) {
        entry->main_thread(context, call);
        return true;
    }
    // For "get_icons" only this pointer is set, so the call becomes a task named "command
    // get_icons".
    if (entry->task != nullptr) {
        // Never joined: the task answers the call itself, and ends with the pool at the latest.
        std::string task_name = "command " + call.command;
        // The task name must be complete before this line: std::move(call) gives call.command
        // away, and C++ does not fix the order in which a call's arguments are evaluated.
        async::spawn(context.tasks, entry->task(context, std::move(call)), std::move(task_name));
        return true;
    }
    // The responder is untouched on this path, so the caller can still send the one answer the
    // call is owed.
    return false;
}

}  // namespace quorvane::desktop
