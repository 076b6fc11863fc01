/*
 * Runs a FileStoreAdapter against real files in a temporary folder and checks both what it answers
 * and what is left on disk. The fixture builds the same small tree for each of its tests: files,
 * icons and uploads hold permitted sources, while a database file and a file outside the data
 * folder must stay out of reach. Claiming takes an address and a chosen name, importing takes a
 * file system path and makes up a name, and both answer an address under /files/. The last test
 * needs no tree, as it checks how an extension is taken from the text of a path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/adapters/file_store.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;

// A private application data folder with a few files in it and one outside it.
class FileStoreTest : public ::testing::Test {
protected:
    // The member initializers have already run here, so the store is constructed while the data
    // folder does not exist yet. The tree is laid out only afterwards.
    FileStoreTest() {
        fs::create_directories(data / "files");
        fs::create_directories(data / "icons" / "pack" / "icons");
        fs::create_directories(data / "uploads");
        write(data / "files" / "old.png", "old");
        write(data / "icons" / "pack" / "icons" / "star.svg", "star");
        // This file is inside the data folder but in none of the folders files may come from, so
        // being under data is not enough for a source to be accepted.
        write(data / "db.sqlite", "secret rows");
        write(data / "uploads" / "Photo.PNG", "photo");
        write(data / "uploads" / "README", "readme");
        write(root / "outside.txt", "outside");
    }
    ~FileStoreTest() override {
        // The overload taking an error code reports a failed removal instead of throwing, because
        // an exception leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Opening the stream truncates an existing file and keeps its inode. The temporary stream is
    // destroyed at the end of the statement, so the text is written out before the function
    // returns.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Tells a file left alone from one replaced by an equal copy, which comparing contents cannot
    // do. The call follows links, so for a link it answers the inode of the target.
    static ino_t inode(const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no such file");
        return info.st_ino;
    }

    // Directory iteration has no fixed order, hence the sort before comparing. Links and folders
    // are listed too, so an exact comparison also shows that no temporary file was left behind.
    std::vector<std::string> stored_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data / "files"))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    static fs::path make_root() {
        // The six X characters are replaced in place by mkdtemp, so it needs a writable string,
        // and that same string then holds the final path.
        std::string pattern = (fs::temp_directory_path() / "quorvane-files-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        return pattern;
    }

    // Members are initialized in the order they are declared: data is derived from root and store
    // from data, so these three lines must keep their order.
    fs::path root = make_root();
    fs::path data = root / "data";
    FileStoreAdapter store{data, {data / "uploads"}};
};

// Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b. With its four hyphens it is 36 characters long, the length the import test cuts at.
const std::regex uuid_pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(FileStoreTest, ClaimCopiesAStoredFileUnderTheNameWithTheSourcesExtension) {
    EXPECT_EQ(store.claim_file("/files/old.png", "board-7").value(), "/files/board-7.png");
    EXPECT_EQ(read(data / "files" / "board-7.png"), "old");

    // Source and target still differ, so the copy is made again.
    write(data / "files" / "old.png", "newer");
    EXPECT_EQ(store.claim_file("/files/old.png", "board-7").value(), "/files/board-7.png");
    EXPECT_EQ(read(data / "files" / "board-7.png"), "newer");

    // Claiming the stored copy under its own name copies nothing.
    const auto before = inode(data / "files" / "board-7.png");
    EXPECT_EQ(store.claim_file("/files/board-7.png/", "board-7").value(), "/files/board-7.png");
    EXPECT_EQ(inode(data / "files" / "board-7.png"), before);
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"board-7.png", "old.png"}));
}

TEST_F(FileStoreTest, ClaimTakesIconPackPictures) {
    // The address has no leading slash here, and the source is outside the files folder, yet the
    // copy still lands in files and keeps .svg.
    EXPECT_EQ(store.claim_file("icons/pack/icons/star.svg", "state-1").value(), "/files/state-1.svg");
    EXPECT_EQ(read(data / "files" / "state-1.svg"), "star");
}

TEST_F(FileStoreTest, ClaimOfSomethingThatIsNoFileAnswersTheEmptyText) {
    fs::create_directories(data / "files" / "folder");
    // Calling value() requires a successful result, so an address with no file behind it counts as
    // an empty answer and not as an error. Importing a missing path, by contrast, is an error.
    for (const std::string path : {"", "/", "//", "/files/missing.png", "files/folder", "/icons/pack"}) {
        EXPECT_EQ(store.claim_file(path, "x").value(), "") << path;
    }
}

TEST_F(FileStoreTest, TheFilesFolderIsCreatedOnFirstUse) {
    fs::remove_all(data / "files");
    // Even a claim that yields nothing has to create the folder.
    EXPECT_EQ(store.claim_file("", "x").value(), "");
    EXPECT_TRUE(fs::is_directory(data / "files"));
}

TEST_F(FileStoreTest, SourcesOutsideTheTrustedFoldersAreRefused) {
    // Each link has a name inside a permitted folder but leads out of it: to a file outside data,
    // to the database within data, and through a linked folder, where icons/escape/outside.txt
    // resolves to the outside file. A check on the text of the path alone would accept them.
    fs::create_symlink(root / "outside.txt", data / "files" / "link.txt");
    fs::create_symlink(data / "db.sqlite", data / "icons" / "pack" / "icons" / "db.png");
    fs::create_directory_symlink(root, data / "icons" / "escape");
    const std::vector<std::string> refused = {
        "db.sqlite",
        "/db.sqlite",
        "files/../db.sqlite",
        "/files/../../outside.txt",
        "/files/link.txt",
        "icons/pack/icons/db.png",
        "icons/escape/outside.txt",
        "uploads/../db.sqlite",
    };
    for (const auto& path : refused) {
        const auto claimed = store.claim_file(path, "stolen");
        ASSERT_FALSE(claimed.has_value()) << path;
        // The message repeats the path as the caller gave it, not the resolved one.
        EXPECT_EQ(claimed.error().text(),
                  "Infrastructure error: file is outside the folders files are taken from: " + path);
    }
    EXPECT_FALSE(store.import_file((data / "db.sqlite").string()).has_value());
    EXPECT_FALSE(store.import_file((root / "outside.txt").string()).has_value());
    EXPECT_FALSE(store.import_file((data / "files" / "link.txt").string()).has_value());
    // The list holds only the fixture's file and the link made above, so no refused source left a
    // copy named stolen.
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"link.txt", "old.png"}));
}

TEST_F(FileStoreTest, NamesThatAreNotPlainFileNamesAreRefused) {
    // The name with a zero byte is built with an explicit length, since the plain constructor
    // would stop at that byte and give the valid name "a". The last name consists of ordinary
    // letters and is refused for its length of 129.
    const std::vector<std::string> names = {
        "", ".", "..", "../board", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", std::string(129, 'n')};
    for (const auto& name : names) {
        const auto claimed = store.claim_file("/files/old.png", name);
        ASSERT_FALSE(claimed.has_value()) << name;
        EXPECT_TRUE(claimed.error().text().starts_with("Infrastructure error: not a plain file name: "));
    }
    EXPECT_EQ(stored_names(), std::vector<std::string>{"old.png"});
}

TEST_F(FileStoreTest, ALinkPlantedAtTheTargetIsReplacedNotFollowed) {
    fs::create_symlink(root / "outside.txt", data / "files" / "victim.png");
    EXPECT_EQ(store.claim_file("/files/old.png", "victim").value(), "/files/victim.png");
    // Writing through the link would have changed this outside file. The next check looks at the
    // directory entry itself, because reading victim.png would follow a link and could not tell
    // the difference.
    EXPECT_EQ(read(root / "outside.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(data / "files" / "victim.png"));
    EXPECT_EQ(read(data / "files" / "victim.png"), "old");
}

TEST_F(FileStoreTest, ImportStoresAFreshUuidNamedCopy) {
    struct Case {
        fs::path source;
        std::string extension;
        std::string content;
    };
    const std::vector<Case> cases = {
        {data / "uploads" / "Photo.PNG", ".PNG", "photo"},
        {data / "uploads" / "README", "", "readme"},
        {data / "files" / "old.png", ".png", "old"},
    };
    for (const auto& c : cases) {
        // Importing the same source twice must give two separate copies, even when the source is
        // already in the files folder. Claiming differs here, as it reuses a file that already has
        // the wanted name.
        const auto first = store.import_file(c.source.string()).value();
        const auto second = store.import_file(c.source.string()).value();
        EXPECT_NE(first, second);
        for (const auto& address : {first, second}) {
            ASSERT_TRUE(address.starts_with("/files/")) << address;
            // The prefix /files/ is 7 characters and the UUID takes the next 36, so what remains
            // is the extension: .PNG with its case kept, or nothing for README.
            const std::string name = address.substr(7);
            EXPECT_TRUE(std::regex_match(name.substr(0, 36), uuid_pattern)) << name;
            EXPECT_EQ(name.substr(36), c.extension);
            EXPECT_EQ(read(data / "files" / name), c.content);
        }
    }
}

// The profile import fills its further copies of one file from the first through the store.
TEST_F(FileStoreTest, CopyFileFillsAnOpenFileFromARegularFileOnly) {
    // This is 3 * 1,048,576 = 3,145,728 bytes, so a copy that stopped after a partial transfer
    // would fail the comparison below.
    const std::string big(std::size_t{3} << 20, 'b');
    write(data / "files" / "big.bmp", big);
    fs::create_symlink(data / "db.sqlite", data / "files" / "link.png");
    // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
    // test instead of returning the expected error.
    ASSERT_EQ(::mkfifo((data / "files" / "pipe.png").c_str(), 0600), 0);
    struct Case {
        fs::path from;
        std::string error;  // empty: copied
    };
    const std::vector<Case> cases = {
        {data / "files" / "big.bmp", ""},
        {data / "files" / "link.png", "Infrastructure error: Too many levels of symbolic links"},
        {data / "files" / "pipe.png", "Infrastructure error: Invalid argument"},
        {data / "files", "Infrastructure error: Invalid argument"},
        {data / "files" / "gone.png", "Infrastructure error: No such file or directory"},
    };
    for (const auto& c : cases) {
        const fs::path target = root / "copy";
        // O_EXCL makes the open fail if the target exists, which is why each round ends by
        // removing it. The test closes the descriptor itself, before the target is read.
        const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(to, 0);
        const auto copied = store.copy_file(c.from, to);
        ::close(to);
        if (c.error.empty()) {
            ASSERT_TRUE(copied) << c.from << ": " << copied.error().text();
            EXPECT_EQ(read(target), big);
        } else {
            ASSERT_FALSE(copied) << c.from;
            EXPECT_EQ(copied.error().text(), c.error) << c.from;
            // A refused source must leave the target empty, so the failure has to come before any
            // byte is written.
            EXPECT_EQ(fs::file_size(target), 0u) << c.from;
        }
        fs::remove(target);
    }
}

TEST_F(FileStoreTest, ImportOfAFolderOrAMissingPathIsFileNotFound) {
    const std::vector<std::string> sources = {(data / "uploads").string(),
                                              (data / "uploads" / "gone.png").string(), std::string()};
    for (const auto& source : sources) {
        const auto imported = store.import_file(source);
        // The folder, the missing file and the empty path share one message. For the empty path it
        // ends right after the colon and space.
        ASSERT_FALSE(imported.has_value()) << source;
        EXPECT_EQ(imported.error().text(), "Infrastructure error: file not found: " + source);
    }
}

// The source is opened once and what was opened is judged: a file swapped for a link to a file
// outside the trusted folders between the checks and the copy is never copied.
TEST_F(FileStoreTest, ASourceSwappedForALinkWhileImportingIsNeverCopied) {
    const fs::path source = data / "uploads" / "swap.png";
    write(source, "photo");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Both versions are prepared under temporary names and renamed into place. Rename replaces
        // the path in one step, so an import finds either the complete photo or the link, never a
        // gap or a half-written file.
        while (!stop.load()) {
            write(data / "uploads" / "file.tmp", "photo");
            fs::rename(data / "uploads" / "file.tmp", source);
            fs::create_symlink(data / "db.sqlite", data / "uploads" / "link.tmp");
            fs::rename(data / "uploads" / "link.tmp", source);
        }
    });
    int copied = 0;
    std::string leaked;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop ends after 3000 tries, after five seconds or at the first wrong content, whichever
    // comes first.
    for (int i = 0; i < 3000 && leaked.empty() && std::chrono::steady_clock::now() < give_up; ++i) {
        const auto imported = store.import_file(source.string());
        // A refusal is a correct answer while the link is in place, so it is passed over and not
        // counted.
        if (!imported) continue;
        ++copied;
        const fs::path stored = data / "files" / imported->substr(7);
        if (const auto content = read(stored); content != "photo") leaked = content;
        fs::remove(stored);
    }
    stop = true;
    // The thread must be joined before the test returns, because destroying a joinable thread ends
    // the process. An ASSERT placed between its start and this line could return too early.
    swapper.join();
    EXPECT_EQ(leaked, "") << "after " << copied << " copies";
    // Without at least one successful import, the check for leaked content would pass without
    // having compared anything.
    EXPECT_GT(copied, 0);
}

TEST(StoredExtension, KeepsTheExtensionAsWrittenUnlessItCannotStandInANameOrAnAddress) {
    struct Case {
        std::string path;
        std::string extension;
    };
    // That is 218 characters: 36 for the UUID, 1 for the dot and 218 more make 255, the usual
    // limit for one file name. One more x makes 256, and the extension is then dropped whole, not
    // shortened.
    const std::string longest(255 - 36 - 1, 'x');
    // Only the last dot of the last path part counts, so a.tar.gz gives .gz and dir.d/file gives
    // nothing. A dot that starts the name begins no extension unless another follows, as in
    // .x.svg. One unsuitable character drops the entire extension: "a.p ng" gives nothing, not
    // .png.
    const std::vector<Case> cases = {
        {"a.png", ".png"},
        {"dir.d/a.PNG", ".PNG"},
        {"a.tar.gz", ".gz"},
        {"README", ""},
        {".hidden", ""},
        {"..", ""},
        // A name ending in a dot keeps the dot.
        {"a.", "."},
        {"dir.d/file", ""},
        {".x.svg", ".svg"},
        {"a.0123456789abcdefg", ".0123456789abcdefg"},
        {"a.jpg~", ".jpg~"},
        {"a.x-y_z", ".x-y_z"},
        {"a.png;v=2", ".png;v=2"},
        {"a.(1)", ".(1)"},
        {"a." + longest, "." + longest},
        // Dropped: the stored name would not fit one file name.
        {"a." + longest + "x", ""},
        // Dropped: characters a file name or a URL path segment cannot hold as they are.
        {"a.p ng", ""},
        {"a.png?x", ""},
        {"a.png#x", ""},
        {"a.p%41", ""},
        {"a.p\\ng", ""},
        {"a.p:ng", ""},
        {"a.p*g", ""},
        {"a.p\"g", ""},
        {"a.p<g>", ""},
        {"a.p|g", ""},
        {"a.p\tg", ""},
        {"a.\xc3\xa9", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace quorvane::desktop
