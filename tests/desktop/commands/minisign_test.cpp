/*
 * Checks minisign verification with keys made on the spot and with files stored beside this
 * source. The generated ones cover accepted text forms, changed data and malformed input, where
 * each test alters one thing at a time. The stored ones show that the parser and the verifier
 * agree with real tool output and not just with the helper in TestKey. Error texts are compared
 * where they tell which check failed: the key id, the file's signature or the trusted comment.
 */
#include "desktop/config/minisign.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/desktop/commands/minisign_keys.hpp"

namespace quorvane::desktop {
namespace {

using testing::base64;

// GoogleTest builds a new fixture for each test, so replacing the key in one test does not reach
// another.
class MinisignTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string public_key_file() const { return key_.public_key_file(); }
    [[nodiscard]] std::string signature_file(
        const std::vector<std::uint8_t>& message, bool prehashed = true,
        const std::string& trusted_comment = "timestamp:1 file:setup.msi",
        const std::string& signed_comment = "") const {
        return key_.signature_file(message, prehashed, trusted_comment, signed_comment);
    }

    testing::TestKey key_;
    // Contains a zero byte and 0xff, so code that treats the package as text would stand out.
    const std::vector<std::uint8_t> package_{'M', 'S', 'I', 0, 1, 2, 3, 0xff};
};

TEST_F(MinisignTest, SignaturesVerifyInEveryTextForm) {
    const std::string key = public_key_file();
    // The second line of the key file: 42 bytes in base64 are exactly 56 characters, which leaves
    // out the newline.
    const std::string key_line = key.substr(key.find('\n') + 1, 56);
    // Two signature kinds, three key forms and two signature forms give 12 combinations. The key
    // may be the whole file, that file in base64 or its key line alone, while the signature is the
    // whole file or its base64.
    for (const bool prehashed : {true, false}) {
        const std::string signature = signature_file(package_, prehashed);
        for (const std::string& key_text : {key, base64(key), key_line}) {
            for (const std::string& signature_text : {signature, base64(signature)}) {
                EXPECT_TRUE(verify_minisign(key_text, signature_text, package_).has_value())
                    << prehashed << "\n"
                    << key_text << "\n"
                    << signature_text;
            }
        }
    }
}

TEST_F(MinisignTest, AChangedFileCommentOrKeyFails) {
    std::vector<std::uint8_t> changed = package_;
    // A single flipped bit turns 0xff into 0xfe, and the length stays the same.
    changed.back() ^= 1;
    EXPECT_EQ(verify_minisign(public_key_file(), signature_file(package_), changed).error(),
              "the signature does not match the file");

    // The trusted comment shown differs from the one that was signed.
    EXPECT_EQ(verify_minisign(
                  public_key_file(),
                  signature_file(package_, true, "timestamp:1 file:other.msi", "timestamp:1 file:setup.msi"),
                  package_)
                  .error(),
              "the signature's trusted comment does not match");

    // Made before the key changes below, so it keeps the old key's id and signature.
    const std::string signature = signature_file(package_);
    // Another key with the same id does not verify; another id is told apart at once.
    key_.replace_key();
    // The ids still match, so the check gets as far as the signature and fails there.
    EXPECT_EQ(verify_minisign(public_key_file(), signature, package_).error(),
              "the signature does not match the file");
    // Now the id differs as well, and that is reported instead of the bad signature.
    key_.change_key_id();
    EXPECT_EQ(verify_minisign(public_key_file(), signature, package_).error(),
              "the signature was made with another key");
}

TEST_F(MinisignTest, MalformedTextsAreRefusedWithoutVerifying) {
    const std::string key = public_key_file();
    const std::string signature = signature_file(package_);
    struct Case {
        std::string key;
        std::string signature;
    };
    // The first four rows break the key and the others break the signature. The cut one uses rfind
    // because the opening "untrusted comment" also contains "trusted comment"; the last match is
    // the real trusted comment line, so that line and the signature after it are lost.
    const std::vector<Case> cases = {
        {"", signature},
        {"not base64 at all!", signature},
        {"untrusted comment: only one line\n", signature},
        {base64(std::string("untrusted comment: x\nRWQ=\n")), signature},
        {key, ""},
        {key, "untrusted comment: x\nAAAA\n"},
        {key, signature.substr(0, signature.rfind("trusted comment"))},
        {key, base64(std::string("garbage"))},
    };
    for (const auto& entry : cases) {
        // Only the refusal is checked here, so the wording of these errors can change without
        // breaking the test.
        EXPECT_FALSE(verify_minisign(entry.key, entry.signature, package_).has_value()) << entry.key << "\n"
                                                                                        << entry.signature;
    }
}

// Files made by the minisign tool itself (Debian's minisign 0.11): the key, a pre-hashed
// signature and a legacy (-l) one over the same package, each with its trusted comment.
TEST(MinisignToolFiles, VerifyAsTheToolMadeThem) {
    // The folder is found through __FILE__, so the source path used at compile time must still be
    // reachable when the test runs.
    const auto folder = std::filesystem::path(__FILE__).parent_path() / "minisign_fixture";
    const auto read = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        // A file that cannot be opened gives an empty string, which is why the key and the package
        // are asserted to be non-empty below.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string key = read("quorvane.pub");
    const std::string package_text = read("package.bin");
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(package_text.empty());
    std::vector<std::uint8_t> package(package_text.begin(), package_text.end());

    struct Row {
        const char* file;
        bool prehashed;
        const char* comment;
    };
    for (const Row& row :
         {Row{"package.bin.minisig", true, "timestamp:1765843200 file:package.bin"},
          Row{"package.bin.legacy.minisig", false, "timestamp:1765843200 file:package.bin legacy"}}) {
        const std::string signature = read(row.file);
        // Parsing alone exposes the kind and the comment, so a misread field shows up here before
        // any verification.
        const auto parsed = read_minisign_signature(signature);
        ASSERT_TRUE(parsed.has_value()) << row.file << ": " << parsed.error();
        EXPECT_EQ(parsed->prehashed, row.prehashed) << row.file;
        EXPECT_EQ(parsed->trusted_comment, row.comment) << row.file;
        EXPECT_TRUE(verify_minisign(key, signature, package).has_value()) << row.file;
        EXPECT_TRUE(verify_minisign(base64(key), base64(signature), package).has_value()) << row.file;

        // A copy is changed, because the next row needs the original package.
        auto changed = package;
        changed.front() ^= 1;
        EXPECT_EQ(verify_minisign(key, signature, changed).error(), "the signature does not match the file")
            << row.file;
        // The trusted comment is covered: another one in its place fails.
        std::string edited = signature;
        // The 11 characters replaced are "timestamp:1", so just the first digit changes and the
        // rest of the line keeps its place.
        edited.replace(edited.find(row.comment), 11, "timestamp:2");
        EXPECT_EQ(verify_minisign(key, edited, package).error(),
                  "the signature's trusted comment does not match")
            << row.file;
    }
    // The key line alone, as a feed may carry it.
    const std::string key_line = key.substr(key.find('\n') + 1, 56);
    EXPECT_TRUE(verify_minisign(key_line, read("package.bin.minisig"), package).has_value());
    // A key made by the tests does not verify the tool's signature.
    testing::TestKey other;
    // The key id is random too, so this refusal may come from the id check before any signature is
    // looked at.
    EXPECT_FALSE(verify_minisign(other.public_key_file(), read("package.bin.minisig"), package).has_value());
}

}  // namespace
}  // namespace quorvane::desktop
