#pragma once

// A file store that holds nothing: the benchmarks that save items never claim or copy a file.

#include <filesystem>
#include <string>
#include <string_view>

#include "application/ports/file_store.hpp"

namespace quorvane::bench {

class NoFiles final : public application::FileStore {
public:
    Result<std::string, domain::DomainError> claim_file(std::string_view, std::string_view) override {
        return std::string();
    }
    Result<std::string, domain::DomainError> import_file(std::string_view) override { return std::string(); }
    Result<void, domain::DomainError> copy_file(const std::filesystem::path&, int) override { return {}; }
};

}  // namespace quorvane::bench
