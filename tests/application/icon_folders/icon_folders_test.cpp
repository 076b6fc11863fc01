/*
 * Builds small folder trees on disk and checks which packs and pictures the icon listing reports
 * for them. Each test lays out files below its own temporary base, then compares the sorted
 * listing with the expected packs, or expects an infrastructure error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application/services/icon_folders.hpp"
#include "support/application/run_task.hpp"

namespace quorvane::application {
namespace {

namespace fs = std::filesystem;
using domain::DomainError;
using testing::fails_with;
using testing::must;

// A pack name and its sorted pictures.
using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

class IconFoldersTest : public ::testing::Test {
protected:
    IconFoldersTest() {
        // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a
        // writable string; afterwards it holds the real path.
        std::string pattern = (fs::temp_directory_path() / "quorvane-icons-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        base = pattern;
    }
    ~IconFoldersTest() override {
        // The overload with an error code does not report a failed removal by throwing, which
        // matters inside a destructor.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    void file(const fs::path& relative) {
        // Parent folders are created first, since an output stream cannot create them and would
        // fail without a word.
        fs::create_directories((base / relative).parent_path());
        std::ofstream(base / relative) << "x";
    }
    void folder(const fs::path& relative) { fs::create_directories(base / relative); }

    // The listing in name order, since the file system's order is not fixed.
    Listing listing() {
        auto packs = must(list_icons(base));
        Listing result;
        for (auto& pack : packs) {
            std::sort(pack.icons.begin(), pack.icons.end());
            result.emplace_back(pack.name, pack.icons);
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path base;
};

TEST_F(IconFoldersTest, AMissingRootIsCreatedAndListsNothing) {
    EXPECT_TRUE(listing().empty());
    // Listing has a side effect here: the missing folder exists afterwards.
    EXPECT_TRUE(fs::is_directory(base / "icons"));
}

TEST_F(IconFoldersTest, OnlyPicturesInAPacksOwnIconsFolderAreListed) {
    file("icons/loose.png");
    // A pack without an icons folder and a pack whose "icons" is a plain file both stay in the
    // listing, with no pictures.
    folder("icons/bare");
    file("icons/flat/icons");
    for (const char* name : {"a.svg", "b.PNG", "c.Jpg", "d.jpeg", "e.webp", "f.GIF"}) {
        file(fs::path("icons/main/icons") / name);
    }
    // None of these ends in an accepted extension. For std::filesystem, ".png" is a name without
    // one, and "h.png.txt" has only ".txt".
    for (const char* name : {"g.bmp", "noext", ".png", "h.png.txt"}) file(fs::path("icons/main/icons") / name);
    folder("icons/main/icons/x.png");  // judged by name alone
    file("icons/main/outside.png");
    file("icons/main/icons/deeper/inner.png");

    EXPECT_EQ(listing(), (Listing{{"bare", {}},
                                  {"flat", {}},
                                  {"main", {"a.svg", "b.PNG", "c.Jpg", "d.jpeg", "e.webp", "f.GIF", "x.png"}}}));
}

TEST_F(IconFoldersTest, NamesThatAreNotUtf8AndBrokenLinksAreSkipped) {
    file(fs::path("icons/ok/icons/fine.png"));
    // The byte FF cannot occur in UTF-8, and neither can the FE below. The bad picture is left out
    // while its pack stays; the bad pack name drops the entire pack.
    file(fs::path("icons/ok/icons") / std::string("bad\xff.png"));
    folder(fs::path("icons") / std::string("pack\xfe"));
    // A link may be created without its target. This one leads nowhere and is skipped, whereas the
    // link to a real folder is followed and listed under the link's own name.
    fs::create_symlink(base / "nowhere", base / "icons/dangling");
    folder("elsewhere/icons");
    file("elsewhere/icons/linked.svg");
    fs::create_directory_symlink(base / "elsewhere", base / "icons/linked");

    EXPECT_EQ(listing(), (Listing{{"linked", {"linked.svg"}}, {"ok", {"fine.png"}}}));
}

TEST_F(IconFoldersTest, ARootThatIsNotAFolderFailsTheListing) {
    file("icons");
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(list_icons(base)));
    // The service has to pass on the same failure as the free function.
    const IconService service(base);
    EXPECT_TRUE(fails_with<DomainError::Infrastructure>(service.list_icons()));
}

}  // namespace
}  // namespace quorvane::application
