/*
 * Pins what counts as a version text and how two texts are ordered. parse_version yields three
 * numbers and an optional pre-release, drops the build part, and gives nullopt for text it
 * refuses; is_valid_version must agree with it on each row. compare_versions takes raw texts, so
 * its order also covers ones that do not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/version.hpp"

namespace quorvane::domain {
namespace {

TEST(ParseVersion, AcceptsTheVersionForms) {
    struct Row {
        std::string_view text;
        ParsedVersion expected;
    };
    // An empty pre-release after a trailing hyphen is not the same as none. The rows fit a cut at
    // the first hyphen: 1.2.3-x-y+z-w leaves x-y+z-w, and dropping everything from the plus gives
    // x-y.
    const std::vector<Row> rows = {
        {"1.2.3", {1, 2, 3, std::nullopt}},
        {"01.2.3", {1, 2, 3, std::nullopt}},
        {"1.2.03", {1, 2, 3, std::nullopt}},
        {"0.0.0", {0, 0, 0, std::nullopt}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1"}},
        {"1.2.3-alpha+build", {1, 2, 3, "alpha"}},
        {"1.2.3-", {1, 2, 3, ""}},
        {"1.2.3-+b", {1, 2, 3, ""}},
        {"1.2.3-x-y+z-w", {1, 2, 3, "x-y"}},
        {"1.2.3+build", {1, 2, 3, std::nullopt}},
        {"+1.2.3-x", {1, 2, 3, "x"}},
        {"1.+2.3-x", {1, 2, 3, "x"}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, std::nullopt}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_version(row.text), row.expected) << row.text;
        EXPECT_TRUE(is_valid_version(row.text)) << row.text;
    }
}

TEST(ParseVersion, RejectsEverythingElse) {
    // One above the largest unsigned 64-bit number is refused, not wrapped. In 1.2.3+build-x the
    // first hyphen lies inside the build, which leaves 3+build where a number is needed.
    for (std::string_view text : {"", "1.2", "1.2.3.4", "1..3", "1.2.x", "v1.2.3", " 1.2.3", "1.2.3 ",
                                  "1.-2.3", "+1.2.3", "1.2.3+build-x", "18446744073709551616.0.0", "1.2.++3",
                                  "1.2.+", "1.2.-3", "1.2.3\n", "1.2.3.", "-1.2.3", "1.2.3\xff"}) {
        EXPECT_EQ(parse_version(text), std::nullopt) << text;
        EXPECT_FALSE(is_valid_version(text)) << text;
    }
}

TEST(CompareVersions, PrecedenceOfVersions) {
    // Numeric identifiers compare by value, so alpha.2 precedes alpha.10, and they rank below
    // words. A text that does not parse ranks below one that does: abc precedes 1.0.0 although its
    // first byte is larger. Two such texts compare as unsigned bytes, hence a before 0xff.
    const std::vector<std::pair<std::string_view, std::string_view>> less = {
        {"1.2.3", "1.2.4"},
        {"1.9.0", "1.10.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-beta"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.2", "1.0.0-alpha.10"},
        {"1.0.0-1", "1.0.0-alpha"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-99999999999999999999", "1.0.0-1"},
        {"1.0.0-rc.1", "1.0.0+zzz"},
        {"0.9.9", "18446744073709551615.0.0"},
        {"abc", "1.0.0"},
        {"abc", "abd"},
        {"ab", "abc"},
        {"abc", "b"},
        {"", "a"},
        {"a", "\xff"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less) << a << " < " << b;
        EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater) << b << " > " << a;
    }
}

TEST(CompareVersions, EqualVersions) {
    // Equal means same precedence, not same text: the build part is ignored, leading zeros do not
    // count, and an empty identifier weighs the same as 0, so a..b equals a.0.b.
    const std::vector<std::pair<std::string_view, std::string_view>> equal = {
        {"1.0.0+a", "1.0.0+b"}, {"1.0.0-02", "1.0.0-2"}, {"1.0.0-", "1.0.0-0"}, {"1.0.0-a..b", "1.0.0-a.0.b"},
        {"1.2.3", "1.2.3"},     {"01.2.3", "1.2.3"},     {"abc", "abc"},
    };
    for (const auto& [a, b] : equal) {
        EXPECT_EQ(compare_versions(a, b), std::strong_ordering::equal) << a << " == " << b;
        EXPECT_EQ(compare_versions(b, a), std::strong_ordering::equal) << b << " == " << a;
    }
}

}  // namespace
}  // namespace quorvane::domain
