/*
 * Stands in for the remote registry with a catalogue and a map of archive bytes held in memory.
 * Both requests are logged first, then answered with the set failure if there is one, otherwise
 * with a copy of the stored data. To hold a listing, a test calls hold_next_listing before the
 * listing starts, acts while it waits, then releases it; the two ends of a one-shot channel carry
 * that signal. A free function builds the packages that go into the catalogue.
 */
#pragma once

// The one fake of the registry client: answers the catalogue and archives it was given, or the
// failures set, and records every call. A held listing waits until `release_listing`, so a test
// can act while an installation sits in its first phase.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/registry_client.hpp"
#include "kit/async/one_shot.hpp"

namespace quorvane::testing {

class FakeRegistryClient final : public application::RegistryClient {
public:
    boost::asio::awaitable<Result<application::RegistryCatalogue, domain::DomainError>> list_plugins() override {
        // The receiver is moved out under the lock, so one hold stops one listing; a second
        // listing begun meanwhile finds none and answers at once. The lock ends before the wait,
        // because holding the mutex across the suspension would block release_listing, which needs
        // it.
        std::optional<async::OneShot<bool>::Receiver> hold;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("list_plugins");
            hold = std::exchange(hold_, std::nullopt);
        }
        if (hold) (void)co_await hold->receive();
        // The failure and the catalogue are read after the wait, so a change made while the
        // listing was held shows in its answer.
        std::lock_guard lock(mutex_);
        if (list_failure_) co_return fail(*list_failure_);
        co_return catalogue_;
    }

    boost::asio::awaitable<Result<std::vector<std::uint8_t>, domain::DomainError>> download_package(
        std::string package_id, std::string version) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("download:" + package_id + "@" + version);
        if (download_failure_) co_return fail(*download_failure_);
        const auto found = archives_.find(package_id + "@" + version);
        if (found == archives_.end()) {
            co_return fail(domain::DomainError::infrastructure("HTTP status 404 Not Found"));
        }
        co_return found->second;
    }

    void set_catalogue(application::RegistryCatalogue catalogue) {
        std::lock_guard lock(mutex_);
        catalogue_ = std::move(catalogue);
    }
    void set_archive(const std::string& package_id, const std::string& version, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        archives_[package_id + "@" + version] = std::move(bytes);
    }
    void fail_listing(domain::DomainError error) {
        std::lock_guard lock(mutex_);
        list_failure_ = std::move(error);
    }
    void fail_downloads(domain::DomainError error) {
        std::lock_guard lock(mutex_);
        download_failure_ = std::move(error);
    }
    // The next listing waits until release_listing is called.
    void hold_next_listing() {
        // Both ends are replaced together, so a later release always sends to the receiver that
        // the next listing will take.
        auto [sender, receiver] = async::OneShot<bool>::make();
        std::lock_guard lock(mutex_);
        release_ = std::move(sender);
        hold_ = std::move(receiver);
    }
    void release_listing() {
        // Taking the sender out makes a second release, or one without a hold, do nothing. The
        // send happens with the mutex free, since the woken listing locks it next.
        std::optional<async::OneShot<bool>::Sender> release;
        {
            std::lock_guard lock(mutex_);
            release = std::exchange(release_, std::nullopt);
        }
        if (release) release->send(true);
    }

    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    application::RegistryCatalogue catalogue_;
    std::map<std::string, std::vector<std::uint8_t>> archives_;
    std::optional<domain::DomainError> list_failure_;
    std::optional<domain::DomainError> download_failure_;
    std::optional<async::OneShot<bool>::Sender> release_;
    std::optional<async::OneShot<bool>::Receiver> hold_;
};

// A catalogue package with one version per (version, checksum); an empty checksum means no artifact.
inline application::RegistryPackage registry_package(std::string name, std::optional<std::string> recommended,
                                                     std::vector<std::pair<std::string, std::string>> versions) {
    application::RegistryPackage package;
    package.name = std::move(name);
    package.recommended_version = std::move(recommended);
    // Binds to the by-value parameter, so the strings can be moved out. Order is kept: {"1.0.0",
    // "abc"} and {"1.1.0", ""} give two published versions, the first with an artifact and the
    // second without. The recommended version is not checked against this list.
    for (auto& [version, checksum] : versions) {
        application::RegistryVersion entry;
        entry.version = std::move(version);
        entry.status = "published";
        if (!checksum.empty()) {
            application::RegistryArtifact artifact;
            artifact.checksum = std::move(checksum);
            entry.artifact = std::move(artifact);
        }
        package.versions.push_back(std::move(entry));
    }
    return package;
}

}  // namespace quorvane::testing
