// The package archive reader on any bytes: the first pass accepts only entries below the one
// top-level folder with plain relative paths; a full extraction writes only inside a fresh folder
// under the staging folder and leaves nothing behind when it fails.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz/check.hpp"
#include "plugin/marketplace/package_archive.hpp"

using quorvane::fuzz::check;
namespace fs = std::filesystem;
namespace plugin = quorvane::plugin;

namespace {

const fs::path& staging_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quorvane-fuzz-archive-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        fs::create_directories(fs::path(pattern) / ".staging");
        // The folder goes with the process.
        static const std::string root = pattern;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        return fs::path(pattern) / ".staging";
    }();
    return folder;
}

bool inside(const fs::path& root, const fs::path& path) {
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const quorvane::application::InstallRequest request{"pkg", "1.0.0", ""};
    // Small limits keep every run quick; the checks are the same at any size.
    const plugin::ArchiveLimits limits{.max_entries = 64, .max_entry_size = 1 << 16, .max_total_size = 1 << 18,
                                       .max_ratio = 100, .ratio_floor = 1 << 12};
    const auto plan = plugin::inspect_package_archive(request, bytes, limits);
    if (plan) {
        check(plan->top_level_folder == "pkg", "the top-level folder is the package id");
        for (const auto& entry : plan->entries) {
            check(!entry.relative_path.starts_with('/'), "no entry starts at a root");
            for (const auto& part : fs::path(entry.relative_path)) {
                check(part != ".." && part != ".", "no entry path has a dot segment");
            }
        }
    }
    const auto extracted = plugin::extract_package_archive(request, bytes, staging_folder(), limits);
    if (extracted) {
        check(extracted->parent_path() == staging_folder(), "the extraction folder is in the staging folder");
        for (const auto& item : fs::recursive_directory_iterator(*extracted)) {
            check(inside(*extracted, item.path()), "everything is inside the extraction folder");
            check(!item.is_symlink(), "nothing unpacks as a link");
        }
        fs::remove_all(*extracted);
    }
    check(fs::is_empty(staging_folder()), "a run leaves nothing behind");
    return 0;
}
