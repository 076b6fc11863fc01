#pragma once

// Files that only the user may read, written so that a crash never leaves half of one.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/result.hpp"

namespace quorvane {

// Which step of a write failed, on which file, and why.
struct FileWriteError {
    std::string doing;  // "create", "restrict", "write", "sync", "close", "rename over"
    std::filesystem::path path;
    std::error_code code;

    // "cannot <doing> <path>: <reason>"
    [[nodiscard]] std::string text() const;
};

// Writes all of `bytes`, going on after short writes and interruptions.
[[nodiscard]] std::error_code write_all(int descriptor, std::string_view bytes);

// How long a replaced file must last. Files that only announce the running process (and are
// removed when it stops) need no flush to disk: a crash leaves no process for them to announce,
// and each flush can hold start-up back by tens of milliseconds on a busy disk.
enum class Lasting {
    BeyondACrash,         // synced, and its folder synced after the rename
    WhileTheProcessRuns,  // renamed into place only
};

// Replaces `target` with `bytes`: a fresh file beside it (exclusive, mode 0600), synced and renamed
// over it; then the folder is synced so the rename itself survives a crash. On failure the
// temporary file is gone and `target` is as it was. The folder must exist. A reader never sees
// half a file, whichever `lasting` is given.
[[nodiscard]] Result<void, FileWriteError> replace_private_file(const std::filesystem::path& target,
                                                                std::string_view bytes,
                                                                Lasting lasting = Lasting::BeyondACrash);

}  // namespace quorvane
