#include "application/services/transfer_service/profile_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <system_error>

#include "application/zip_handles.hpp"

namespace quorvane::application {
namespace {

using domain::DomainError;

constexpr std::string_view manifest_entry = "manifest.json";
constexpr std::string_view document_entry = "profile.json";
// 1980-01-01 00:00:00 in MS-DOS form: the archive carries no real time stamps.
constexpr zip_uint16_t dos_time = 0;
constexpr zip_uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
// A regular file, rw-r--r--, in the upper half of the Unix external attributes.
constexpr zip_uint32_t unix_attributes = 0100644u << 16;

DomainError infrastructure(std::string text) {
    return DomainError::infrastructure(std::move(text));
}

std::string os_text(int error) {
    return std::system_category().message(error);
}

using ArchiveHandle = ZipArchiveHandle;
using EntryHandle = ZipEntryHandle;
using SourceHandle = ZipSourceHandle;

// The reader's failure as the import reports it.
DomainError zip_failure(const zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC:
            return infrastructure("Invalid checksum");
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
            return infrastructure("unsupported Zip archive: Password required to decrypt file");
        case ZIP_ER_COMPNOTSUPP:
            return infrastructure("unsupported Zip archive: Compression method not supported");
        case ZIP_ER_MEMORY:
            return infrastructure("out of memory");
        default:
            break;
    }
    return infrastructure(std::string("invalid Zip archive: ") +
                          zip_error_strerror(const_cast<zip_error_t*>(error)));
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Adds one entry with the container's fixed settings; `bytes` must outlive the archive's close.
Result<void, DomainError> add_entry(zip_t* archive, std::string_view name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return fail(zip_failure(zip_get_error(archive)));
    const std::string entry_name(name);
    const zip_flags_t encoding = is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, encoding | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return fail(zip_failure(zip_get_error(archive)));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, at, dos_time, dos_date, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, unix_attributes) != 0) {
        return fail(zip_failure(zip_get_error(archive)));
    }
    return {};
}

// Every byte the source holds once the archive has been written into it.
Result<std::string, DomainError> source_bytes(zip_source_t* source) {
    if (zip_source_open(source) != 0) return fail(zip_failure(zip_source_error(source)));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t count = zip_source_read(source, buffer, sizeof buffer);
        if (count < 0) {
            auto failure = zip_failure(zip_source_error(source));
            zip_source_close(source);
            return fail(std::move(failure));
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    zip_source_close(source);
    return bytes;
}

// The entry's whole content; `limit` is the most it may unpack to.
Result<std::string, DomainError> read_entry(zip_t* archive, zip_uint64_t index, bool keep,
                                            std::uint64_t limit) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_failure(zip_get_error(archive)));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return fail(infrastructure("unsupported Zip archive: Password required to decrypt file"));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
        return fail(infrastructure("unsupported Zip archive: Compression method not supported"));
    }
    // Opened in every case, so that a damaged entry fails wherever it stands.
    EntryHandle file(zip_fopen_index(archive, index, 0));
    if (!file) return fail(zip_failure(zip_get_error(archive)));
    if (!keep) return std::string();
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer, sizeof buffer);
        if (count < 0) return fail(zip_failure(zip_file_get_error(file.get())));
        if (count == 0) break;
        if (bytes.size() + static_cast<std::uint64_t>(count) > limit) {
            return fail(infrastructure("profile archive entry unpacks past its limit of " +
                                       std::to_string(limit) +
                                       " bytes: " + std::string(stat.name ? stat.name : "")));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

Result<std::string, DomainError> read_named_entry(zip_t* archive, std::string_view name,
                                                  std::uint64_t limit) {
    const zip_int64_t index = zip_name_locate(archive, std::string(name).c_str(), 0);
    if (index < 0) return fail(infrastructure("specified file not found in archive"));
    return read_entry(archive, static_cast<zip_uint64_t>(index), true, limit);
}

// The caps that the central directory alone can tell, checked before any data is read.
Result<void, DomainError> check_declared_sizes(zip_t* archive, zip_uint64_t count,
                                               const ArchiveLimits& limits) {
    if (count > limits.max_entries) {
        return fail(infrastructure("profile archive has more than " + std::to_string(limits.max_entries) +
                                   " entries"));
    }
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_failure(zip_get_error(archive)));
        const std::string name = stat.name ? stat.name : "";
        if (stat.size > limits.max_entry_bytes) {
            return fail(infrastructure("profile archive entry unpacks past its limit of " +
                                       std::to_string(limits.max_entry_bytes) + " bytes: " + name));
        }
        total += stat.size;
        if (total > limits.max_total_bytes) {
            return fail(infrastructure("profile archive unpacks past its limit of " +
                                       std::to_string(limits.max_total_bytes) + " bytes"));
        }
        if (stat.size > limits.ratio_floor &&
            stat.size / std::max<zip_uint64_t>(stat.comp_size, 1) > limits.max_ratio) {
            return fail(infrastructure("profile archive entry is compressed more than " +
                                       std::to_string(limits.max_ratio) + " to 1: " + name));
        }
    }
    return {};
}

}  // namespace

bool is_file_reference(std::string_view value) {
    return value.starts_with(file_reference_prefix);
}

Result<std::string, DomainError> archive_asset_path(std::string_view reference) {
    if (!is_file_reference(reference))
        return fail(DomainError(DomainError::UnsupportedAssetPath{std::string(reference)}));
    return std::string(asset_entry_prefix) + std::string(reference.substr(file_reference_prefix.size()));
}

Result<std::string, DomainError> build_profile_archive(const TransferProfileArchive& document,
                                                       const std::vector<ArchiveAsset>& assets) {
    zip_error_t error;
    zip_error_init(&error);
    SourceHandle target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    // The archive frees its source on close; the extra reference keeps the written bytes.
    zip_source_keep(target.get());
    ArchiveHandle archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_source_free(target.get());  // the reference the archive did not take
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    zip_error_fini(&error);

    // Entry data is read at close, so it lives until then.
    std::deque<std::string> contents;
    contents.push_back(write_transfer_manifest(
        TransferManifest{std::string(profile_archive_format), profile_archive_version}));
    if (auto added = add_entry(archive.get(), manifest_entry, contents.back()); !added)
        return fail(added.error());
    contents.push_back(write_transfer_document(document));
    if (auto added = add_entry(archive.get(), document_entry, contents.back()); !added)
        return fail(added.error());
    for (const ArchiveAsset& asset : assets) {
        auto name = archive_asset_path(asset.reference);
        if (!name) return fail(name.error());
        if (auto added = add_entry(archive.get(), *name, asset.bytes); !added) return fail(added.error());
    }
    if (zip_close(archive.get()) != 0) return fail(zip_failure(zip_get_error(archive.get())));
    (void)archive.release();
    return source_bytes(target.get());
}

Result<ReadArchive, DomainError> read_profile_archive(std::string_view bytes, const ArchiveLimits& limits) {
    if (bytes.size() > limits.max_archive_bytes) {
        return fail(infrastructure("profile archive is larger than its limit of " +
                                   std::to_string(limits.max_archive_bytes) + " bytes"));
    }
    zip_error_t error;
    zip_error_init(&error);
    SourceHandle source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    if (!source) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    ArchiveHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!archive) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    (void)source.release();  // the archive owns it now
    zip_error_fini(&error);

    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0) return fail(zip_failure(zip_get_error(archive.get())));
    const auto count = static_cast<zip_uint64_t>(entries);
    if (auto checked = check_declared_sizes(archive.get(), count, limits); !checked)
        return fail(checked.error());

    auto manifest_text = read_named_entry(archive.get(), manifest_entry, limits.max_entry_bytes);
    if (!manifest_text) return fail(manifest_text.error());
    auto manifest = read_transfer_manifest(*manifest_text);
    if (!manifest) return fail(infrastructure(std::move(manifest.error())));
    if (manifest->format != profile_archive_format || manifest->version != profile_archive_version) {
        return fail(DomainError(DomainError::UnsupportedArchiveFormat{}));
    }

    auto document_text = read_named_entry(archive.get(), document_entry, limits.max_entry_bytes);
    if (!document_text) return fail(document_text.error());
    auto document = read_transfer_document(*document_text);
    if (!document) return fail(infrastructure(std::move(document.error())));

    ReadArchive read;
    read.document = std::move(*document);
    std::uint64_t total = manifest_text->size() + document_text->size();
    for (zip_uint64_t index = 0; index < count; ++index) {
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (raw_name == nullptr) return fail(zip_failure(zip_get_error(archive.get())));
        const std::string_view name(raw_name);
        const bool asset = name.size() > asset_entry_prefix.size() && name.starts_with(asset_entry_prefix) &&
                           !name.ends_with('/');
        auto content = read_entry(archive.get(), index, asset, limits.max_entry_bytes);
        if (!content) return fail(content.error());
        if (!asset) continue;
        total += content->size();
        if (total > limits.max_total_bytes) {
            return fail(infrastructure("profile archive unpacks past its limit of " +
                                       std::to_string(limits.max_total_bytes) + " bytes"));
        }
        read.assets[std::string(file_reference_prefix) +
                    std::string(name.substr(asset_entry_prefix.size()))] = std::move(*content);
    }
    return read;
}

Result<ReadArchive, DomainError> read_profile_archive_file(const std::filesystem::path& path,
                                                           const ArchiveLimits& limits) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(infrastructure(os_text(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(infrastructure(os_text(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(infrastructure("invalid Zip archive: not a regular file"));
    }
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_archive_bytes) {
        ::close(fd);
        return fail(infrastructure("profile archive is larger than its limit of " +
                                   std::to_string(limits.max_archive_bytes) + " bytes"));
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(infrastructure(os_text(error)));
        }
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    bytes.resize(done);
    return read_profile_archive(bytes, limits);
}

}  // namespace quorvane::application
