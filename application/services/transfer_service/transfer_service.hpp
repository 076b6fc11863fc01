#pragma once

// Moving one whole profile between installations as a zip archive. The export reads the profile
// on one pooled connection, gathers the document and the stored files it refers to in memory and
// writes the archive beside its destination before renaming it into place, so a failed export
// leaves an existing file as it was. The import reads and checks the whole archive first, copies
// the referenced files into the file store under fresh names, and only then writes every row in
// one writer transaction; when that fails the copies are removed again.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "application/services/item_service/item_repositories.hpp"
#include "application/services/transfer_service/profile_archive.hpp"
#include "application/services/transfer_service/profile_document.hpp"
#include "domain/error.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"

namespace quorvane::state {
class BoardRepository;
class ProfileRepository;
}  // namespace quorvane::state

namespace quorvane::application {

struct ImportedProfile {
    std::int32_t profile_id = 0;
    // The board made from the document's first board; none when it has no boards.
    std::optional<std::int32_t> first_board_id;
    friend bool operator==(const ImportedProfile&, const ImportedProfile&) = default;
};

class FileStore;

class TransferService {
public:
    // `files` copies what the import takes from a file it has already written.
    TransferService(std::shared_ptr<const state::ProfileRepository> profiles,
                    std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                    state::Database database, std::shared_ptr<FileStore> files, ArchiveLimits limits = {});

    // ProfileNotFound when no profile has the id. A referenced file that the file store does not
    // hold as a regular file gets no entry; one that leads outside the store fails the export
    // naming the reference. An item whose actions nest deeper than the archive's reader takes
    // fails it with InvalidItemState naming the item, before anything is written.
    [[nodiscard]] Result<void, domain::DomainError> export_profile_archive(
        std::int32_t profile_id, const std::filesystem::path& destination,
        const std::filesystem::path& app_data_folder) const;

    [[nodiscard]] Result<ImportedProfile, domain::DomainError> import_profile_archive(
        const std::filesystem::path& archive, const std::filesystem::path& app_data_folder) const;

    // The document the export writes for a profile, read on one pooled connection; refused as
    // the export refuses an item nested too deep.
    [[nodiscard]] Result<TransferProfileArchive, domain::DomainError> load_profile_document(
        std::int32_t profile_id) const;

private:
    std::shared_ptr<const state::ProfileRepository> profiles_;
    std::shared_ptr<const state::BoardRepository> boards_;
    ItemRepositories items_;
    state::Database database_;
    std::shared_ptr<FileStore> files_;
    ArchiveLimits limits_;
};

// The file references among the style's two images, the boards' icons and the state icons'
// paths, ascending and without repeats.
[[nodiscard]] std::vector<std::string> collect_referenced_asset_files(const TransferProfileArchive& document);

// The suffix a copied file keeps: "." and the extension of the reference's last segment when
// that is 1 to 16 ASCII letters and digits; otherwise nothing.
[[nodiscard]] std::string stored_file_suffix(std::string_view reference);

}  // namespace quorvane::application
