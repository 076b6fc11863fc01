#pragma once

// Uploaded files: a copy of the file goes into the file store under a fresh name, and the stored
// copy's "/files/<name>" address comes back. Which files may be copied is the store's to decide.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "application/ports/file_store.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class FileService {
public:
    explicit FileService(std::shared_ptr<FileStore> store) : store_(std::move(store)) {}

    // The path goes to the store unchanged; so does its answer.
    [[nodiscard]] Result<std::string, domain::DomainError> upload(std::string_view path) const {
        return store_->import_file(path);
    }

private:
    std::shared_ptr<FileStore> store_;
};

}  // namespace quorvane::application
