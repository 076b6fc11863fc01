/*
 * Checks how the application's folders are derived from the environment and the program's path,
 * and how a private folder is made on disk. The first part is a table of plain inputs, the second
 * works on a real temporary folder and looks at its permission bits.
 */
#include "desktop/platform/folders.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* xdg_data_home;
    const char* home;
    const char* expected;  // nullptr: no folder can be determined
};

TEST(ResolveFolders, PrefersAbsoluteXdgDataHomeThenHome) {
    const FolderCase cases[] = {
        {"/data", "/home/u", "/data/quorvane"},
        {"", "/home/u", "/home/u/.local/share/quorvane"},
        {"relative/path", "/home/u", "/home/u/.local/share/quorvane"},
        {"", "", nullptr},
        {"relative", "also-relative", nullptr},
    };
    for (const auto& item : cases) {
        // The resources folder sits beside the executable: the last part of the path, "quorvane",
        // is replaced by "resources".
        const auto folders = resolve_folders({item.xdg_data_home, item.home, "/opt/quorvane/bin/quorvane"});
        if (item.expected == nullptr) {
            EXPECT_FALSE(folders.has_value()) << item.xdg_data_home << " | " << item.home;
            continue;
        }
        ASSERT_TRUE(folders.has_value()) << folders.error();
        EXPECT_EQ(folders->application_data, fs::path(item.expected));
        EXPECT_EQ(folders->resources, fs::path("/opt/quorvane/bin/resources"));
    }
}

TEST(CreatePrivateFolder, CreatesParentsAndTightensAnExistingFolder) {
    // The process id keeps parallel runs apart; leftovers of an earlier run are removed first.
    const fs::path root = fs::temp_directory_path() / ("quorvane-folders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "a" / "quorvane";
    ASSERT_TRUE(create_private_folder(folder).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);

    // Opens the folder to 0777, so the second call has something to tighten. The subfolder shows
    // that the contents survive it.
    fs::permissions(folder, fs::perms::all);
    fs::create_directories(folder / "kept");
    ASSERT_TRUE(create_private_folder(folder).has_value());
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700);
    EXPECT_TRUE(fs::exists(folder / "kept"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvane::desktop
