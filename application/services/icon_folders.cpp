/*
 * Finds icon packs by walking two levels of folders. list_icons goes through the root folder,
 * keeps the entries is_folder accepts, and has list_pictures read each pack, where is_picture_name
 * picks the files. File system calls report through error codes instead of exceptions, and
 * file_system_failure turns those codes into domain errors. The first such error is passed
 * straight up and drops whatever was collected.
 */
#include "application/services/icon_folders.hpp"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "kit/utf8.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

constexpr std::string_view folder_name = "icons";
constexpr std::array<std::string_view, 6> picture_extensions = {"svg", "png", "jpg", "jpeg", "webp", "gif"};

DomainError file_system_failure(const std::error_code& code) { return DomainError::infrastructure(code.message()); }

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly. The length test also keeps the index within the right-hand text.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        char a = left[index];
        char b = right[index];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether the entry is a folder, links followed. A link whose target is gone is not a folder.
Result<bool, DomainError> is_folder(const std::filesystem::directory_entry& entry) {
    std::error_code code;
    const bool folder = entry.is_directory(code);
    // A missing target may arrive as an error code, but it only means "not a folder" and must not
    // end the whole listing. Other errors do.
    if (code && code != std::errc::no_such_file_or_directory) return fail(file_system_failure(code));
    return folder;
}

// The picture file names of one pack's "icons" folder; empty when that is not a folder.
Result<std::vector<std::string>, DomainError> list_pictures(const std::filesystem::path& pack) {
    std::vector<std::string> pictures;
    const std::filesystem::path folder = pack / folder_name;
    std::error_code code;
    const auto status = std::filesystem::status(folder, code);
    // A pack without its own "icons" folder is normal, so a not-found code falls through to the
    // empty list below.
    if (code && code != std::errc::no_such_file_or_directory) return fail(file_system_failure(code));
    if (!std::filesystem::is_directory(status)) return pictures;

    std::filesystem::directory_iterator entries(folder, code);
    if (code) return fail(file_system_failure(code));
    for (; entries != std::filesystem::directory_iterator(); entries.increment(code)) {
        if (code) return fail(file_system_failure(code));
        std::string name = entries->path().filename().string();
        if (is_picture_name(name)) pictures.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done. Without this check a partial list would pass for a full one.
    if (code) return fail(file_system_failure(code));
    return pictures;
}

}  // namespace

// "photo.tar.PNG" has its last dot at 9, leaving "PNG", which matches. ".png" is refused because
// its dot is at 0, and "photo." because its empty extension equals no candidate.
bool is_picture_name(std::string_view file_name) {
    if (!utf8::is_valid(file_name)) return false;
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = file_name.substr(dot + 1);
    for (const auto candidate : picture_extensions) {
        if (equals_ignoring_ascii_case(extension, candidate)) return true;
    }
    return false;
}

Result<std::vector<domain::view::IconFolder>, DomainError> list_icons(const std::filesystem::path& base_folder) {
    const std::filesystem::path root = base_folder / folder_name;
    std::error_code code;
    // A root that already exists is not an error, so a first run goes on to give an empty list.
    std::filesystem::create_directories(root, code);
    if (code) return fail(file_system_failure(code));

    std::vector<domain::view::IconFolder> packs;
    std::filesystem::directory_iterator entries(root, code);
    if (code) return fail(file_system_failure(code));
    for (; entries != std::filesystem::directory_iterator(); entries.increment(code)) {
        if (code) return fail(file_system_failure(code));
        auto folder = is_folder(*entries);
        if (!folder) return fail(std::move(folder).error());
        if (!*folder) continue;
        std::string name = entries->path().filename().string();
        // Tested before the pack is read, so a skipped pack's contents cannot fail the listing.
        if (!utf8::is_valid(name)) continue;
        auto pictures = list_pictures(entries->path());
        if (!pictures) return fail(std::move(pictures).error());
        // A pack with no pictures is still listed, with an empty list.
        packs.push_back(domain::view::IconFolder{std::move(name), std::move(*pictures)});
    }
    // Catches a failed increment, which also ends this loop early.
    if (code) return fail(file_system_failure(code));
    return packs;
}

}  // namespace quorvane::application
