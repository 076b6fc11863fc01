#pragma once

// The one fake of the package installer: no folders, only the decisions. An archive's digest is
// its own bytes read as text, so a test writes the checksum it wants to match. Every call is
// recorded with the thread it ran on; a hook lets the test change the catalog as an activation
// would.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "application/ports/package_installer.hpp"

namespace quorvane::testing {

class FakePackageInstaller final : public application::PackageInstaller {
public:
    Result<void, domain::ArchiveError> verify_checksum(const application::InstallRequest& request,
                                                       const std::vector<std::uint8_t>& archive) override {
        record("verify:" + request.package_id + "@" + request.version);
        const std::string actual(archive.begin(), archive.end());
        const bool same =
            std::equal(actual.begin(), actual.end(), request.checksum.begin(), request.checksum.end(),
                       [](char left, char right) { return std::tolower(left) == std::tolower(right); });
        if (!same)
            return fail(
                domain::ArchiveError(domain::ArchiveError::ChecksumMismatch{request.checksum, actual}));
        return {};
    }

    Result<application::StagedPackage, domain::ArchiveError> stage(const application::InstallRequest& request,
                                                                   std::vector<std::uint8_t>) override {
        record("stage:" + request.package_id + "@" + request.version);
        std::lock_guard lock(mutex_);
        if (throw_in_stage) throw std::runtime_error(*throw_in_stage);
        if (reject_reason) return fail(domain::ArchiveError(domain::ArchiveError::Rejected{*reject_reason}));
        return application::StagedPackage{request.package_id, "/staging/" + request.package_id};
    }

    Result<void, domain::DomainError> activate(application::StagedPackage staged) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            const bool displaced = installed.contains(staged.package_id);
            calls_.push_back("activate:" + staged.package_id + (displaced ? ":displaced" : ""));
            threads_.insert(std::this_thread::get_id());
            if (activation_failure) return fail(*activation_failure);
            installed.insert(staged.package_id);
            hook = on_activate;
        }
        if (hook) hook();
        return {};
    }

    void discard(application::StagedPackage staged) override { record("discard:" + staged.package_id); }

    Result<void, domain::DomainError> uninstall(const std::string& package_id) override {
        record("uninstall:" + package_id);
        return {};
    }

    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // Setup; set before the installation starts.
    std::optional<std::string> reject_reason;
    std::optional<std::string> throw_in_stage;  // a worker that ends abnormally
    std::optional<domain::DomainError> activation_failure;
    std::set<std::string> installed;    // packages with a version in place
    std::function<void()> on_activate;  // after a successful activation

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        threads_.insert(std::this_thread::get_id());
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::thread::id> threads_;
};

}  // namespace quorvane::testing
