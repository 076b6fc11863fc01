#pragma once

// The profile archive's zip container: "manifest.json", "profile.json" and one "assets/files/..."
// entry per stored file the document refers to. Archives are built in memory; reading keeps the
// two JSON entries whole and streams the assets, checks every entry (method, encryption, size,
// CRC-32) and holds the import's caps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
// written. Entries are read no further than the sizes they declare, so the declared sizes that
// the caps check bound what is really unpacked.
struct ArchiveLimits {
    std::uint64_t max_archive_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_entries = 4096;
    std::uint64_t max_entry_bytes = std::uint64_t{64} << 20;
    // All entries together, as declared.
    std::uint64_t max_total_bytes = std::uint64_t{512} << 20;
    // The copies one import writes into the file store, one per reference.
    std::uint64_t max_written_bytes = std::uint64_t{512} << 20;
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

// An archive read and checked: its document, and where the bytes of each asset stand. The archive
// stays open, so that the import streams each asset into its copy instead of holding it.
class ReadArchive {
public:
    TransferProfileArchive document;

    // The size the asset's entry declares; none when the archive has no entry for the reference.
    // Of two entries with one name the later one counts, as for the two JSON entries.
    [[nodiscard]] std::optional<std::uint64_t> asset_size(std::string_view reference) const;
    // Writes the asset's bytes to the descriptor, reading no more than its entry declares.
    [[nodiscard]] Result<void, domain::DomainError> copy_asset(std::string_view reference, int fd) const;
    // The asset's bytes, read the same way.
    [[nodiscard]] Result<std::string, domain::DomainError> asset_bytes(std::string_view reference) const;
    // Every asset's bytes, by reference (small archives: tests and rewrites).
    [[nodiscard]] Result<std::unordered_map<std::string, std::string>, domain::DomainError> asset_contents()
        const;

    struct Open;
    explicit ReadArchive(std::unique_ptr<Open> open);
    ReadArchive(ReadArchive&&) noexcept;
    ReadArchive& operator=(ReadArchive&&) noexcept;
    ~ReadArchive();

private:
    std::unique_ptr<Open> open_;
};

// Reads an archive: the manifest first and its check, then the document, then every asset entry
// through (sizes and CRC-32), keeping none of them.
[[nodiscard]] Result<ReadArchive, domain::DomainError> read_profile_archive(std::string bytes,
                                                                            const ArchiveLimits& limits = {});
// The same over a file, which must be a regular one: anything else (a FIFO, a device, a folder)
// is refused without waiting on it.
[[nodiscard]] Result<ReadArchive, domain::DomainError> read_profile_archive_file(
    const std::filesystem::path& path, const ArchiveLimits& limits = {});

}  // namespace quorvane::application
