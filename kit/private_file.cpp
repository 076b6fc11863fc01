#include "kit/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kit/uuid.hpp"

namespace quorvane {
namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The temporary beside `target`: hidden, unique, and named after the target as far as the folder's
// bound on a name leaves room, so that a target whose name takes the whole bound can be written.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    const std::string suffix = "." + new_uuid_v4() + ".tmp";
    std::string name = target.filename().string();
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (name.size() > room) {
        std::size_t end = room;
        // Cut between whole UTF-8 characters.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return target.parent_path() / ("." + name + suffix);
}

}  // namespace

std::string FileWriteError::text() const {
    return "cannot " + doing + " " + path.string() + ": " + code.message();
}

std::error_code write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void, FileWriteError> replace_private_file(const std::filesystem::path& target, std::string_view bytes,
                                                  Lasting lasting) {
    const std::filesystem::path folder = target.parent_path();
    const std::filesystem::path temporary = temporary_beside(target);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return fail(FileWriteError{"create", temporary, last_error()});

    const auto step = [&]() -> Result<void, FileWriteError> {
        // The creation mode is narrowed by the umask only; make sure nobody else may read it.
        if (::fchmod(descriptor, 0600) != 0) return fail(FileWriteError{"restrict", temporary, last_error()});
        if (const auto error = write_all(descriptor, bytes))
            return fail(FileWriteError{"write", temporary, error});
        if (lasting == Lasting::BeyondACrash && ::fsync(descriptor) != 0)
            return fail(FileWriteError{"sync", temporary, last_error()});
        return {};
    };
    auto written = step();
    // A delayed write failure shows at close.
    if (::close(descriptor) != 0 && written) written = fail(FileWriteError{"close", temporary, last_error()});
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
        written = fail(FileWriteError{"rename over", target, last_error()});
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (lasting == Lasting::WhileTheProcessRuns) return {};
    const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        // The new file is in place; a folder that cannot be synced changes nothing for this run.
        (void)::fsync(directory);
        ::close(directory);
    }
    return {};
}

}  // namespace quorvane
