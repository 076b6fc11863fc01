#pragma once

// Which Host headers the LAN server answers. A page of another site that re-points its own
// name at this machine (DNS rebinding) sends that name as the Host; refusing every name that
// is not this machine's keeps such a page out even when its Origin matches its Host.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::server {

// This machine's own names, lower-case: its host name and "<host name>.local".
[[nodiscard]] std::vector<std::string> own_host_names();

// True when the Host header's name (port aside) is an IPv4 or bracketed IPv6 literal,
// "localhost", or one of `own_names` (compared without case, a trailing dot ignored).
[[nodiscard]] bool is_allowed_host(std::string_view host_header, const std::vector<std::string>& own_names);

}  // namespace quorvane::server
