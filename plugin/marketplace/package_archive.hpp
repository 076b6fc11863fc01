#pragma once

// Checks and unpacks a downloaded plugin package: a zip archive whose one top-level folder is
// named after the package id. The archive stays in memory; only the checked content of its
// top-level folder is written, into a fresh folder under the staging folder.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/package_installer.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::plugin {

// What one archive may unpack to. Over a limit the archive is rejected before anything is written;
// the counts are enforced again while unpacking, since an archive's own sizes may lie.
struct ArchiveLimits {
    std::uint64_t max_entries = 10'000;
    std::uint64_t max_entry_size = 256ull << 20;
    std::uint64_t max_total_size = 512ull << 20;
    // Unpacked bytes per packed byte, for an entry and for the whole archive once they unpack to
    // more than `ratio_floor` bytes.
    std::uint64_t max_ratio = 100;
    std::uint64_t ratio_floor = 1ull << 20;
};

// One entry as the first pass accepted it.
struct ArchiveEntryPlan {
    std::uint64_t index = 0;
    // The path below the top-level folder, normalised to '/' separators; empty for the folder's
    // own entry.
    std::string relative_path;
    bool folder = false;
    std::uint64_t size = 0;
};

struct ArchivePlan {
    std::string top_level_folder;
    std::vector<ArchiveEntryPlan> entries;
};

// The SHA-256 digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Succeeds when the request's checksum equals the archive's digest, ASCII case ignored.
[[nodiscard]] Result<void, domain::ArchiveError> verify_package_checksum(
    const application::InstallRequest& request, std::span<const std::uint8_t> archive);

// The first pass: every entry's path, kind and sizes, the one top-level folder and its name. Writes
// nothing.
[[nodiscard]] Result<ArchivePlan, domain::ArchiveError> inspect_package_archive(
    const application::InstallRequest& request, std::span<const std::uint8_t> archive,
    const ArchiveLimits& limits = {});

// Both passes and the manifest check; returns the new extraction folder under `staging_folder`,
// which holds the top-level folder's content. A failure leaves nothing on disk.
[[nodiscard]] Result<std::filesystem::path, domain::ArchiveError> extract_package_archive(
    const application::InstallRequest& request, std::span<const std::uint8_t> archive,
    const std::filesystem::path& staging_folder, const ArchiveLimits& limits = {});

// The name split into components by '/' and '\\', with the path checks of an archive entry: the
// rejection message, or the components (the first is the top-level folder).
[[nodiscard]] Result<std::vector<std::string>, std::string> split_entry_path(std::string_view name);

}  // namespace quorvane::plugin
