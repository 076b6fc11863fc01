#pragma once

// Opening a file that was found by path, judged by what was opened: a final link swapped in since
// is not followed and a FIFO is not waited on, so only a regular file is ever read.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "kit/result.hpp"

namespace quorvane {

// A regular file open for reading; closed with this object unless released.
class RegularFile {
public:
    RegularFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    [[nodiscard]] int descriptor() const { return descriptor_; }
    // The size at the open.
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // Hands the descriptor over: the caller closes it.
    [[nodiscard]] int release();

private:
    int descriptor_;
    std::uint64_t size_;
};

// Opens `path` for reading (close-on-exec, non-blocking, which a regular file's reads ignore).
// Fails with the system's reason when it cannot be opened (a final link gives ELOOP), and with
// `std::errc::invalid_argument` when it names a folder, a FIFO, a device or a socket.
[[nodiscard]] Result<RegularFile, std::error_code> open_regular_file(const std::filesystem::path& path);

}  // namespace quorvane
