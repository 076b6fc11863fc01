#pragma once

// The store of files that profiles, boards and items refer to: copies kept in the application
// data folder's "files" folder, referred to by the address "/files/<name>". Both operations block
// on file input and output on the calling thread. The desktop shell implements it.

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
};

}  // namespace quorvane::application
