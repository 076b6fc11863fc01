/*
 * Starts xdg-open with the address as its single argument and returns at once: success means the
 * program started, not that anything was opened.
 */
#include "desktop/window/editor/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace quorvane::desktop::editor {

Result<void, std::string> open_with_system(const std::string& url) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return fail(std::string("no display to open the address on"));
    }
    std::string program = "xdg-open";
    // argv needs writable strings, so the address is copied.
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // The error comes back as the return value, not in errno.
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (spawned != 0)
        return fail("could not run xdg-open: " + std::error_code(spawned, std::generic_category()).message());
    // Without a wait, the finished child would remain a zombie; the detached thread waits so the
    // caller need not.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace quorvane::desktop::editor
