/*
 * Checks a downloaded plugin package held in memory and unpacks it into a fresh folder.
 * inspect_package_archive goes over the archive's directory without writing anything and returns a
 * plan; extract_package_archive runs that inspection itself, writes the planned entries below a
 * new folder and compares the unpacked manifest with the request. verify_package_checksum stands
 * apart and is not called by either, so a caller has to run it beforehand. Sizes are judged twice:
 * as declared during inspection and as counted while unpacking, where one Budget runs through the
 * whole archive. Files are created relative to open folder descriptors, not through joined paths.
 */
#include "plugin/marketplace/package_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "application/zip_handles.hpp"
#include "kit/json/reader.hpp"
#include "kit/utf8.hpp"
#include "kit/uuid.hpp"

namespace quorvane::plugin {
namespace {

namespace fs = std::filesystem;
using domain::ArchiveError;

ArchiveError rejected(std::string reason) {
    return ArchiveError(ArchiveError::Rejected{std::move(reason)});
}

bool is_separator(char character) {
    return character == '/' || character == '\\';
}

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// Touches A to Z only and ignores the locale, which is enough for hexadecimal digits.
char ascii_lower(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

// Takes the error number as an argument, so errno must be read right after the failing call,
// before another call can change it.
std::string errno_text(int error) {
    return std::system_category().message(error);
}

using ArchiveHandle = application::ZipArchiveHandle;
using EntryHandle = application::ZipEntryHandle;

// Sole owner of a file descriptor: it can be moved but not copied, and -1 means it holds none.
// Moving leaves -1 behind, so a descriptor is not closed by two owners.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Closes and reports the close's own failure (a write can fail only there).
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        // Cleared even when the close failed. On Linux the number is released anyway and may soon
        // belong to another file, so the destructor must not close it again.
        fd_ = -1;
        return result;
    }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

Result<ArchiveHandle, std::string> open_archive(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so the bytes must
    // outlive the archive handle.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        // The message belongs to the error object and has to be copied before zip_error_fini
        // releases it.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // Opening takes over the source only when it succeeds; after a failure it is still ours to
        // free.
        zip_source_free(source);
        return fail(std::move(text));
    }
    zip_error_fini(&error);
    return ArchiveHandle(archive);
}

std::string archive_error_text(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// The folder `name` inside the folder `parent`, created when missing; links are never followed.
Result<Descriptor, int> enter_folder(int parent, const std::string& name) {
    // The first round opens the folder or, when it is missing, creates it; the second opens what
    // was created. Opening again instead of trusting the mkdir means a link or a plain file put
    // there in between is refused as well.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return Descriptor(fd);
        if (errno != ENOENT) return fail(errno);
        // EEXIST is no failure: something else made the name after our open, and the next round
        // finds out whether it is a folder.
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return fail(errno);
    }
    return fail(ENOENT);
}

// Empty pieces are dropped, so "a//b/" gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> path_parts(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = relative.find('/', start);
        const std::size_t stop = end == std::string::npos ? relative.size() : end;
        if (stop > start) parts.push_back(relative.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Walks (and creates) the folders of `parts` below `root`.
Result<Descriptor, int> enter_folders(int root, std::span<const std::string> parts) {
    // Works on a duplicate, so that the descriptor held here can be closed at each step while the
    // caller's root stays open. With no parts the result is simply another descriptor for the
    // root.
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return fail(errno);
    for (const std::string& part : parts) {
        auto next = enter_folder(current.get(), part);
        if (!next) return fail(next.error());
        // The assignment closes the folder just left, so a deep path does not pile up open
        // descriptors.
        current = std::move(*next);
    }
    return current;
}

// One object serves a whole extraction, and its total grows across entries. It refers to the
// limits, which must outlive it.
struct Budget {
    const ArchiveLimits& limits;
    std::uint64_t total = 0;
};

// Streams one entry's content into a new file; the counts are checked against what the entry
// declared, so an archive that lies about its sizes cannot unpack past the limits.
Result<void, std::string> write_entry(zip_t* archive, int root, const ArchiveEntryPlan& entry,
                                      Budget& budget) {
    // The relative path must not be empty: a file without parts would make parts.size() - 1 wrap
    // around. extract_package_archive skips such entries before calling.
    const std::vector<std::string> parts = path_parts(entry.relative_path);
    // For a folder entry each part is a folder; for a file the last part is the file's name.
    // "src/lib/a.js" enters "src" and "lib" and then writes "a.js".
    const std::span<const std::string> folders(parts.data(), entry.folder ? parts.size() : parts.size() - 1);
    auto parent = enter_folders(root, folders);
    if (!parent) return fail(errno_text(parent.error()));
    if (entry.folder) return {};
    EntryHandle file(zip_fopen_index(archive, entry.index, 0));
    if (!file) return fail(archive_error_text(archive));

    const std::string& leaf = parts.back();
    struct stat existing {};
    // Only a regular file is removed. A folder or anything else of that name stays, and the
    // exclusive open below then fails on it.
    if (::fstatat(parent->get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode)) {
        // A later entry of the same name replaces the earlier file.
        if (::unlinkat(parent->get(), leaf.c_str(), 0) != 0) return fail(errno_text(errno));
    }
    Descriptor output(
        ::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!output.valid()) return fail(errno_text(errno));

    std::array<char, 64 * 1024> buffer{};
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
        if (count < 0) return fail(std::string(zip_file_strerror(file.get())));
        if (count == 0) break;
        written += static_cast<std::uint64_t>(count);
        budget.total += static_cast<std::uint64_t>(count);
        // Tested before the chunk is written, so the bytes that cross a limit do not reach the
        // disk. An entry that declares 10 bytes and delivers 12 fails here, with or without room
        // in the total.
        if (written > entry.size || written > budget.limits.max_entry_size ||
            budget.total > budget.limits.max_total_size) {
            return fail("entry unpacks to more bytes than it declares: " + entry.relative_path);
        }
        const char* cursor = buffer.data();
        std::size_t left = static_cast<std::size_t>(count);
        while (left > 0) {
            // A write may take fewer bytes than offered, so the loop goes on from where it
            // stopped. An interrupted call has written nothing and is repeated.
            const ssize_t done = ::write(output.get(), cursor, left);
            if (done < 0) {
                if (errno == EINTR) continue;
                return fail(errno_text(errno));
            }
            cursor += done;
            left -= static_cast<std::size_t>(done);
        }
    }
    // Closed by hand on the successful path because the destructor would swallow the result. On
    // the earlier returns the entry has failed already and the destructor is enough.
    if (output.close() != 0) return fail(errno_text(errno));
    return {};
}

// The value of a top-level string member, or "<missing>".
std::string manifest_text(const json::Value& document, std::string_view key) {
    if (const json::Object* object = document.if_object()) {
        if (const json::Value* value = object->find(key)) {
            if (const std::string* text = value->if_string()) return *text;
        }
    }
    return "<missing>";
}

Result<std::string, std::string> read_manifest_text(int root, std::uint64_t cap) {
    Descriptor input(::openat(root, "manifest.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input.valid()) return fail(errno_text(errno));
    std::string text;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (count == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
        // Tested after each chunk, so the text in memory exceeds the cap by at most one buffer of
        // 16 KiB.
        if (text.size() > cap) return fail(std::string("file is too large"));
    }
    if (!utf8::is_valid(text)) return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

// Runs after unpacking and reads the file that was really written, so when several entries carry
// this name it judges the last one. Name and version must equal the request exactly, including
// case.
Result<void, ArchiveError> check_manifest(const application::InstallRequest& request, int root,
                                          const ArchiveLimits& limits) {
    auto text = read_manifest_text(root, limits.max_entry_size);
    if (!text) return fail(rejected("manifest.json is missing or unreadable: " + text.error()));
    // Repeated keys are refused, so that this check and the catalog's manifest reader can never
    // read two different names out of one file.
    auto document = json::parse(*text, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::Reject});
    if (!document) return fail(rejected("manifest.json is not valid JSON: " + document.error().text()));
    const std::string name = manifest_text(*document, "name");
    if (name != request.package_id) {
        return fail(rejected("manifest name '" + name + "' does not match the requested package '" +
                             request.package_id + "'"));
    }
    const std::string version = manifest_text(*document, "version");
    if (version != request.version) {
        return fail(rejected("manifest version '" + version + "' does not match the requested version '" +
                             request.version + "'"));
    }
    return {};
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        // Only a broken crypto library gets here; no checksum can match then.
        return "sha256 unavailable";
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        // The high half of the byte comes first: 0xaf becomes "af". A SHA-256 digest of 32 bytes
        // gives 64 characters.
        text += digits[digest[index] >> 4];
        text += digits[digest[index] & 0x0f];
    }
    return text;
}

Result<void, ArchiveError> verify_package_checksum(const application::InstallRequest& request,
                                                   std::span<const std::uint8_t> archive) {
    std::string computed = sha256_hex(archive);
    const std::string& expected = request.checksum;
    // Different lengths settle the matter before any character is read, so the loop stays within
    // both texts. An empty expected checksum therefore fails. Upper and lower case count as equal:
    // "AB" matches "ab".
    bool same = expected.size() == computed.size();
    for (std::size_t index = 0; same && index < expected.size(); ++index) {
        same = ascii_lower(expected[index]) == ascii_lower(computed[index]);
    }
    if (same) return {};
    return fail(ArchiveError(ArchiveError::ChecksumMismatch{expected, std::move(computed)}));
}

// Splits at both kinds of slash on any platform. "pkg/./src//a.js" gives "pkg", "src" and "a.js".
// On success there is at least one part, and no part is empty, "." or "..", which the callers rely
// on when they take the first part and join the rest.
Result<std::vector<std::string>, std::string> split_entry_path(std::string_view name) {
    const std::string shown(name);
    // A drive with a root, or a network (or verbatim) prefix: absolute as Windows paths go.
    const bool drive_root =
        name.size() >= 3 && is_ascii_letter(name[0]) && name[1] == ':' && is_separator(name[2]);
    const bool network = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
    if (drive_root || network) return fail("entry has an absolute path: " + shown);

    std::vector<std::string> parts;
    std::size_t start = 0;
    bool first = true;
    // The comparison includes the end, so an empty name still enters the loop once and is refused
    // as an invalid first part.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (first) {
            // A leading separator is a root; "C:" is a drive prefix.
            const bool drive = part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':';
            if (part.empty() || part == "." || part == ".." || drive) {
                return fail("entry has an invalid path: " + shown);
            }
            parts.emplace_back(part);
            first = false;
        } else if (part == "..") {
            return fail("entry escapes its package folder: " + shown);
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        if (end >= name.size()) break;
        start = end + 1;
    }
    return parts;
}

// Judges the archive by its directory alone: names, attributes and declared sizes. No content is
// unpacked, so the sizes in the plan are claims that write_entry has to hold the content to.
Result<ArchivePlan, ArchiveError> inspect_package_archive(const application::InstallRequest& request,
                                                          std::span<const std::uint8_t> bytes,
                                                          const ArchiveLimits& limits) {
    // libzip turns entry times into local time; reading the zone once up front keeps its first
    // initialisation from running on several threads at once.
    static std::once_flag zone_read;
    std::call_once(zone_read, [] { ::tzset(); });
    auto opened = open_archive(bytes);
    if (!opened) return fail(rejected("not a valid archive: " + opened.error()));
    zip_t* archive = opened->get();

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return fail(rejected("not a valid archive: " + archive_error_text(archive)));
    // Comes before the reserve below, so the declared number of entries cannot ask for more memory
    // than the limit allows.
    if (static_cast<std::uint64_t>(count) > limits.max_entries) {
        return fail(rejected("archive has more than " + std::to_string(limits.max_entries) + " entries"));
    }

    ArchivePlan plan;
    plan.entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto entry_index = static_cast<zip_uint64_t>(index);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, entry_index, 0, &stat) != 0) {
            return fail(rejected("corrupt archive entry: " + archive_error_text(archive)));
        }
        // libzip marks which fields it filled in; a field without its mark must not be used. The
        // name and both sizes are needed further down.
        if ((stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
            (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
            return fail(
                rejected("corrupt archive entry: entry " + std::to_string(index) + " has no name or size"));
        }
        const std::string name = stat.name;

        auto parts = split_entry_path(name);
        if (!parts) return fail(rejected(parts.error()));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, entry_index, 0, &system, &attributes) != 0) {
            return fail(rejected("corrupt archive entry: " + archive_error_text(archive)));
        }
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode. The
        // mask keeps the file type: a mode of 0120777 gives 0120000, a symbolic link, while
        // 0100644 gives 0100000, a regular file.
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000) {
            return fail(rejected("entry is a symlink: " + name));
        }

        const std::string& folder = parts->front();
        // The first entry sets the folder and the others must match it exactly. Whether it is the
        // requested one is asked after the loop.
        if (index == 0) {
            plan.top_level_folder = folder;
        } else if (folder != plan.top_level_folder) {
            return fail(rejected("archive contains more than one top-level folder: '" +
                                 plan.top_level_folder + "' and '" + folder + "'"));
        }

        // An entry is a folder when its name ends in a separator. Its declared size counts as 0,
        // since write_entry does not read content for it.
        const bool is_folder = !name.empty() && is_separator(name.back());
        const std::uint64_t size = is_folder ? 0 : stat.size;
        if (size > limits.max_entry_size) return fail(rejected("entry is too large: " + name));
        // Dividing the size avoids an overflow that multiplying the compressed size could cause.
        // With a ratio of 100, an entry of 5,000,000 bytes above the floor needs at least 50,000
        // compressed bytes; with 40,000 it is refused. A ratio of 0 turns the test off and must be
        // tested first, ahead of the division.
        if (limits.max_ratio > 0 && size > limits.ratio_floor && size / limits.max_ratio > stat.comp_size) {
            return fail(rejected("entry is compressed too tightly: " + name));
        }
        total += size;
        if (total > limits.max_total_size) {
            return fail(
                rejected("archive unpacks to more than " + std::to_string(limits.max_total_size) + " bytes"));
        }

        ArchiveEntryPlan entry{.index = entry_index, .relative_path = {}, .folder = is_folder, .size = size};
        // Starts at 1 to leave out the top-level folder: "pkg/src/a.js" becomes "src/a.js", and
        // "pkg/" becomes an empty path.
        for (std::size_t part = 1; part < parts->size(); ++part) {
            if (!entry.relative_path.empty()) entry.relative_path += '/';
            entry.relative_path += (*parts)[part];
        }
        plan.entries.push_back(std::move(entry));
    }
    // Comes before the folder comparison, because without entries no top-level folder was ever set
    // and the message would name an empty one.
    if (plan.entries.empty()) return fail(rejected("archive is empty"));
    // The same ratio over the whole archive: many entries below the floor add up as well.
    if (limits.max_ratio > 0 && total > limits.ratio_floor && total / limits.max_ratio > bytes.size()) {
        return fail(rejected("archive is compressed too tightly"));
    }
    if (plan.top_level_folder != request.package_id) {
        return fail(rejected("archive's top-level folder '" + plan.top_level_folder +
                             "' does not match package '" + request.package_id + "'"));
    }
    return plan;
}

Result<fs::path, ArchiveError> extract_package_archive(const application::InstallRequest& request,
                                                       std::span<const std::uint8_t> bytes,
                                                       const fs::path& staging_folder,
                                                       const ArchiveLimits& limits) {
    // Nothing is created on disk until the whole archive has passed inspection.
    auto plan = inspect_package_archive(request, bytes, limits);
    if (!plan) return fail(std::move(plan.error()));

    auto extraction_failed = [](const std::string& text) {
        return rejected("failed to extract archive: " + text);
    };
    std::error_code error;
    fs::create_directories(staging_folder, error);
    if (error) return fail(extraction_failed(error.message()));
    // A random name per extraction keeps several of them apart within one staging folder.
    const fs::path target = staging_folder / new_uuid_v4();
    // mkdir fails when the name exists, unlike create_directories above, so the target is known to
    // be new and removing it later deletes nothing older.
    if (::mkdir(target.c_str(), 0755) != 0) return fail(extraction_failed(errno_text(errno)));

    // Gathers the steps that can fail once the target exists, so one place below cleans up after
    // them. The archive and the root descriptor are closed when it returns, before the folder is
    // removed or handed over.
    auto unpack = [&]() -> Result<void, ArchiveError> {
        // Opened a second time, as the inspection closed its own handle. The bytes are the same,
        // so the entry indexes in the plan still fit.
        auto opened = open_archive(bytes);
        if (!opened) return fail(extraction_failed(opened.error()));
        Descriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root.valid()) return fail(extraction_failed(errno_text(errno)));
        Budget budget{limits};
        for (const ArchiveEntryPlan& entry : plan->entries) {
            // An empty path is the top-level folder itself, whose place the target already takes.
            if (entry.relative_path.empty()) continue;
            if (auto written = write_entry(opened->get(), root.get(), entry, budget); !written) {
                return fail(extraction_failed(written.error()));
            }
        }
        return check_manifest(request, root.get(), limits);
    };
    if (auto unpacked = unpack(); !unpacked) {
        // A failure to remove is ignored, so the caller learns why the extraction failed and not
        // how the cleanup went.
        fs::remove_all(target, error);
        return fail(std::move(unpacked.error()));
    }
    // The package's files lie directly in this folder, without the archive's top-level folder.
    // From here on the caller has to move or delete it.
    return target;
}

}  // namespace quorvane::plugin
