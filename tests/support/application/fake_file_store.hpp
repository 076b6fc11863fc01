#pragma once

// The one fake of the file store: claims and imports copy nothing. claim_file answers "/files/" +
// name + the path's extension for any non-empty path and the empty text for an empty one;
// import_file answers "/files/imported-<n>" + the extension. copy_file copies for real, since a
// profile import reads back what it copied. Every call is recorded; `failure` fails them all.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/file_store.hpp"
#include "kit/private_file.hpp"

namespace quorvane::testing {

class FakeFileStore final : public application::FileStore {
public:
    Result<std::string, domain::DomainError> claim_file(std::string_view path, std::string_view name) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("claim_file " + std::string(path) + " " + std::string(name));
        if (failure) return fail(*failure);
        if (path.empty()) return std::string();
        return "/files/" + std::string(name) + extension_of(path);
    }

    Result<std::string, domain::DomainError> import_file(std::string_view source) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("import_file " + std::string(source));
        if (failure) return fail(*failure);
        return "/files/imported-" + std::to_string(calls_.size()) + extension_of(source);
    }

    Result<void, domain::DomainError> copy_file(const std::filesystem::path& from, int to) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("copy_file " + from.string());
            if (failure) return fail(*failure);
        }
        std::ifstream in(from, std::ios::binary);
        if (!in) return fail(domain::DomainError::infrastructure("cannot open " + from.string()));
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (const auto failed = write_all(to, bytes))
            return fail(domain::DomainError::infrastructure(failed.message()));
        return {};
    }

    // The calls so far, oldest first.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // When set, every call fails with this error.
    std::optional<domain::DomainError> failure;

private:
    // "." and what follows the last dot of the last path component, or nothing.
    static std::string extension_of(std::string_view path) {
        const auto slash = path.find_last_of('/');
        const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
        const auto dot = file.find_last_of('.');
        if (dot == std::string_view::npos || dot == 0) return {};
        return std::string(file.substr(dot));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace quorvane::testing
