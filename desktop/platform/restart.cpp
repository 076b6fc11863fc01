/*
 * Starts the application again by replacing the process image, so the process id stays the same.
 * restart_process builds the argument array, marks the descriptors and tries the recorded path,
 * then /proc/self/exe. A successful exec never returns, so coming back at all means failure.
 */
#include "desktop/platform/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane::desktop {

std::vector<std::string> current_arguments() {
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(stream), {}};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends with a NUL. The bytes a, NUL, NUL, b, NUL give "a", "" and "b", so empty
    // arguments survive.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        arguments.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return arguments;
}

const std::string& running_executable() {
    // Initialised once, even with concurrent callers; later calls return the first result, an
    // empty one included.
    static const std::string path = [] {
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
        // readlink cuts a long path silently, so a completely filled buffer is treated as a
        // failure.
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::string();
        link.resize(static_cast<std::size_t>(length));
        // The kernel marks a link to a removed file so; that name is no file to execute.
        if (link.ends_with(" (deleted)") && ::access(link.c_str(), X_OK) != 0) return std::string();
        return link;
    }();
    return path;
}

void close_descriptors_on_exec() {
    // This only marks the descriptors; they stay usable if the exec fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: walk the open descriptors.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const int descriptor = std::atoi(entry->d_name);
        // "." and ".." convert to 0 and are skipped with the standard streams; the listing's own
        // descriptor is closed below.
        if (descriptor <= 2 || descriptor == own) continue;
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0) (void)::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

Result<void, std::string> restart_process(const std::vector<std::string>& arguments,
                                          const std::string& executable) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    static char fallback_name[] = "quorvane";
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // An unreadable command line gives no arguments, but the new program still expects a name in
    // argv[0].
    if (argv.empty()) argv.push_back(fallback_name);
    argv.push_back(nullptr);
    close_descriptors_on_exec();
    if (!executable.empty()) ::execv(executable.c_str(), argv.data());
    // Removed or replaced by something that does not start: the running file is still there.
    ::execv("/proc/self/exe", argv.data());
    return fail(std::string("cannot start the application again: ") + std::strerror(errno));
}

}  // namespace quorvane::desktop
