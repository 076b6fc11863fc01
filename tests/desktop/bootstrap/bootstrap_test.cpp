/*
 * Runs the desktop start-up against a throwaway data directory and checks what it leaves on disk
 * and in the log. The fixture points XDG_DATA_HOME at that directory before a test calls
 * bootstrap_setup, and the tests expect a "quorvane" folder below it. The capture sink is created
 * before the call so that lines logged during the set-up are recorded. A null result means that
 * the set-up failed, and the log then tells a panic from a database failure.
 */
#include "desktop/bootstrap.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/window/window_layer.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. Tests within one process
        // share this path, so leftovers are removed before it is created again.
        root_ = fs::temp_directory_path() / ("quorvane-bootstrap-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(BootstrapTest, CreatesThePrivateFolderAndDatabaseThenReusesThem) {
    log::CaptureSink capture;
    WindowLayer window_layer;
    ASSERT_NE(bootstrap_setup(window_layer), nullptr);
    EXPECT_TRUE(capture.contains(log::Level::Info, "desktop_lib::bootstrap", "setup started"));

    const fs::path folder = root_ / "quorvane";
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits: 040700 &
    // 0777 gives 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700);
    ASSERT_EQ(::stat((folder / "db.sqlite").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const auto first_size = fs::file_size(folder / "db.sqlite");

    // A second start opens the same file and migrates nothing further.
    ASSERT_NE(bootstrap_setup(window_layer), nullptr);
    EXPECT_EQ(fs::file_size(folder / "db.sqlite"), first_size);
    EXPECT_FALSE(capture.contains(log::Level::Error, "desktop_lib::bootstrap", "panic"));
}

TEST_F(BootstrapTest, FailsWhenTheDataFolderCannotBeCreated) {
    // A regular file where the folder should be.
    { std::FILE* file = std::fopen((root_ / "quorvane").c_str(), "w"); std::fclose(file); }
    log::CaptureSink capture;
    WindowLayer window_layer;
    EXPECT_EQ(bootstrap_setup(window_layer), nullptr);
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::bootstrap", "panic"));
}

// The error's text is outside text: it goes into a field, and the message stays fixed.
TEST_F(BootstrapTest, LogsADatabaseFailureWithAFixedMessageAndTheErrorInAField) {
    // In UTF-8 the byte 0xE9 opens a three-byte sequence. No continuation byte follows it here, so
    // the path is malformed as UTF-8 although the file system accepts it.
    const fs::path latin1 = root_ / "caf\xe9";  // a data folder whose path is not UTF-8
    ::setenv("XDG_DATA_HOME", latin1.c_str(), 1);
    log::CaptureSink capture;
    WindowLayer window_layer;
    EXPECT_EQ(bootstrap_setup(window_layer), nullptr);
    EXPECT_TRUE(capture.contains(log::Level::Error, "desktop_lib::bootstrap", "Database setup failed",
                                 {{"error", "database path is not valid UTF-8"}}));
}

}  // namespace
}  // namespace quorvane::desktop
