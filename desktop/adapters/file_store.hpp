#pragma once

// The file store over the application data folder: copies go into its "files" folder and are
// referred to as "/files/<name>". Sources are taken only from the folders the store trusts (the
// data folder's "files" and "icons", plus any the shell adds, such as its upload folder): the
// source's canonical path must lie inside one of them and be a regular file, so neither ".." nor
// a symbolic link can reach the database or anything else on the machine. Every copy is written
// under a temporary name and renamed into place, so a link planted at the target is replaced,
// never followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ports/file_store.hpp"

namespace quorvane::desktop {

class FileStoreAdapter final : public application::FileStore {
public:
    // `extra_source_folders` are trusted besides the data folder's "files" and "icons".
    explicit FileStoreAdapter(std::filesystem::path application_data,
                              std::vector<std::filesystem::path> extra_source_folders = {});

    // `path` with its leading and trailing "/" removed is taken relative to the data folder; the
    // copy is `name` plus the source's extension. The empty text when that names no regular file;
    // Infrastructure when it names one outside the trusted folders or `name` is not a plain name.
    [[nodiscard]] Result<std::string, domain::DomainError> claim_file(std::string_view path,
                                                                      std::string_view name) override;
    // The copy is a fresh uuid plus the source's extension. Infrastructure "file not found: "
    // when `source` is no regular file, and a refusal when it lies outside the trusted folders.
    [[nodiscard]] Result<std::string, domain::DomainError> import_file(std::string_view source) override;
    // In the kernel where it can; by hand where the two files' systems do not allow that.
    [[nodiscard]] Result<void, domain::DomainError> copy_file(const std::filesystem::path& from,
                                                              int to) override;

    // The "files" folder, created with its parents on every call.
    [[nodiscard]] Result<std::filesystem::path, domain::DomainError> files_dir() const;

private:
    // The canonical trusted folder that holds `canonical_source`, if any.
    [[nodiscard]] bool is_trusted(const std::filesystem::path& canonical_source) const;

    std::filesystem::path application_data_;
    std::vector<std::filesystem::path> source_folders_;
};

// The extension of the last path component as stored: "." and the text after the component's
// last dot, as written (also empty, for a name ending in a dot). Dropped, with its dot, when it
// holds a character that cannot stand as it is in a file name or a URL path segment, or when the
// stored name would be too long for one file name. A component without a dot, whose only dot is
// its first character, or that is "..", has none.
[[nodiscard]] std::string stored_extension(std::string_view path);

// Whether `name` can be a stored file name: 1 to 128 bytes, not "." or "..", and no "/", "\",
// control character or NUL.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

}  // namespace quorvane::desktop
