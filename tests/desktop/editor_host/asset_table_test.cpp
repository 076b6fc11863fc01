#include "desktop/window/editor/asset_table.hpp"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

namespace quorvane::desktop::editor {
namespace {

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    return out;
}

TEST(AssetTable, FindsEveryEntryByItsOwnPathOnly) {
    ASSERT_FALSE(all_assets().empty());
    for (const auto& entry : all_assets()) {
        EXPECT_EQ(find_asset(entry.path), &entry) << entry.path;
        EXPECT_EQ(find_asset(std::string(entry.path) + "x"), nullptr) << entry.path;
        auto bytes = unpack_asset(entry);
        ASSERT_TRUE(bytes) << entry.path;
        EXPECT_EQ(bytes->size(), entry.unpacked_size);
    }
    EXPECT_EQ(find_asset("index.html"), nullptr);
}

TEST(AssetTable, AnswersPageRequestsWithTheFallbacks) {
    const auto* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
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
        EXPECT_EQ(expected.size(), 53u);
        bool listed = false;
        for (const auto hash : script_hashes()) listed = listed || hash == expected;
        EXPECT_TRUE(listed) << entry.path;

        // The page names each of its scripts with the same hash, for a hash-only policy.
        const auto page = unpack_asset(*find_asset("/index.html"));
        ASSERT_TRUE(page);
        if (page->find(std::string(entry.path)) != std::string::npos) {
            EXPECT_NE(page->find("integrity=\"" + expected.substr(1, expected.size() - 2) + "\""), std::string::npos);
        }
    }
    EXPECT_EQ(script_hashes().size(), scripts);
}

TEST(AssetTable, RefusesACorruptStream) {
    const unsigned char broken[] = {0xff, 0xff, 0xff};
    const AssetEntry entry{"/x", "text/plain", broken, sizeof broken, 10};
    EXPECT_FALSE(unpack_asset(entry));
}

}  // namespace
}  // namespace quorvane::desktop::editor
