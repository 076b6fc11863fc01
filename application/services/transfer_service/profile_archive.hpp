#pragma once

// The profile archive's zip container: "manifest.json", "profile.json" and one "assets/files/..."
// entry per stored file the document refers to. Archives are built and read whole in memory;
// reading checks every entry (method, encryption, CRC-32) and holds the import's caps.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/services/transfer_service/profile_document.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

inline constexpr std::string_view file_reference_prefix = "/files/";
inline constexpr std::string_view asset_entry_prefix = "assets/files/";

// What an import accepts; each cap refuses the archive with its own text before anything is
// written. The compression ratio counts only for entries that unpack past `ratio_floor` bytes.
struct ArchiveLimits {
    std::uint64_t max_archive_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_entries = 4096;
    std::uint64_t max_entry_bytes = std::uint64_t{64} << 20;
    std::uint64_t max_total_bytes = std::uint64_t{512} << 20;
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor = std::uint64_t{1} << 20;
};

// True for a text that begins with "/files/".
[[nodiscard]] bool is_file_reference(std::string_view value);

// "/files/<rest>" -> "assets/files/<rest>"; anything else is UnsupportedAssetPath.
[[nodiscard]] Result<std::string, domain::DomainError> archive_asset_path(std::string_view reference);

// One stored file to carry: its reference and its bytes.
struct ArchiveAsset {
    std::string reference;
    std::string bytes;
};

// The archive's bytes: the manifest, the document, then the assets in the order given (the
// export gives them in ascending order of their references).
[[nodiscard]] Result<std::string, domain::DomainError> build_profile_archive(
    const TransferProfileArchive& document, const std::vector<ArchiveAsset>& assets);

struct ReadArchive {
    TransferProfileArchive document;
    // File reference -> bytes of its entry.
    std::unordered_map<std::string, std::string> assets;
};

// Reads an archive held in memory: the manifest first and its check, then the document, then
// every asset entry.
[[nodiscard]] Result<ReadArchive, domain::DomainError> read_profile_archive(std::string_view bytes,
                                                                            const ArchiveLimits& limits = {});
// Reads the file whole (refused past the archive cap) and then as above.
[[nodiscard]] Result<ReadArchive, domain::DomainError> read_profile_archive_file(
    const std::filesystem::path& path, const ArchiveLimits& limits = {});

}  // namespace quorvane::application
