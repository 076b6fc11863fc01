/*
 * Checks the table of packed page files that the editor window serves. Entries are looked up by
 * exact path with find_asset or with page fallbacks by resolve_page_request, then unpacked by
 * unpack_asset, and the tests compare the unpacked bytes with what the table and script_hashes
 * claim. They also check that the files agree with each other: the page names its scripts by hash
 * and links its style sheet, and the sheet names the fonts. A change to the bundled page can
 * therefore fail here without any change to the lookup code.
 */
#include "desktop/window/editor/asset_table.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::desktop::editor {
namespace {

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 turns each started group of 3 bytes into 4 characters: the 32 bytes of a digest give
    // 4 * 11 = 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string out(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    return out;
}

TEST(AssetTable, FindsEveryEntryByItsOwnPathOnly) {
    // An empty table would let the loop below pass without testing anything.
    ASSERT_FALSE(all_assets().empty());
    for (const auto& entry : all_assets()) {
        // Addresses are compared, not contents, so two entries sharing a path would fail here.
        EXPECT_EQ(find_asset(entry.path), &entry) << entry.path;
        // One extra character must miss, which rules out a lookup by prefix.
        EXPECT_EQ(find_asset(std::string(entry.path) + "x"), nullptr) << entry.path;
        auto bytes = unpack_asset(entry);
        ASSERT_TRUE(bytes) << entry.path;
        EXPECT_EQ(bytes->size(), entry.unpacked_size);
    }
    // Stored paths begin with a slash, and the plain lookup does not add one.
    EXPECT_EQ(find_asset("index.html"), nullptr);
}

TEST(AssetTable, AnswersPageRequestsWithTheFallbacks) {
    const auto* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    // A path that matches no entry gets the page itself, even one that looks like a missing
    // script, so callers never see a not-found result for these.
    for (const char* path : {"", "/", "index.html", "/index", "/no/such/file.js", "/assets/"}) {
        EXPECT_EQ(resolve_page_request(path), page) << path;
    }
    for (const auto& entry : all_assets()) EXPECT_EQ(resolve_page_request(entry.path), &entry);
}

TEST(AssetTable, HashesEveryScriptAsItIsServed) {
    std::size_t scripts = 0;
    for (const auto& entry : all_assets()) {
        if (!entry.path.ends_with(".js")) continue;
        ++scripts;
        const auto bytes = unpack_asset(entry);
        ASSERT_TRUE(bytes);
        const auto expected = "'sha256-" + sha256_base64(*bytes) + "'";
        // The opening quote and "sha256-" make 8 characters, the base64 digest 44 and the closing
        // quote 1, which gives 53.
        EXPECT_EQ(expected.size(), 53u);
        bool listed = false;
        for (const auto hash : script_hashes()) listed = listed || hash == expected;
        EXPECT_TRUE(listed) << entry.path;

        // The page names each of its scripts with the same hash, for a hash-only policy.
        const auto page = unpack_asset(*find_asset("/index.html"));
        ASSERT_TRUE(page);
        // Scripts the page does not mention are skipped. The integrity attribute has no inner
        // quotes, so the first and last of the 53 characters are cut off.
        if (page->find(std::string(entry.path)) != std::string::npos) {
            EXPECT_NE(page->find("integrity=\"" + expected.substr(1, expected.size() - 2) + "\""), std::string::npos);
        }
    }
    // The loop shows that each script is listed; equal counts also catch a hash left behind by a
    // script that is gone.
    EXPECT_EQ(script_hashes().size(), scripts);
}

TEST(AssetTable, HoldsThePageItsStyleSheetAndTheSevenFontSubsets) {
    std::vector<const AssetEntry*> sheets;
    std::vector<std::string> subsets;
    // The group may contain hyphens, so "latin-ext" is captured whole up to "-wght-normal-". The
    // last part of the name may vary between builds of the page.
    const std::regex font_name("/assets/inter-([a-z-]+)-wght-normal-[A-Za-z0-9_-]+\\.woff2");
    for (const auto& entry : all_assets()) {
        if (entry.path.ends_with(".css")) sheets.push_back(&entry);
        if (!entry.path.ends_with(".woff2")) continue;
        std::cmatch match;
        // The match result points into this string, so it has to stay alive until the captured
        // subset has been copied out.
        const std::string path(entry.path);
        ASSERT_TRUE(std::regex_match(path.c_str(), match, font_name)) << path;
        subsets.push_back(match[1]);
        EXPECT_EQ(entry.content_type, "font/woff2");
    }
    // Sorted so that the order of the table does not matter.
    std::sort(subsets.begin(), subsets.end());
    EXPECT_EQ(subsets, (std::vector<std::string>{"cyrillic", "cyrillic-ext", "greek", "greek-ext", "latin", "latin-ext",
                                                 "vietnamese"}));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->content_type, "text/css; charset=utf-8");

    // The style sheet declares one face per subset, by the font's absolute path, and sets the text face.
    const auto sheet = unpack_asset(*sheets[0]);
    ASSERT_TRUE(sheet);
    std::size_t faces = 0;
    for (auto at = sheet->find("@font-face"); at != std::string::npos; at = sheet->find("@font-face", at + 1)) ++faces;
    EXPECT_EQ(faces, 7u);
    for (const auto& entry : all_assets()) {
        if (entry.path.ends_with(".woff2")) {
            EXPECT_NE(sheet->find("url(" + std::string(entry.path) + ")"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::regex_search(*sheet, std::regex(R"(font-family:\s*"?Inter Variable"?,\s*sans-serif)"))) << *sheet;

    // The page's head, in order, then the dark body with its one empty root.
    const auto page = unpack_asset(*find_asset("/index.html"));
    ASSERT_TRUE(page);
    const std::string sheet_link = "<link rel=\"stylesheet\" crossorigin href=\"" + std::string(sheets[0]->path) + "\"";
    // Each search starts where the previous part ended, so a part that is present but out of order
    // counts as missing.
    std::size_t at = 0;
    for (const std::string& part : {std::string("<!doctype html>"), std::string("<html lang=\"en\">"),
                                   std::string("<head>"), std::string("<meta charset=\"UTF-8\""),
                                   std::string("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\""),
                                   std::string("<title>Quorvane Desktop</title>"),
                                   std::string("<script type=\"module\" crossorigin"), sheet_link,
                                   std::string("</head>"), std::string("<body class=\"dark\">"),
                                   std::string("<div id=\"root\"></div>"), std::string("</body>")}) {
        const auto found = page->find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << *page;
        at = found + part.size();
    }
}

TEST(AssetTable, RefusesACorruptStream) {
    const unsigned char broken[] = {0xff, 0xff, 0xff};
    // The claimed size of 10 is never reached: bytes that cannot be unpacked must give an empty
    // result, not partial output.
    const AssetEntry entry{"/x", "text/plain", broken, sizeof broken, 10};
    EXPECT_FALSE(unpack_asset(entry));
}

}  // namespace
}  // namespace quorvane::desktop::editor
