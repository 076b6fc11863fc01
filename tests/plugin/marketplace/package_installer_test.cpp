/*
 * Runs the package installer against real directories and checks what is on disk after staging,
 * activating, discarding and uninstalling. A package passes through stage, which puts its files in
 * a folder below the staging folder, and then activate, which moves that folder to the place named
 * by the package id and calls the reload callback. The fixture's callback counts its calls, so a
 * test can tell a completed change from a refused one. The failure cases check that the installed
 * copy survives and the count does not move.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "plugin/marketplace/package_installer.hpp"
#include "plugin/marketplace/temp_folder.hpp"
#include "plugin/marketplace/zip_builder.hpp"

namespace quorvane::plugin {
namespace {

namespace fs = std::filesystem;
using application::InstallRequest;
using application::StagedPackage;
using testing::make_package;
using testing::TempFolder;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A missing folder gives an empty list, the same as an empty folder, so the checks on staging hold
// whether or not the installer leaves that folder in place.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets callers compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

class PackageInstallerTest : public ::testing::Test {
protected:
    PackageInstallerTest() : installer_(folder_.path(), [this] { ++reloads_; }) {}

    fs::path installed(const std::string& id) const { return folder_.path() / id; }

    // An installed version as the catalog would find it.
    void install_by_hand(const std::string& id, const std::string& version) {
        // Writes the folder directly, without stage or activate, so the reload count stays at 0
        // and later counts belong to the call under test.
        fs::create_directories(installed(id));
        std::ofstream(installed(id) / "manifest.json")
            << R"({"name":")" << id << R"(","version":")" << version << "\"}";
        // This file is not in the staged archives, so its presence tells whether the old version
        // is still there, even where both have a manifest.json.
        std::ofstream(installed(id) / "old-only.txt") << "old";
    }

    // On failure this records a non-fatal error and returns an empty StagedPackage, because ASSERT
    // macros cannot be used in a function that returns a value.
    StagedPackage stage(const std::string& id, const std::string& version) {
        auto staged = installer_.stage(InstallRequest{id, version, ""}, make_package(id, id, version));
        EXPECT_TRUE(staged) << staged.error().text();
        return staged ? *staged : StagedPackage{};
    }

    // Declaration order matters: the installer is built from the folder's path and its callback
    // touches the counter, so both come first and outlive it.
    TempFolder folder_;
    // Atomic because the concurrent test reaches the callback from several threads.
    std::atomic<int> reloads_{0};
    FolderPackageInstaller installer_;
};

TEST_F(PackageInstallerTest, AFirstInstallationMovesTheStagedFolderIntoPlaceAndReloads) {
    const StagedPackage staged = stage("my.plugin", "1.0.0");
    EXPECT_EQ(staged.package_id, "my.plugin");
    EXPECT_EQ(staged.path.parent_path(), installer_.staging_folder());
    // Staging alone must not reload, since nothing has changed among the installed packages yet.
    EXPECT_EQ(reloads_, 0);

    const auto activated = installer_.activate(staged);
    ASSERT_TRUE(activated) << activated.error().text();
    EXPECT_EQ(read_file(installed("my.plugin") / "manifest.json"),
              R"({"name":"my.plugin","version":"1.0.0","title":"T"})");
    EXPECT_EQ(reloads_, 1);
    EXPECT_TRUE(names_in(installer_.staging_folder()).empty());
    // The staging folder sits inside the installed folder and remains after activation, so it is
    // listed too; the dot sorts before the letter m.
    EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{".staging", "my.plugin"}));
}

TEST_F(PackageInstallerTest, AnUpdateReplacesThePreviousVersionAndDeletesIt) {
    install_by_hand("my.plugin", "1.0.0");
    const auto activated = installer_.activate(stage("my.plugin", "2.0.0"));
    ASSERT_TRUE(activated) << activated.error().text();
    // Shows that the old folder was replaced as a whole: copying the new files over it would have
    // left this one behind.
    EXPECT_FALSE(fs::exists(installed("my.plugin") / "old-only.txt"));
    EXPECT_NE(read_file(installed("my.plugin") / "manifest.json").find("2.0.0"), std::string::npos);
    EXPECT_TRUE(names_in(installer_.staging_folder()).empty());
    EXPECT_EQ(reloads_, 1);
}

TEST_F(PackageInstallerTest, AFailedMoveIntoPlaceRestoresThePreviousVersionWithoutReloading) {
    std::vector<StagedPackage> failing;
    // A staged folder that has gone.
    failing.push_back(StagedPackage{"my.plugin", installer_.staging_folder() / "gone"});
    // A staged folder on another file system cannot be renamed into place.
    struct stat here {
    }, there{};
    // The second case needs /dev/shm to exist on a different device, since rename works only
    // within one file system. Elsewhere the loop runs with the missing folder alone.
    if (::stat(folder_.path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
        here.st_dev != there.st_dev) {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array; afterwards it holds the path of the new folder.
        char pattern[] = "/dev/shm/quorvane-staged-XXXXXX";
        if (mkdtemp(pattern) != nullptr) failing.push_back(StagedPackage{"my.plugin", pattern});
    }
    // Installed once for both cases: the first failure has to leave it intact for the second to
    // start from the same state.
    install_by_hand("my.plugin", "1.0.0");
    for (const StagedPackage& staged : failing) {
        const auto activated = installer_.activate(staged);
        ASSERT_FALSE(activated) << staged.path;
        EXPECT_TRUE(activated.error().is<domain::DomainError::Infrastructure>());
        EXPECT_EQ(read_file(installed("my.plugin") / "old-only.txt"), "old") << staged.path;
        EXPECT_TRUE(names_in(installer_.staging_folder()).empty()) << staged.path;
        EXPECT_EQ(reloads_, 0);
        // The staged folder is the caller's to discard.
        EXPECT_EQ(fs::exists(staged.path), staged.path.string().starts_with("/dev/shm"));
        // For the folder that is already gone, discard has nothing to delete and the check below
        // still holds.
        installer_.discard(staged);
        EXPECT_FALSE(fs::exists(staged.path));
    }
}

TEST_F(PackageInstallerTest, UninstallRemovesOnlyAValidPackageFolder) {
    install_by_hand("my.plugin", "1.0.0");
    ASSERT_TRUE(installer_.uninstall("my.plugin"));
    EXPECT_FALSE(fs::exists(installed("my.plugin")));
    EXPECT_EQ(reloads_, 1);
    // Removing a package that is not there counts as success and still reloads, which takes the
    // count from 1 to 2.
    ASSERT_TRUE(installer_.uninstall("never.installed"));
    EXPECT_EQ(reloads_, 2);

    install_by_hand("kept", "1.0.0");
    // Joined to the installed folder, "", "." and "kept/.." name that folder itself and ".." names
    // its parent, so accepting one would delete far more than a package. Backslashes and drive
    // prefixes are refused too, although POSIX allows them in file names. The explicit length 6
    // keeps the embedded null; without it the string would end at "kept", a valid installed id.
    for (const std::string& id : std::vector<std::string>{"..", ".", "", "kept/..", "a/b", "a\\b", "C:kept",
                                                          std::string("kept\0x", 6)}) {
        const auto removed = installer_.uninstall(id);
        ASSERT_FALSE(removed) << id;
        EXPECT_EQ(removed.error().text(), "Plugin not found: " + id);
    }
    EXPECT_TRUE(fs::exists(installed("kept") / "manifest.json"));
    EXPECT_TRUE(fs::exists(folder_.path()));
    EXPECT_EQ(reloads_, 2);
}

// A package folder that resolves outside the installed folder is no installed copy: nothing of it
// goes, neither the folder it leads to nor the link.
TEST_F(PackageInstallerTest, UninstallLeavesAFolderThatResolvesOutsideTheInstalledFolder) {
    // A sibling whose name begins with the installed folder's full name, such as "x-dev" beside
    // "x". Comparing the two paths as plain text prefixes would wrongly count it as inside.
    const fs::path outside = folder_.path().parent_path() / (folder_.path().filename().string() + "-dev");
    fs::create_directories(outside / "src");
    std::ofstream(outside / "src" / "index.js") << "work";
    install_by_hand("inner", "1.0.0");
    fs::create_directory_symlink(outside, installed("linked.out"));
    fs::create_directory_symlink(outside / "src", installed("linked.deep"));
    fs::create_directory_symlink(installed("inner"), installed("linked.in"));

    for (const std::string id : {"linked.out", "linked.deep"}) {
        const auto refused = installer_.uninstall(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().text(),
                  "Infrastructure error: installed package folder lies outside the installed packages folder: " +
                      installed(id).string());
        EXPECT_TRUE(fs::is_symlink(installed(id))) << id;
    }
    EXPECT_EQ(read_file(outside / "src" / "index.js"), "work");
    EXPECT_EQ(reloads_, 0);

    // A link that stays inside goes like a folder would; only the link, not the folder it names.
    ASSERT_TRUE(installer_.uninstall("linked.in"));
    // symlink_status looks at the link itself. Plain exists follows it, and would also say false
    // for a link left dangling after its target was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed("linked.in"))));
    EXPECT_TRUE(fs::exists(installed("inner") / "manifest.json"));
    EXPECT_EQ(reloads_, 1);
    // This folder lies beside the temporary folder, so the fixture's cleanup does not reach it.
    fs::remove_all(outside);
}

TEST_F(PackageInstallerTest, StagingFailsCleanlyWhenItsFolderCannotBeMadeOrTheIdIsNoFolderName) {
    // A regular file under the staging folder's name makes creating the directory fail. The
    // temporary stream closes at the end of the statement.
    std::ofstream(folder_.path() / ".staging") << "in the way";
    const auto blocked = installer_.stage(InstallRequest{"my.plugin", "1.0.0", ""},
                                          make_package("my.plugin", "my.plugin", "1.0.0"));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(
        blocked.error().text().starts_with("rejected archive: failed to prepare the staging directory: "))
        << blocked.error().text();
    // Clears the way so that the next failure comes from the id and not from the blocked folder.
    fs::remove(folder_.path() / ".staging");

    const auto bad_id =
        installer_.stage(InstallRequest{"..", "1.0.0", ""}, make_package("..", "..", "1.0.0"));
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().text(), "rejected archive: package id is not a single folder name: ..");
    // Built by hand, so this id has not passed through stage; activate has to refuse it by its own
    // check.
    const auto activated = installer_.activate(StagedPackage{"../escape", installer_.staging_folder()});
    ASSERT_FALSE(activated);
    EXPECT_TRUE(activated.error().is<domain::DomainError::PluginNotFound>());
}

TEST_F(PackageInstallerTest, InstallationsOfDifferentPackagesMayRunAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int index = 0; index < 4; ++index) {
        // index is captured by value because the loop changes it while the threads run; the rest
        // is shared by reference and outlives them through the joins below.
        threads.emplace_back([&, index] {
            const std::string id = "plugin." + std::to_string(index);
            // One thread installs both versions in order, so 2.0.0 must be the one left at the
            // end, while the four ids compete only for the shared staging folder and callback.
            for (const std::string version : {"1.0.0", "2.0.0"}) {
                auto staged =
                    installer_.stage(InstallRequest{id, version, ""}, make_package(id, id, version));
                if (!staged) {
                    ++failures;
                    continue;
                }
                auto activated = installer_.activate(*staged);
                if (!activated) {
                    ++failures;
                    continue;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // Four packages with two activations apiece give 8 reloads; a lower number would mean that one
    // was lost or merged with another.
    EXPECT_EQ(reloads_, 8);
    EXPECT_TRUE(names_in(installer_.staging_folder()).empty());
    for (int index = 0; index < 4; ++index) {
        EXPECT_NE(read_file(installed("plugin." + std::to_string(index)) / "manifest.json").find("2.0.0"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane::plugin
