#pragma once

// Every served connection holds a descriptor; the usual soft limit of 1,024 is far below what
// the system allows, and reaching it stops the servers accepting anyone.

#include <sys/resource.h>

namespace quorvane::server {

// Raises the soft limit on open files to the hard limit; gives the soft limit in force after
// the call.
rlim_t raise_descriptor_limit();

}  // namespace quorvane::server
