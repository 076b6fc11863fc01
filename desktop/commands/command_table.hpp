#pragma once

// The names of the application's commands, for the window layer's permission list and for tests.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane::desktop {

inline constexpr std::size_t command_count = 71;
// Names outside these lengths are rejected without a comparison.
inline constexpr std::size_t shortest_command_name = 8;  // "set_item"
inline constexpr std::size_t longest_command_name = 28;  // "respond_to_client_connection"

// Every command name, built or not.
[[nodiscard]] std::vector<std::string_view> command_names();
// True when the name is a command whose body exists; the others answer as unknown names.
[[nodiscard]] bool is_command_built(std::string_view name);

}  // namespace quorvane::desktop
