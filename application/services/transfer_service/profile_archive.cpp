/*
 * Packs a profile document and its assets into a zip held in memory, and opens such a zip from
 * bytes or from a file. Both readers check the archive's size and hand an open libzip archive to
 * read_open, which checks the declared sizes, the manifest and the document in that order and then
 * reads every asset through once. The resulting ReadArchive keeps the archive open and remembers
 * only each asset's index and size, so later asset calls unpack the data again. Entry data comes
 * out through stream_entry, which holds it to its declared size.
 */
#include "application/services/transfer_service/profile_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// The date packs the years since 1980 from bit 9, the month from bit 5 and the day below: 0, 1 and
// 1 give 33.
constexpr zip_uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
// A regular file, rw-r--r--, in the upper half of the Unix external attributes.
constexpr zip_uint32_t unix_attributes = 0100644u << 16;
// zlib's own default; libzip's default would be its best compression.
constexpr zip_uint32_t deflate_level = 6;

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
    // libzip builds the text inside the error object, hence the non-const pointer. It is copied
    // here, before the caller ends that object with zip_error_fini.
    return infrastructure(std::string("invalid Zip archive: ") +
                          zip_error_strerror(const_cast<zip_error_t*>(error)));
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed; a byte such as 0xC3 would then be negative and never compare
        // as 0x80 or more.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Adds one entry with the container's fixed settings; `bytes` must outlive the archive's close.
Result<void, DomainError> add_entry(zip_t* archive, std::string_view name, const std::string& bytes) {
    // The last argument, 0, leaves the bytes with the caller: libzip neither copies nor frees
    // them.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return fail(zip_failure(zip_get_error(archive)));
    const std::string entry_name(name);
    const zip_flags_t encoding = is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    // ZIP_FL_OVERWRITE makes a second entry of the same name replace the first instead of failing.
    // Once added, the source belongs to the archive; only a failed add leaves it to be freed here.
    const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, encoding | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return fail(zip_failure(zip_get_error(archive)));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, deflate_level) != 0 ||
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
            // Built before the close, while the source still holds the error of this read.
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

// The entry checked as the reader opens it: a supported method, no encryption.
Result<zip_stat_t, DomainError> entry_stat(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_failure(zip_get_error(archive)));
    // A stat field means something only when its bit in valid is set, so an unset one is passed
    // over here and left to zip_fopen_index.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return fail(infrastructure("unsupported Zip archive: Password required to decrypt file"));
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
        return fail(infrastructure("unsupported Zip archive: Compression method not supported"));
    }
    return stat;
}

// Streams the entry's data to `sink(bytes, count)`, no further than its declared size: data that
// runs past that size, or stops short of it, refuses the entry. The CRC-32 is checked at its end.
template <typename Sink>
Result<void, DomainError> stream_entry(zip_t* archive, zip_uint64_t index, Sink&& sink) {
    auto stat = entry_stat(archive, index);
    if (!stat) return fail(stat.error());
    EntryHandle file(zip_fopen_index(archive, index, 0));
    if (!file) return fail(zip_failure(zip_get_error(archive)));
    const std::uint64_t declared = stat->size;
    const std::string name = stat->name ? stat->name : "";
    std::uint64_t read = 0;
    char buffer[64 * 1024];
    // At the top of the loop read never exceeds declared, so the subtraction cannot wrap. For 100
    // declared bytes the first call asks for 101; if 100 come, the next asks for 1 and must get 0.
    // A single extra byte makes read 101 and refuses the entry.
    for (;;) {
        // One byte past the declared size is asked for, to tell data that runs past it.
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, declared - read + 1);
        const zip_int64_t count = zip_fread(file.get(), buffer, wanted);
        if (count < 0) return fail(zip_failure(zip_file_get_error(file.get())));
        if (count == 0) break;
        read += static_cast<std::uint64_t>(count);
        // Checked before the sink, so the chunk that runs over is never passed on. Earlier chunks
        // already were: after a failure the sink's output is partial and has to be discarded.
        if (read > declared) {
            return fail(infrastructure("profile archive entry holds more than the " +
                                       std::to_string(declared) + " bytes it declares: " + name));
        }
        if (auto taken = sink(buffer, static_cast<std::size_t>(count)); !taken) return taken;
    }
    if (read < declared) {
        return fail(infrastructure("profile archive entry holds less than the " + std::to_string(declared) +
                                   " bytes it declares: " + name));
    }
    return {};
}

// Collects an entry in memory. The string cannot grow past the declared size, and a failure
// returns none of it.
Result<std::string, DomainError> entry_bytes(zip_t* archive, zip_uint64_t index) {
    std::string bytes;
    auto read =
        stream_entry(archive, index, [&](const char* data, std::size_t count) -> Result<void, DomainError> {
            bytes.append(data, count);
            return {};
        });
    if (!read) return fail(read.error());
    return bytes;
}

// Keeps writing until all bytes are out, as write may take fewer than asked: when it takes 4 of 10
// bytes, data moves on by 4 and 6 remain. An interrupted call is repeated from the same place. The
// descriptor stays open.
Result<void, DomainError> write_all(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, data, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(infrastructure(os_text(errno)));
        }
        data += done;
        count -= static_cast<std::size_t>(done);
    }
    return {};
}

// Where an asset stands in the archive, and how many bytes it unpacked to when it was checked.
struct AssetEntry {
    zip_uint64_t index = 0;
    std::uint64_t size = 0;
};

}  // namespace

// Kept on the heap so that moving a ReadArchive leaves bytes where it is: a short std::string may
// hold its text inside itself, and the archive points at that text.
struct ReadArchive::Open {
    // The archive's bytes when it was read from memory; the archive reads them in place.
    std::string bytes;
    // Declared after bytes, so it is destroyed first and never outlives the buffer it reads.
    ArchiveHandle archive;
    std::unordered_map<std::string, AssetEntry> assets;
};

ReadArchive::ReadArchive(std::unique_ptr<Open> open) : open_(std::move(open)) {}
// The moves and the destructor are defined here, where Open is complete, because unique_ptr must
// be able to delete it. A moved-from object has no Open left, so its asset methods must not be
// called.
ReadArchive::ReadArchive(ReadArchive&&) noexcept = default;
ReadArchive& ReadArchive::operator=(ReadArchive&&) noexcept = default;
ReadArchive::~ReadArchive() = default;

// Gives the size counted when the archive was read, without unpacking again. An unknown reference
// is nullopt here, while copy_asset and asset_bytes report it as an error.
std::optional<std::uint64_t> ReadArchive::asset_size(std::string_view reference) const {
    const auto found = open_->assets.find(std::string(reference));
    if (found == open_->assets.end()) return std::nullopt;
    return found->second.size;
}

// Writes from the descriptor's current position and leaves it open. A failure halfway leaves the
// bytes already written, so the caller has to throw that output away.
Result<void, DomainError> ReadArchive::copy_asset(std::string_view reference, int fd) const {
    const auto found = open_->assets.find(std::string(reference));
    if (found == open_->assets.end())
        return fail(infrastructure("Missing asset in archive: " + std::string(reference)));
    return stream_entry(open_->archive.get(), found->second.index,
                        [&](const char* data, std::size_t count) { return write_all(fd, data, count); });
}

Result<std::string, DomainError> ReadArchive::asset_bytes(std::string_view reference) const {
    const auto found = open_->assets.find(std::string(reference));
    if (found == open_->assets.end())
        return fail(infrastructure("Missing asset in archive: " + std::string(reference)));
    return entry_bytes(open_->archive.get(), found->second.index);
}

// Holds all the assets unpacked in memory at once; one that fails drops the whole map.
Result<std::unordered_map<std::string, std::string>, DomainError> ReadArchive::asset_contents() const {
    std::unordered_map<std::string, std::string> contents;
    for (const auto& [reference, entry] : open_->assets) {
        auto bytes = entry_bytes(open_->archive.get(), entry.index);
        if (!bytes) return fail(bytes.error());
        contents.emplace(reference, std::move(*bytes));
    }
    return contents;
}

namespace {

// The reading steps over an open archive.
Result<ReadArchive, DomainError> read_open(std::unique_ptr<ReadArchive::Open> open,
                                           const ArchiveLimits& limits) {
    zip_t* archive = open->archive.get();
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    if (entries < 0) return fail(zip_failure(zip_get_error(archive)));
    const auto count = static_cast<zip_uint64_t>(entries);
    if (count > limits.max_entries) {
        return fail(infrastructure("profile archive has more than " + std::to_string(limits.max_entries) +
                                   " entries"));
    }
    // The caps on what the entries declare, before any data is read; the last entry of each name.
    std::optional<zip_uint64_t> manifest_at;
    std::optional<zip_uint64_t> document_at;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_failure(zip_get_error(archive)));
        const std::string_view name = stat.name ? stat.name : "";
        if (stat.size > limits.max_entry_bytes) {
            return fail(infrastructure("profile archive entry unpacks past its limit of " +
                                       std::to_string(limits.max_entry_bytes) +
                                       " bytes: " + std::string(name)));
        }
        // Each size has passed the per-entry cap before it is added, and the total is checked
        // after each addition, so the sum gets at most one entry past its limit before the archive
        // is refused.
        total += stat.size;
        if (total > limits.max_total_bytes) {
            return fail(infrastructure("profile archive unpacks past its limit of " +
                                       std::to_string(limits.max_total_bytes) + " bytes"));
        }
        if (name == manifest_entry) manifest_at = index;
        if (name == document_entry) document_at = index;
    }

    if (!manifest_at) return fail(infrastructure("specified file not found in archive"));
    auto manifest_text = entry_bytes(archive, *manifest_at);
    if (!manifest_text) return fail(manifest_text.error());
    auto manifest = read_transfer_manifest(*manifest_text);
    if (!manifest) return fail(infrastructure(std::move(manifest.error())));
    // Settled before the document is looked for, so an archive of another format or version gets
    // UnsupportedArchiveFormat rather than a missing-file or parse error about its document.
    if (manifest->format != profile_archive_format || manifest->version != profile_archive_version) {
        return fail(DomainError(DomainError::UnsupportedArchiveFormat{}));
    }

    if (!document_at) return fail(infrastructure("specified file not found in archive"));
    auto document_text = entry_bytes(archive, *document_at);
    if (!document_text) return fail(document_text.error());
    auto document = read_transfer_document(*document_text);
    if (!document) return fail(infrastructure(std::move(document.error())));
    // The parsed document replaces the text. Clearing alone would keep the capacity, so the memory
    // is asked back before the assets are unpacked.
    document_text->clear();
    document_text->shrink_to_fit();

    // Every entry is opened, so that a damaged one fails wherever it stands; assets are read
    // through to check their data, and only their place is kept.
    for (zip_uint64_t index = 0; index < count; ++index) {
        const char* raw_name = zip_get_name(archive, index, 0);
        if (raw_name == nullptr) return fail(zip_failure(zip_get_error(archive)));
        const std::string_view name(raw_name);
        // A name that is just the prefix has no reference in it, and one ending in a slash is a
        // directory; both are treated like the other non-asset entries.
        const bool asset = name.size() > asset_entry_prefix.size() && name.starts_with(asset_entry_prefix) &&
                           !name.ends_with('/');
        if (!asset) {
            if (auto stat = entry_stat(archive, index); !stat) return fail(stat.error());
            EntryHandle file(zip_fopen_index(archive, index, 0));
            if (!file) return fail(zip_failure(zip_get_error(archive)));
            continue;
        }
        std::uint64_t size = 0;
        auto checked =
            stream_entry(archive, index, [&](const char*, std::size_t bytes) -> Result<void, DomainError> {
                // The bytes themselves are dropped; the pass is made for the size and checksum
                // checks on the way.
                size += bytes;
                return {};
            });
        if (!checked) return fail(checked.error());
        // A later entry of the same reference replaces the earlier one.
        open->assets[std::string(file_reference_prefix) +
                     std::string(name.substr(asset_entry_prefix.size()))] = AssetEntry{index, size};
    }
    ReadArchive read(std::move(open));
    read.document = std::move(*document);
    return read;
}

}  // namespace

bool is_file_reference(std::string_view value) {
    return value.starts_with(file_reference_prefix);
}

// Swaps the reference prefix for the entry prefix. read_open makes the opposite swap when it fills
// the asset map, so the two must stay in step or a written asset is not found again.
Result<std::string, DomainError> archive_asset_path(std::string_view reference) {
    if (!is_file_reference(reference))
        return fail(DomainError(DomainError::UnsupportedAssetPath{std::string(reference)}));
    return std::string(asset_entry_prefix) + std::string(reference.substr(file_reference_prefix.size()));
}

Result<std::string, DomainError> build_profile_archive(const TransferProfileArchive& document,
                                                       const std::vector<ArchiveAsset>& assets) {
    zip_error_t error;
    zip_error_init(&error);
    // Starts with no data; zip_close writes the finished archive into it.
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
    // A deque, because push_back leaves references to its elements valid; in a vector, growth
    // could move the manifest's string while libzip still points at its bytes.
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
        // The asset's bytes are used in place, so the caller's vector must stay unchanged until
        // this function returns.
        if (auto added = add_entry(archive.get(), *name, asset.bytes); !added) return fail(added.error());
    }
    // Compressing and writing happen here. A successful close frees the archive, so the handle
    // must let go of it afterwards. After a failed one the archive still exists, so its error can
    // be read and the handle still owns it.
    if (zip_close(archive.get()) != 0) return fail(zip_failure(zip_get_error(archive.get())));
    (void)archive.release();
    return source_bytes(target.get());
}

Result<ReadArchive, DomainError> read_profile_archive(std::string bytes, const ArchiveLimits& limits) {
    if (bytes.size() > limits.max_archive_bytes) {
        return fail(infrastructure("profile archive is larger than its limit of " +
                                   std::to_string(limits.max_archive_bytes) + " bytes"));
    }
    auto open = std::make_unique<ReadArchive::Open>();
    // Moved in before the source is made, because the source keeps a pointer to these bytes; a
    // pointer into the parameter could dangle after the move when the string is short.
    open->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    SourceHandle source(zip_source_buffer_create(open->bytes.data(), open->bytes.size(), 0, &error));
    if (!source) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    open->archive.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!open->archive) {
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    (void)source.release();  // the archive owns it now
    zip_error_fini(&error);
    return read_open(std::move(open), limits);
}

Result<ReadArchive, DomainError> read_profile_archive_file(const std::filesystem::path& path,
                                                           const ArchiveLimits& limits) {
    // c_str is read only up to the first NUL, so a path of a, NUL, b would open the file a.
    if (path.native().find('\0') != std::string::npos)
        return fail(infrastructure("invalid Zip archive: the path holds a NUL character"));
    // Opened without blocking, so a FIFO with no writer cannot hold the import; only a regular
    // file goes on, and it is read in blocking mode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(infrastructure(os_text(errno)));
    struct stat info {};
    // Asks about the descriptor and not the path, so the type and size belong to the very file
    // that was opened.
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close may overwrite errno.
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
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(infrastructure(os_text(error)));
    }
    int code = 0;
    auto open = std::make_unique<ReadArchive::Open>();
    // The archive owns the descriptor once it is open; on failure it is still ours.
    open->archive.reset(zip_fdopen(fd, ZIP_RDONLY, &code));
    if (!open->archive) {
        ::close(fd);
        // zip_fdopen reports a bare code, so an error object is made from it for zip_failure.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    return read_open(std::move(open), limits);
}

}  // namespace quorvane::application
