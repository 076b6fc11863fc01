/*
 * Raises and reads the process's open-file limit, and derives from it how many LAN connections fit
 * once a reserve is set aside. A failed read gives 0, which the bound treats like an unlimited
 * limit.
 */
#include "server/http/descriptor_limit.hpp"

#include <algorithm>

#include "server/http/connection_tracker.hpp"

namespace quorvane::server {

rlim_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

rlim_t current_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur;
}

rlim_t descriptor_reserve(rlim_t descriptor_limit) {
    return std::clamp<rlim_t>(descriptor_limit / 5, 256, 2048);
}

std::size_t lan_connection_bound(rlim_t descriptor_limit) {
    constexpr rlim_t smallest = 16;
    // An unlimited or unreadable limit: bound by the usual hard limit instead.
    if (descriptor_limit == 0 || descriptor_limit == RLIM_INFINITY) descriptor_limit = 1 << 20;
    const rlim_t kept = descriptor_reserve(descriptor_limit) + connections_closing_limit;
    // Compared before subtracting, since an unsigned rlim_t would wrap. A limit of 1,024 keeps 256
    // + 32 = 288 and allows 736; 304 or less gives 16.
    if (descriptor_limit <= kept + smallest) return smallest;
    return static_cast<std::size_t>(descriptor_limit - kept);
}

}  // namespace quorvane::server
