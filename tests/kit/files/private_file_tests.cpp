/*
 * Checks replace_private_file on a real folder below /tmp, made afresh for each test and removed
 * afterwards. Every test runs once per Lasting value, so both ways of writing must give the same
 * visible result. The tests look at content, at permission bits and at the number of entries in
 * the folder, the last to show that no temporary file stays behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/private_file.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::TestWithParam<Lasting> {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quorvane-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    [[nodiscard]] static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    [[nodiscard]] static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        // lstat looks at the entry itself, so a link would show its own mode and not its target's.
        // A failure gives 0, which cannot pass for 0600.
        if (::lstat(path.c_str(), &info) != 0) return 0;
        // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
        return info.st_mode & 07777;
    }

    fs::path root;
};

// Synced or not, the file is replaced whole, private, and nothing is left beside it.
TEST_P(PrivateFile, ReplacesAReadableFileWholeAndPrivateLeavingNoTemporaryBehind) {
    const fs::path target = root / "announce.json";
    // Longer than the new text, so writing over it in place without truncating would leave a
    // visible tail.
    std::ofstream(target) << "an older and much longer text than the new one";
    fs::permissions(target, fs::perms(0644));

    ASSERT_TRUE(replace_private_file(target, "new", GetParam()).has_value());

    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_P(PrivateFile, AFolderThatIsMissingFailsAtCreateAndWritesNothing) {
    const auto written = replace_private_file(root / "missing" / "announce.json", "new", GetParam());
    ASSERT_FALSE(written.has_value());
    // The error names the step that failed; the parent folder is not created on the way.
    EXPECT_EQ(written.error().doing, "create");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// A name may take the folder's whole bound (255 bytes here): its temporary still fits beside it.
TEST_P(PrivateFile, ANameOfTheWholeBoundIsWrittenAndALongerOneFailsLeavingNothing) {
    // Appends whole pieces while they fit, so a character is never cut. "ж" takes 2 bytes: 254
    // bytes hold 127 of them, and the added "a" makes 255.
    const auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string text;
        while (text.size() + piece.size() <= bytes) text.append(piece);
        return text;
    };
    struct Case {
        std::string name;
        bool written;
    };
    const Case cases[] = {
        {repeated("a", 255), true},
        {repeated("ж", 254) + "a", true},
        {repeated("🎛", 238) + ".quorvane-profile", true},
        {repeated("b", 256), false},
    };
    for (const auto& [name, written] : cases) {
        const auto result = replace_private_file(root / name, "archive", GetParam());
        EXPECT_EQ(result.has_value(), written) << name.size() << (result ? "" : ": " + result.error().text());
        if (written) EXPECT_EQ(read(root / name), "archive");
        // One entry is the file itself; after a refused name there must be none, not even a
        // temporary.
        const auto left = std::distance(fs::directory_iterator(root), fs::directory_iterator());
        EXPECT_EQ(left, written ? 1 : 0) << name.size();
        // Starts the next row with an empty folder, as the count above relies on it.
        fs::remove_all(root);
        fs::create_directory(root);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLastings, PrivateFile,
                         ::testing::Values(Lasting::BeyondACrash, Lasting::WhileTheProcessRuns));

}  // namespace
}  // namespace quorvane
