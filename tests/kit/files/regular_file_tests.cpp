/*
 * Checks open_regular_file, which gives an owned descriptor and a size for a regular file and an
 * error code for other paths. The first test reads through the descriptor, then moves and releases
 * it to follow its ownership; the second goes through a table of paths that must be refused, each
 * with its own code.
 */
#include "kit/regular_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class RegularFileOpen : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-regular-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // Seven bytes, the size and the read count expected below.
        std::ofstream(root / "file.txt") << "seven b";
        fs::create_symlink(root / "file.txt", root / "link.txt");
        fs::create_directory(root / "folder");
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(RegularFileOpen, OpensARegularFileWithItsSize) {
    auto opened = open_regular_file(root / "file.txt");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->size(), 7u);
    // Zeroed and larger than the file, so the 7 bytes read are followed by a terminator and can be
    // used as a C string.
    char bytes[16] = {};
    EXPECT_EQ(::read(opened->descriptor(), bytes, sizeof bytes), 7);
    EXPECT_EQ(std::string(bytes), "seven b");

    // Moved, the descriptor goes along and is closed once.
    RegularFile moved = std::move(*opened);
    // The moved-from object gives up its descriptor, so its destructor has none to close a second
    // time.
    EXPECT_EQ(opened->descriptor(), -1);
    // After release the caller owns the descriptor and has to close it; a close that returns 0
    // shows it was still open.
    const int released = moved.release();
    EXPECT_EQ(moved.descriptor(), -1);
    EXPECT_EQ(::close(released), 0);
}

// A FIFO is refused at once rather than waited on for a writer.
TEST_F(RegularFileOpen, RefusesEverythingButARegularFileWithItsReason) {
    struct Case {
        fs::path path;
        std::error_code error;
    };
    // The link is refused although its target is a regular file; ELOOP is what open reports for a
    // link in the last place under O_NOFOLLOW.
    const std::vector<Case> cases = {
        {root / "link.txt", std::error_code(ELOOP, std::generic_category())},
        {root / "folder", std::make_error_code(std::errc::invalid_argument)},
        {root / "pipe", std::make_error_code(std::errc::invalid_argument)},
        {"/dev/null", std::make_error_code(std::errc::invalid_argument)},
        {root / "gone.txt", std::error_code(ENOENT, std::generic_category())},
        {root / "file.txt" / "below", std::error_code(ENOTDIR, std::generic_category())},
    };
    for (const auto& c : cases) {
        const auto opened = open_regular_file(c.path);
        ASSERT_FALSE(opened) << c.path;
        // Equality compares the category as well as the number, so the errors must come in the
        // generic category.
        EXPECT_EQ(opened.error(), c.error) << c.path << ": " << opened.error().message();
    }
}

}  // namespace
}  // namespace quorvane
