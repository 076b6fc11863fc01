#pragma once

// Looks at plugin processes from outside, for the tests that start real ones.

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace quorvane::testing {

// True once the process is gone (a zombie left to init counts as gone).
inline bool process_gone(int pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace quorvane::testing
