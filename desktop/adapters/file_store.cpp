#include "desktop/adapters/file_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "kit/private_file.hpp"
#include "kit/regular_file.hpp"
#include "kit/request_path.hpp"
#include "kit/uuid.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;
using domain::DomainError;

namespace {

constexpr std::size_t uuid_text_length = 36;
constexpr std::size_t max_stored_name_length = 255;
constexpr std::size_t max_name_length = 128;
constexpr std::string_view address_prefix = "/files/";

DomainError file_system_error(std::string_view doing, const std::error_code& error) {
    return DomainError::infrastructure(std::string(doing) + ": " + error.message());
}

DomainError outside_trusted_folders(std::string_view source) {
    return DomainError::infrastructure("file is outside the folders files are taken from: " +
                                       std::string(source));
}

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character that stands as it is in a file name on every platform and in a URL path segment:
// ASCII letters and digits and "-_~!$&'()+,;=@". Not "%", which a URL path would decode, nor
// anything outside ASCII, which a URL path holds only percent-encoded.
bool is_extension_character(char c) {
    return is_ascii_alphanumeric(c) || std::string_view("-_~!$&'()+,;=@").find(c) != std::string_view::npos;
}

bool has_parent_step(std::string_view path) {
    for (const auto& component : fs::path(path)) {
        if (component == "..") return true;
    }
    return false;
}

// Writes the file under a fresh temporary name in the target's folder (`write` fills the path it
// is given), then renames it over the target; a failure leaves no temporary behind.
template <typename Write>
Result<void, DomainError> place_via_temporary(const fs::path& target, Write write) {
    const fs::path temporary = target.parent_path() / ("." + new_uuid_v4() + ".part");
    std::error_code error = write(temporary);
    if (!error) fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(file_system_error("cannot copy file", error));
    }
    return {};
}

Result<void, DomainError> copy_into_place(const fs::path& source, const fs::path& target) {
    return place_via_temporary(target, [&](const fs::path& temporary) {
        std::error_code error;
        fs::copy_file(source, temporary, fs::copy_options::none, error);
        return error;
    });
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Writes everything `source` still holds into `to`, in the kernel where it can.
std::error_code copy_rest(int source, int to) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(source, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
        break;
    }
    // No kernel copy between these two: by hand.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return last_error();
        if (got == 0) return {};
        if (const auto failed = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))))
            return failed;
    }
}

// Writes everything `source` still holds into a new file at `target`.
std::error_code copy_from(int source, const fs::path& target) {
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) return last_error();
    std::error_code error = copy_rest(source, out);
    // A delayed write failure shows only here.
    if (::close(out) != 0 && !error) error = last_error();
    return error;
}

Result<void, DomainError> copy_open_file_into_place(int source, const fs::path& target) {
    return place_via_temporary(target, [&](const fs::path& temporary) { return copy_from(source, temporary); });
}

}  // namespace

std::string stored_extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (component == "..") return {};
    const auto dot = component.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view extension = component.substr(dot + 1);
    // The stored name is a uuid, the dot and the extension, and it must fit one file name.
    if (uuid_text_length + 1 + extension.size() > max_stored_name_length) return {};
    for (const char c : extension) {
        if (!is_extension_character(c)) return {};
    }
    return "." + std::string(extension);
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_length || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

FileStoreAdapter::FileStoreAdapter(fs::path application_data, std::vector<fs::path> extra_source_folders)
    : application_data_(std::move(application_data)) {
    source_folders_.push_back(application_data_ / "files");
    source_folders_.push_back(application_data_ / "icons");
    for (auto& folder : extra_source_folders) source_folders_.push_back(std::move(folder));
}

Result<fs::path, DomainError> FileStoreAdapter::files_dir() const {
    fs::path folder = application_data_ / "files";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(file_system_error("cannot create the files folder", error));
    return folder;
}

bool FileStoreAdapter::is_trusted(const fs::path& canonical_source) const {
    for (const auto& folder : source_folders_) {
        // A trusted folder that does not exist holds nothing.
        std::error_code error;
        const fs::path canonical_folder = fs::canonical(folder, error);
        if (!error && lies_below(canonical_folder, canonical_source)) {
            return true;
        }
    }
    return false;
}

Result<std::string, DomainError> FileStoreAdapter::claim_file(std::string_view path, std::string_view name) {
    auto files = files_dir();
    if (!files) return fail(std::move(files.error()));

    const auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return std::string();
    const std::string_view relative = path.substr(first, path.find_last_not_of('/') - first + 1);
    if (has_parent_step(relative)) return fail(outside_trusted_folders(path));

    std::error_code error;
    const fs::path source = fs::canonical(application_data_ / fs::path(relative), error);
    if (error || !fs::is_regular_file(source, error)) return std::string();
    if (!is_trusted(source)) return fail(outside_trusted_folders(path));
    if (!is_plain_file_name(name)) {
        return fail(DomainError::infrastructure("not a plain file name: " + std::string(name)));
    }

    const std::string stored = std::string(name) + stored_extension(relative);
    const fs::path target = *files / stored;
    if (fs::exists(target, error) && fs::equivalent(source, target, error))
        return std::string(address_prefix) + stored;
    if (auto copied = copy_into_place(source, target); !copied) return fail(std::move(copied.error()));
    return std::string(address_prefix) + stored;
}

Result<std::string, DomainError> FileStoreAdapter::import_file(std::string_view source_text) {
    const auto not_found = [&] {
        return DomainError::infrastructure("file not found: " + std::string(source_text));
    };
    std::error_code error;
    const fs::path source = source_text.empty() ? fs::path() : fs::canonical(fs::path(source_text), error);
    if (source_text.empty() || error || !fs::is_regular_file(source, error)) return fail(not_found());
    if (!is_trusted(source)) return fail(outside_trusted_folders(source_text));

    // Opened once and judged by what was opened: a file swapped for a link, a pipe or a device
    // after the checks above is refused, never copied or waited on. The canonical path holds no
    // link, so one found at its end now is a swap.
    const auto opened = open_regular_file(source);
    if (!opened) return fail(not_found());
    // A folder on the way may have been swapped too: what was opened must still lie inside.
    const fs::path opened_path =
        fs::read_symlink("/proc/self/fd/" + std::to_string(opened->descriptor()), error);
    if (error || !is_trusted(opened_path)) return fail(outside_trusted_folders(source_text));

    auto files = files_dir();
    if (!files) return fail(std::move(files.error()));
    const std::string stored = new_uuid_v4() + stored_extension(source_text);
    if (auto copied = copy_open_file_into_place(opened->descriptor(), *files / stored); !copied) {
        return fail(std::move(copied.error()));
    }
    return std::string(address_prefix) + stored;
}

Result<void, DomainError> FileStoreAdapter::copy_file(const fs::path& from, int to) {
    const auto opened = open_regular_file(from);
    if (!opened) return fail(DomainError::infrastructure(opened.error().message()));
    if (const auto error = copy_rest(opened->descriptor(), to))
        return fail(DomainError::infrastructure(error.message()));
    return {};
}

}  // namespace quorvane::desktop
