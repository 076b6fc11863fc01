#pragma once

// The store of files that profiles, boards and items refer to: copies kept in the application
// data folder's "files" folder, referred to by the address "/files/<name>". Every operation blocks
// on file input and output on the calling thread. The desktop shell implements it.

#include <filesystem>
#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class FileStore {
public:
    virtual ~FileStore() = default;
    // Claims a file for an item's state icon: `path` is a "/files/..." address or a path relative
    // to the application data folder; the file is copied to `name` plus the source's extension.
    // The stored address, or the empty text when `path` names no file.
    [[nodiscard]] virtual Result<std::string, domain::DomainError> claim_file(std::string_view path,
                                                                              std::string_view name) = 0;
    // Stores a copy of an uploaded file under a fresh name; the stored address.
    [[nodiscard]] virtual Result<std::string, domain::DomainError> import_file(std::string_view source) = 0;
    // Copies the whole regular file at `from` into `to`, a file the caller has created and holds
    // open for writing (a profile import fills its further copies of one file from the first).
    // Infrastructure with the system's reason when either side fails.
    [[nodiscard]] virtual Result<void, domain::DomainError> copy_file(const std::filesystem::path& from,
                                                                      int to) = 0;
};

}  // namespace quorvane::application
