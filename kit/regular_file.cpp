/*
 * Opens a path as an owned descriptor: open_regular_file hands back a RegularFile, the move
 * operations pass the descriptor on, and -1 marks an object that owns none and closes nothing.
 */
#include "kit/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvane {

RegularFile::~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

int RegularFile::release() {
    return std::exchange(descriptor_, -1);
}

Result<RegularFile, std::error_code> open_regular_file(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return fail(std::error_code(errno, std::generic_category()));
    // Owning the descriptor from here on closes it on both early returns below.
    RegularFile file(descriptor, 0);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return fail(std::error_code(errno, std::generic_category()));
    if (!S_ISREG(info.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
    // The first owner gives the descriptor up, so its destructor does not close what the returned
    // object now holds.
    return RegularFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace quorvane
