#pragma once

// Claims a file for an item's state icon: copies it into the application data folder's "files"
// folder and answers the path the item stores ("/files/<name>").

#include <string>
#include <string_view>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class FileStore {
public:
    virtual ~FileStore() = default;
    // The stored path, or the empty text when `path` names no file the store may take.
    [[nodiscard]] virtual Result<std::string, domain::DomainError> claim_file(std::string_view path,
                                                                              std::string_view name) = 0;
};

}  // namespace quorvane::application
