/*
 * Tests the control file's text, its writing and its removal directly on a temporary folder, with
 * no channel running. Serializing is compared byte for byte. Writing is judged by what is left on
 * disk: content, mode and the number of folder entries, both after success and after failure.
 */
#include "server/control/control_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Stream buffer iterators copy raw bytes without skipping white space. A file that cannot be
// opened gives an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// lstat looks at the path itself, so a symbolic link would show its own mode and not its target's.
// The mask drops the file type bits, and a failed lookup gives 0, which no expected mode equals.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(ControlFile, SerializesTheExactBytes) {
    struct Row {
        std::uint16_t port;
        const char* version;
        const char* bytes;
    };
    // The rows cover both ends of the port range and a version whose quotes, backslash and line
    // break must be escaped.
    const Row rows[] = {
        {45123, "0.1.0",
         "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": 45123,\n  \"basePath\": \"/control\",\n"
         "  \"appVersion\": \"0.1.0\"\n}"},
        {0, "", "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": 0,\n  \"basePath\": \"/control\",\n"
                "  \"appVersion\": \"\"\n}"},
        {65535, "1.0 \"beta\"\\\n",
         "{\n  \"protocol\": 1,\n  \"host\": \"127.0.0.1\",\n  \"port\": 65535,\n  \"basePath\": \"/control\",\n"
         "  \"appVersion\": \"1.0 \\\"beta\\\"\\\\\\n\"\n}"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(serialize_control_file({.port = row.port, .app_version = row.version}), row.bytes) << row.version;
    }
}

TEST(ControlFile, WritesPrivatelyIntoMissingFoldersAndReplacesALongerOldFile) {
    TempFolder root;
    const fs::path path = root.path() / "data" / "quorvane" / std::string(control_file_name);
    // The first version text is longer than the second, so leftovers of the first write would show
    // in the comparison.
    ASSERT_TRUE(write_control_file(path, 40000, "0.1.0-with-a-long-version-text").has_value());
    ASSERT_TRUE(write_control_file(path, 5, "1").has_value());
    EXPECT_EQ(file_text(path), serialize_control_file({.port = 5, .app_version = "1"}));
    EXPECT_EQ(mode_of(path), 0600u);
    // Only the file itself is left: no temporary file beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    remove_control_file(path);
    EXPECT_FALSE(fs::exists(path));
    remove_control_file(path);  // a missing file is no error
}

TEST(ControlFile, FailsWithTheIoErrorAndLeavesNothingBehind) {
    TempFolder root;
    const fs::path read_only = root.path() / "read-only.json";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed
    // before the mode changes.
    std::ofstream(read_only) << "old";
    fs::permissions(read_only, fs::perms::owner_read);
    const fs::path in_a_file = root.write("plain", "x") / "quorvane-control.json";

    // Root may write to a file in spite of its mode, so this refusal can only be seen as an
    // ordinary user.
    if (::geteuid() != 0) {
        const auto refused = write_control_file(read_only, 1, "v");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), std::errc::permission_denied);
        EXPECT_EQ(file_text(read_only), "old");
    }
    const auto blocked = write_control_file(in_a_file, 1, "v");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(blocked.error().message().empty());

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root.path())) ++entries;
    // The two entries are the read-only file and the plain file made above; a leftover temporary
    // file would be a third.
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace quorvane::server
