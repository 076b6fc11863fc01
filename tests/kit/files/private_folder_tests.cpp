/*
 * Checks create_private_directories against a small tree holding a directory, a file, a link to
 * the directory and a dangling link. One table gives each path its expected error and the folders
 * that must then exist with mode 0700. The rows share the tree and run in order, and the checks
 * after the loop show that the entries made in SetUp came through all of them unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "kit/private_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-folder-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directory(root / "real");
        // Set explicitly because the umask can narrow the mode at creation. As 0755 differs from
        // 0700, tightening an existing folder would show.
        fs::permissions(root / "real", fs::perms(0755));
        std::ofstream(root / "file") << "x";
        fs::create_directory_symlink(root / "real", root / "link");
        fs::create_symlink(root / "nowhere", root / "dangling");
    }
    void TearDown() override { fs::remove_all(root); }

    [[nodiscard]] unsigned mode_of(const fs::path& path) const {
        struct stat info {};
        // lstat does not follow a link in the last place, so a mode read here belongs to the entry
        // itself.
        if (::lstat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 07777;
    }

    fs::path root;
};

TEST_F(PrivateFolder, AcceptsOnlyRealDirectoriesAndCreatesMissingOnesPrivate) {
    struct Row {
        std::string folder;                   // below the test's root
        std::error_code error;                // expected outcome
        std::vector<std::string> created;     // folders that must now exist with mode 0700
    };
    // A default error_code has the value 0, which means success.
    const std::error_code ok;
    const std::error_code not_a_directory = std::make_error_code(std::errc::not_a_directory);
    // A trailing slash makes the system resolve a link, so "link/" checks that the spelling does
    // not get a link accepted. "link/through" is looked for under "real", where the link leads.
    const std::vector<Row> rows = {
        {"real", ok, {}},
        {"real/", ok, {}},
        {"new", ok, {"new"}},
        {"deep/er/est", ok, {"deep", "deep/er", "deep/er/est"}},
        {"real/inside", ok, {"real/inside"}},
        {"link/through", ok, {"real/through"}},  // a parent may be a link
        {"file", not_a_directory, {}},
        {"file/below", not_a_directory, {}},
        {"link", not_a_directory, {}},            // a link to a directory is not one
        {"link/", not_a_directory, {}},
        {"dangling", not_a_directory, {}},        // nor is a link to nothing
    };
    for (const Row& row : rows) {
        const std::error_code error = create_private_directories(root / row.folder);
        EXPECT_EQ(error, row.error) << row.folder << ": " << error.message();
        for (const std::string& created : row.created) {
            EXPECT_EQ(mode_of(root / created), 0700u) << row.folder << " made " << created;
        }
    }
    // What was there is left as it was.
    EXPECT_EQ(mode_of(root / "real"), 0755u);
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::is_symlink(root / "dangling"));
    // Creating through the dangling link would have made its target.
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    EXPECT_TRUE(fs::is_regular_file(root / "file"));
}

}  // namespace
}  // namespace quorvane
