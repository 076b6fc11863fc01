#pragma once

// Finding and fetching an update: the feed's release document, the version comparison, and the
// package download that is kept only when its minisign signature verifies against the configured
// key. Installing runs the Windows installer, so on this platform it answers the updater's failure.
// The network calls block: callers run them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/app_config.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

struct ReleaseDocument {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The package for the requested platform and its signature (base64 of the signature file).
    std::string url;
    std::string signature;
};

// The feed's document: `version`, optional `notes` and `pub_date`, and `platforms` keyed by
// "<os>-<arch>" (optionally "-msi" or "-nsis"), or `url` and `signature` at the top level.
[[nodiscard]] Result<ReleaseDocument, std::string> read_release_document(std::string_view text,
                                                                         std::string_view target);

// True when the release is newer than the running version.
[[nodiscard]] bool is_update(const ReleaseDocument& release, std::string_view current_version);

struct UpdateFetchOptions {
    // The feed's whole answer; for the package, reaching the server and any stall (a large
    // package on a slow line may take far longer in all).
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    std::uint64_t max_feed_bytes = 1ull << 20;
    std::uint64_t max_package_bytes = 512ull << 20;
    // Trusted roots in place of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
    // Plain http to a loopback host (tests); every other endpoint must be https.
    bool allow_loopback_http = false;
    // When set, requests still running give up (the application is stopping).
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// Asks the first endpoint: none when there is no newer release (204, or an older version).
[[nodiscard]] Result<std::optional<ReleaseDocument>, std::string> check_for_update(
    const UpdaterSettings& settings, std::string_view current_version,
    const UpdateFetchOptions& options = {});

// The release's package, after its signature verified against the configured key.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> download_update(
    const ReleaseDocument& release, const UpdaterSettings& settings, const UpdateFetchOptions& options = {});

// Runs the installer; not available on this platform.
[[nodiscard]] Result<void, std::string> install_update(const std::vector<std::uint8_t>& package,
                                                       const UpdaterSettings& settings);

}  // namespace quorvane::desktop
