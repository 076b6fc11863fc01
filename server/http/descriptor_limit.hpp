#pragma once

// Every served connection holds a descriptor; the usual soft limit of 1,024 is far below what
// the system allows, and reaching it stops the servers accepting anyone.

#include <sys/resource.h>

#include <cstddef>

namespace quorvane::server {

// Raises the soft limit on open files to the hard limit; gives the soft limit in force after
// the call.
rlim_t raise_descriptor_limit();

// The soft limit on open files now; 0 when it cannot be read.
[[nodiscard]] rlim_t current_descriptor_limit();

// How many descriptors stay out of the LAN server's reach, for the control channel, the editor
// host, the database and its journal files, plugin processes' pipes and log files: a fifth of the
// limit, at least 256 and at most 2,048.
[[nodiscard]] rlim_t descriptor_reserve(rlim_t descriptor_limit);

// How many connections the LAN server may hold at once under `descriptor_limit`: the limit less
// the reserve and less the connections that may still be closing past the bound; at least 16.
[[nodiscard]] std::size_t lan_connection_bound(rlim_t descriptor_limit);

}  // namespace quorvane::server
