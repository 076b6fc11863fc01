/*
 * Pins down how a wanted file name becomes one that can be stored, and how it is offered in a
 * download header. The name tests call portable_file_name with a fallback name, a byte limit and
 * the known file types: the first checks which characters change, the second where a long name is
 * cut. The last test checks the header value, which carries the name twice, once in ASCII and once
 * percent-encoded.
 */
#include "desktop/window/editor/file_name.hpp"
#include "kit/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::desktop::editor {
namespace {

constexpr std::string_view extension = ".quorvane-profile";

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) text.append(piece);
    return text;
}

// A byte that is not valid UTF-8 costs one underscore, so \xc0\xaf gives two, while the valid
// two-byte control character \xc2\x85 gives one. Leading slashes and ".." parts vanish, but a
// separator between two names becomes "_".
TEST(PortableFileName, KeepsEveryScriptAndTheExtensionAndReplacesOnlyWhatANameCannotHold) {
    struct Case {
        std::string wanted;
        std::string expected;
        // Left empty, no file type is known, and that changes the result: ".quorvane-profile"
        // becomes "_quorvane-profile" instead of "export.quorvane-profile".
        std::vector<std::string> file_types = {};
    };
    using namespace std::string_literals;
    const std::vector<std::string> profile = {"quorvane-profile"};
    const Case cases[] = {
        {"Кухня.quorvane-profile", "Кухня.quorvane-profile"},
        {"台所 2.quorvane-profile", "台所 2.quorvane-profile", profile},
        {"🎛️ Studio.quorvane-profile", "🎛️ Studio.quorvane-profile"},
        {"my pic (1).png", "my pic (1).png"},
        {"a/b", "a_b"},
        {"a\\b.quorvane-profile", "a_b.quorvane-profile", profile},
        {"../../p.json", "p.json"},
        {"/etc/passwd", "etc_passwd"},
        {"..x", "_.x"},
        {".hidden", "_hidden"},
        {".hidden name", "_hidden name"},
        {"tab\there\r\n.txt", "tab_here__.txt"},
        {"nul\0in"s, "nul_in"},
        {"del\x7f and c1 \xc2\x85.txt", "del_ and c1 _.txt"},
        {"broken \xff\xc3 and overlong \xc0\xaf.txt", "broken __ and overlong __.txt"},
        {"", "export"},
        {".", "export"},
        {"..", "export"},
        {"/", "export"},
        // A profile with an empty name still saves as a profile.
        {".quorvane-profile", "export.quorvane-profile", profile},
        {".quorvane-profile", "_quorvane-profile"},
        {"Show.Quorvane-Profile", "Show.Quorvane-Profile", profile},
        {"Show.live set", "Show.live set", {"live set"}},
    };
    for (const auto& [wanted, expected, file_types] : cases) {
        EXPECT_EQ(portable_file_name(wanted, "export", file_name_limit, file_types), expected) << wanted;
    }
}

TEST(PortableFileName, ALongNameLosesTheEndOfItsStemBetweenWholeCharacters) {
    struct Case {
        std::string stem;
        std::size_t kept_bytes;
    };
    // The limit counts bytes, and the extension takes 17 of them. As no character may be split, a
    // stem of three-byte characters can lose up to two bytes more, which room - room % 3 works
    // out.
    const std::size_t room = file_name_limit - extension.size();
    const Case cases[] = {
        {repeated("a", 500), room},
        {repeated("ж", 500), room - room % 2},
        {repeated("台", 500), room - room % 3},
        {repeated("🎛", 500), room - room % 4},
    };
    for (const auto& [stem, kept_bytes] : cases) {
        // File types are passed without their dot, hence substr(1).
        const auto name = portable_file_name(stem + std::string(extension), "export", file_name_limit,
                                             {std::string(extension.substr(1))});
        EXPECT_LE(name.size(), file_name_limit);
        EXPECT_TRUE(name.ends_with(extension)) << name;
        EXPECT_TRUE(quorvane::utf8::is_valid(name)) << name;
        EXPECT_EQ(name.substr(0, name.size() - extension.size()), stem.substr(0, kept_bytes));
    }
    // A prefixed store keeps room for its prefix.
    EXPECT_EQ(portable_file_name(repeated("b", 300) + ".png", "upload", 100), repeated("b", 96) + ".png");
    // Without the dialog's file type, a short one after the last dot is kept as well.
    EXPECT_EQ(portable_file_name(repeated("c", 300) + ".quorvane-profile", "export"),
              repeated("c", file_name_limit - extension.size()) + std::string(extension));
    // What follows a last dot far into a long name is no file type.
    const auto dotted = portable_file_name("x." + repeated("y", 400), "export");
    // The cut falls at the end of the whole name: "x." takes 2 bytes and the letters get the rest.
    EXPECT_EQ(dotted, "x." + repeated("y", file_name_limit - 2));
}

TEST(AttachmentDisposition, OffersTheUtf8NameWithAnAsciiStandIn) {
    EXPECT_EQ(attachment_disposition("Кухня.quorvane-profile"),
              "attachment; filename=\"_____.quorvane-profile\"; "
              "filename*=UTF-8''%D0%9A%D1%83%D1%85%D0%BD%D1%8F.quorvane-profile");
    EXPECT_EQ(attachment_disposition("a \"b\"\\c.json"),
              "attachment; filename=\"a _b__c.json\"; filename*=UTF-8''a%20%22b%22%5Cc.json");
}

}  // namespace
}  // namespace quorvane::desktop::editor
