#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "plugin/marketplace/package_archive.hpp"
#include "plugin/marketplace/temp_folder.hpp"
#include "plugin/marketplace/zip_builder.hpp"

namespace quorvane::plugin {
namespace {

namespace fs = std::filesystem;
using application::InstallRequest;
using testing::make_package;
using testing::make_zip;
using testing::TempFolder;
using testing::ZipEntry;

constexpr std::string_view abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t count_entries(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::string rejection(const Result<fs::path, domain::ArchiveError>& result) {
    if (result) return "accepted";
    return result.error().text();
}

TEST(PackageChecksum, ComparesTheWholeDigestIgnoringAsciiCaseOnly) {
    const auto bytes = bytes_of("abc");
    EXPECT_EQ(sha256_hex(bytes), abc_digest);
    std::string upper(abc_digest);
    for (char& character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    struct Case {
        std::string expected;
        bool matches;
    };
    const Case cases[] = {
        {std::string(abc_digest), true},
        {upper, true},
        {"sha256:" + std::string(abc_digest), false},
        {std::string(abc_digest) + " ", false},
        {" " + std::string(abc_digest), false},
        {std::string(abc_digest.substr(0, 63)), false},
        {"", false},
    };
    for (const Case& entry : cases) {
        const auto result = verify_package_checksum(InstallRequest{"p", "1.0.0", entry.expected}, bytes);
        EXPECT_EQ(result.has_value(), entry.matches) << entry.expected;
        if (!result) {
            EXPECT_EQ(result.error().text(),
                      "checksum mismatch: expected " + entry.expected + ", got " + std::string(abc_digest));
        }
    }
}

TEST(PackageArchivePaths, SplitsOnBothSeparatorsAndRefusesEveryWayOut) {
    struct Case {
        std::string name;
        std::string outcome;  // the components joined by '|', or the rejection
    };
    const Case cases[] = {
        {"pkg/a/b.txt", "pkg|a|b.txt"},
        {"pkg\\a\\b.txt", "pkg|a|b.txt"},
        {"pkg/./a//b/", "pkg|a|b"},
        {"pkg", "pkg"},
        {"C:/pkg/x", "entry has an absolute path: C:/pkg/x"},
        {"c:\\pkg\\x", "entry has an absolute path: c:\\pkg\\x"},
        {"\\\\server\\share\\x", "entry has an absolute path: \\\\server\\share\\x"},
        {"//server/share", "entry has an absolute path: //server/share"},
        {"/etc/passwd", "entry has an invalid path: /etc/passwd"},
        {"\\pkg\\x", "entry has an invalid path: \\pkg\\x"},
        {"C:pkg/x", "entry has an invalid path: C:pkg/x"},
        {"./pkg/x", "entry has an invalid path: ./pkg/x"},
        {"../pkg/x", "entry has an invalid path: ../pkg/x"},
        {"", "entry has an invalid path: "},
        {"pkg/../../x", "entry escapes its package folder: pkg/../../x"},
        {"pkg/a/../b", "entry escapes its package folder: pkg/a/../b"},
        {"pkg\\..\\x", "entry escapes its package folder: pkg\\..\\x"},
    };
    for (const Case& entry : cases) {
        const auto parts = split_entry_path(entry.name);
        std::string outcome;
        if (parts) {
            for (const auto& part : *parts) outcome += (outcome.empty() ? "" : "|") + part;
        } else {
            outcome = parts.error();
        }
        EXPECT_EQ(outcome, entry.outcome) << entry.name;
    }
}

class PackageArchiveTest : public ::testing::Test {
protected:
    fs::path staging() const { return folder_.path() / ".staging"; }

    Result<fs::path, domain::ArchiveError> extract(const std::vector<std::uint8_t>& archive,
                                                   const InstallRequest& request = {"my.plugin", "1.2.0", ""},
                                                   const ArchiveLimits& limits = {}) {
        fs::create_directories(staging());
        return extract_package_archive(request, archive, staging(), limits);
    }

    TempFolder folder_;
};

TEST_F(PackageArchiveTest, UnpacksTheTopLevelFolderContentWithNestedFolders) {
    const auto archive = make_package("my.plugin", "my.plugin", "1.2.0",
                                      {{"my.plugin/dist/", ""},
                                       {"my.plugin/dist/js/main.js", "console.log(1)"},
                                       {"my.plugin\\assets\\icon.svg", "<svg/>", std::nullopt, false},
                                       {"my.plugin/bin/run.sh", "#!/bin/sh", 0100755}});
    const auto extracted = extract(archive);
    ASSERT_TRUE(extracted) << extracted.error().text();
    EXPECT_EQ(extracted->parent_path(), staging());
    EXPECT_EQ(extracted->filename().string().size(), 36u);
    EXPECT_TRUE(fs::is_regular_file(*extracted / "manifest.json"));
    EXPECT_EQ(read_file(*extracted / "dist/js/main.js"), "console.log(1)");
    EXPECT_EQ(read_file(*extracted / "assets/icon.svg"), "<svg/>");
    // Modes are not applied.
    EXPECT_EQ(fs::status(*extracted / "bin/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(count_entries(staging()), 1u);
}

TEST_F(PackageArchiveTest, RejectsBadArchivesBeforeWritingAnything) {
    struct Case {
        std::string label;
        std::vector<std::uint8_t> archive;
        std::string message;
    };
    const std::string manifest = R"({"name":"my.plugin","version":"1.2.0"})";
    const std::vector<Case> cases = {
        {"not a zip", bytes_of("definitely not a zip archive"), "rejected archive: not a valid archive: "},
        {"empty", make_zip({}), "rejected archive: archive is empty"},
        {"zip slip", make_zip({{"my.plugin/manifest.json", manifest}, {"my.plugin/../../evil.sh", "x"}}),
         "rejected archive: entry escapes its package folder: my.plugin/../../evil.sh"},
        {"leading dot dot", make_zip({{"../my.plugin/manifest.json", manifest}}),
         "rejected archive: entry has an invalid path: ../my.plugin/manifest.json"},
        {"leading dot", make_zip({{"./my.plugin/manifest.json", manifest}}),
         "rejected archive: entry has an invalid path: ./my.plugin/manifest.json"},
        {"absolute", make_zip({{"/my.plugin/manifest.json", manifest}}),
         "rejected archive: entry has an invalid path: /my.plugin/manifest.json"},
        {"drive", make_zip({{"C:\\my.plugin\\manifest.json", manifest}}),
         "rejected archive: entry has an absolute path: C:\\my.plugin\\manifest.json"},
        {"symlink",
         make_zip({{"my.plugin/manifest.json", manifest}, {"my.plugin/link", "/etc/passwd", 0120777}}),
         "rejected archive: entry is a symlink: my.plugin/link"},
        {"two folders", make_zip({{"my.plugin/manifest.json", manifest}, {"other/x", "x"}}),
         "rejected archive: archive contains more than one top-level folder: 'my.plugin' and 'other'"},
        {"wrong folder", make_package("other.plugin", "my.plugin", "1.2.0"),
         "rejected archive: archive's top-level folder 'other.plugin' does not match package 'my.plugin'"},
        {"folder case", make_package("My.Plugin", "my.plugin", "1.2.0"),
         "rejected archive: archive's top-level folder 'My.Plugin' does not match package 'my.plugin'"},
    };
    for (const Case& entry : cases) {
        const std::string text = rejection(extract(entry.archive));
        EXPECT_TRUE(text.starts_with(entry.message)) << entry.label << ": " << text;
        EXPECT_EQ(count_entries(staging()), 0u) << entry.label;
    }
}

TEST_F(PackageArchiveTest, RefusesArchivesOverTheLimitsBeforeWritingAnything) {
    const std::string zeros(4 << 20, '\0');
    ArchiveLimits small;
    small.max_entries = 3;
    small.max_entry_size = 1000;
    small.max_total_size = 1500;
    struct Case {
        std::string label;
        std::vector<std::uint8_t> archive;
        ArchiveLimits limits;
        std::string message;
    };
    // Many entries, each too small for the entry ratio, that still unpack to far more than the archive.
    std::vector<ZipEntry> small_zeros;
    const std::string piece(256 << 10, '\0');
    for (int index = 0; index < 40; ++index)
        small_zeros.push_back({"my.plugin/zeros" + std::to_string(index), piece});
    const std::vector<Case> cases = {
        {"ratio bomb",
         make_package("my.plugin", "my.plugin", "1.2.0", {{"my.plugin/zeros.bin", zeros}}),
         {},
         "rejected archive: entry is compressed too tightly: my.plugin/zeros.bin"},
        {"many small entries",
         make_package("my.plugin", "my.plugin", "1.2.0", small_zeros),
         {},
         "rejected archive: archive is compressed too tightly"},
        {"entries",
         make_package("my.plugin", "my.plugin", "1.2.0", {{"my.plugin/a", "a"}, {"my.plugin/b", "b"}}), small,
         "rejected archive: archive has more than 3 entries"},
        {"entry size",
         make_package("my.plugin", "my.plugin", "1.2.0", {{"my.plugin/big", std::string(1001, 'x')}}), small,
         "rejected archive: entry is too large: my.plugin/big"},
        {"total size",
         make_package("my.plugin", "my.plugin", "1.2.0",
                      {{"my.plugin/big", std::string(1000, 'x'), std::nullopt, false}}),
         ArchiveLimits{.max_entries = 3, .max_entry_size = 1000, .max_total_size = 1020},
         "rejected archive: archive unpacks to more than 1020 bytes"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(rejection(extract(entry.archive, {"my.plugin", "1.2.0", ""}, entry.limits)), entry.message)
            << entry.label;
        EXPECT_EQ(count_entries(staging()), 0u) << entry.label;
    }
    // The same bytes stored plainly have no ratio to speak of.
    const auto stored = make_package("my.plugin", "my.plugin", "1.2.0",
                                     {{"my.plugin/zeros.bin", zeros, std::nullopt, false}});
    EXPECT_TRUE(extract(stored));
}

TEST_F(PackageArchiveTest, ChecksTheUnpackedManifestAndRemovesTheFolderOnFailure) {
    struct Case {
        std::string label;
        std::vector<std::uint8_t> archive;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no manifest", make_zip({{"my.plugin/main.js", "x"}}),
         "rejected archive: manifest.json is missing or unreadable: No such file or directory"},
        {"manifest folder", make_zip({{"my.plugin/manifest.json/", ""}}),
         "rejected archive: manifest.json is missing or unreadable: Is a directory"},
        {"not utf-8", make_zip({{"my.plugin/manifest.json", "{\"name\":\"\xff\"}"}}),
         "rejected archive: manifest.json is missing or unreadable: stream did not contain valid UTF-8"},
        {"not json", make_zip({{"my.plugin/manifest.json", "{\"name\":"}}),
         "rejected archive: manifest.json is not valid JSON: EOF while parsing a value at line 1 column 8"},
        {"repeated name",
         make_zip({{"my.plugin/manifest.json", R"({"name":"my.plugin","name":"x","version":"1.2.0"})"}}),
         "rejected archive: manifest.json is not valid JSON: duplicate field `name`"},
        {"other name", make_package("my.plugin", "their.plugin", "1.2.0"),
         "rejected archive: manifest name 'their.plugin' does not match the requested package 'my.plugin'"},
        {"name not text", make_zip({{"my.plugin/manifest.json", R"({"name":5,"version":"1.2.0"})"}}),
         "rejected archive: manifest name '<missing>' does not match the requested package 'my.plugin'"},
        {"not an object", make_zip({{"my.plugin/manifest.json", R"(["my.plugin"])"}}),
         "rejected archive: manifest name '<missing>' does not match the requested package 'my.plugin'"},
        {"no version", make_zip({{"my.plugin/manifest.json", R"({"name":"my.plugin"})"}}),
         "rejected archive: manifest version '<missing>' does not match the requested version '1.2.0'"},
        {"other version", make_package("my.plugin", "my.plugin", "1.2.0+build"),
         "rejected archive: manifest version '1.2.0+build' does not match the requested version '1.2.0'"},
    };
    for (const Case& entry : cases) {
        const std::string text = rejection(extract(entry.archive));
        EXPECT_TRUE(text.starts_with(entry.message)) << entry.label << ": " << text;
        EXPECT_EQ(count_entries(staging()), 0u) << entry.label;
    }
}

TEST_F(PackageArchiveTest, DamagedContentFailsWhileUnpackingAndLeavesNothing) {
    auto archive =
        make_package("my.plugin", "my.plugin", "1.2.0",
                     {{"my.plugin/data.txt", std::string(20000, 'a') + "tail", std::nullopt, false}});
    // Damage the stored content; the central directory still reads.
    const std::string marker(64, 'a');
    auto found = std::search(archive.begin(), archive.end(), marker.begin(), marker.end());
    ASSERT_NE(found, archive.end());
    *(found + 100) = 'b';
    const std::string text = rejection(extract(archive));
    EXPECT_TRUE(text.starts_with("rejected archive: failed to extract archive: ")) << text;
    EXPECT_EQ(count_entries(staging()), 0u);
}

TEST_F(PackageArchiveTest, ALaterEntryOfTheSameNameReplacesTheFile) {
    // libzip writes no two entries of one name, so the second is renamed in the bytes afterwards.
    auto archive = make_zip({{"my.plugin/manifest.json", R"({"name":"my.plugin","version":"0.0.1"})"},
                             {"my.plugin/manifest.jsoX", R"({"name":"my.plugin","version":"1.2.0"})"}});
    const std::string renamed = "manifest.jsoX";
    for (auto at = archive.begin();
         (at = std::search(at, archive.end(), renamed.begin(), renamed.end())) != archive.end();) {
        *(at + 12) = 'n';
    }
    const auto extracted = extract(archive);
    ASSERT_TRUE(extracted) << extracted.error().text();
    EXPECT_EQ(read_file(*extracted / "manifest.json"), R"({"name":"my.plugin","version":"1.2.0"})");
}

}  // namespace
}  // namespace quorvane::plugin
