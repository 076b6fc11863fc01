/*
 * Feeds header values to the plugin and editor parsers, which look for a token and a version among
 * comma-separated entries, and to the check of whether a route's own subprotocol was offered. The
 * parsers accept either order, blanks and loose number spellings, while the offer check wants the
 * exact name. An entry ending in v01 therefore parses as version 1 but does not count as an offer
 * of v1. The tables run as parameterized suites, one named test per row.
 */
#include "server/http/subprotocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::server {
namespace {

// 64 hex digits is the length the parser takes. The two lower-case tokens differ, so a result
// shows which one was picked.
const std::string token(64, 'a');
const std::string other_token(64, 'b');
const std::string upper_token = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// A header of nullopt means none was sent, while "" is a header sent empty. The name becomes part
// of the test's name, so it has to be unique and use letters, digits and underscores.
struct ParseCase {
    const char* name;
    // Owns its text: the rows are joined from temporary strings, and a view would dangle.
    std::optional<std::string> header;
    std::optional<SubprotocolCredentials> expected;
};

class PluginCredentials : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PluginCredentials, ReadsTheTokenAndVersionEntries) {
    const auto& row = GetParam();
    // The view points into the row, which outlives the test body. A missing header stays nullopt
    // here and does not turn into an empty text.
    const std::optional<std::string_view> header =
        row.header ? std::optional<std::string_view>(*row.header) : std::nullopt;
    EXPECT_EQ(parse_plugin_subprotocol(header), row.expected);
}

// The first entry with the prefix decides: after the malformed vx the valid v1 is not used.
// Version 2 parses well, since judging it is left to the caller. The limit is 32 bits: 4294967295
// passes and 4294967296 does not. In token_not_hex the length is right, 63 + 1, and the last digit
// alone is wrong. A non-ASCII or control byte voids the whole header, even in an entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginCredentials,
    ::testing::Values(
        ParseCase{"version_then_token", "quorvane-plugin-v1, " + token, SubprotocolCredentials{token, 1}},
        ParseCase{"token_then_version", token + ",quorvane-plugin-v1", SubprotocolCredentials{token, 1}},
        ParseCase{"blanks_and_empty_entries", "\t ,quorvane-plugin-v1 \t,, " + token + " ,",
                  SubprotocolCredentials{token, 1}},
        ParseCase{"first_of_two_tokens", token + "," + other_token + ",quorvane-plugin-v1",
                  SubprotocolCredentials{token, 1}},
        ParseCase{"upper_case_token_as_presented", upper_token + ",quorvane-plugin-v1",
                  SubprotocolCredentials{upper_token, 1}},
        ParseCase{"leading_zeros", token + ",quorvane-plugin-v01", SubprotocolCredentials{token, 1}},
        ParseCase{"plus_sign", token + ",quorvane-plugin-v+1", SubprotocolCredentials{token, 1}},
        ParseCase{"other_version", token + ",quorvane-plugin-v2", SubprotocolCredentials{token, 2}},
        ParseCase{"largest_version", token + ",quorvane-plugin-v4294967295", SubprotocolCredentials{token, 4294967295u}},
        ParseCase{"no_header", std::nullopt, std::nullopt},
        ParseCase{"empty_header", "", std::nullopt},
        ParseCase{"token_only", token, std::nullopt},
        ParseCase{"version_only", "quorvane-plugin-v1", std::nullopt},
        ParseCase{"token_63", std::string(63, 'a') + ",quorvane-plugin-v1", std::nullopt},
        ParseCase{"token_65", std::string(65, 'a') + ",quorvane-plugin-v1", std::nullopt},
        ParseCase{"token_not_hex", std::string(63, 'a') + "g,quorvane-plugin-v1", std::nullopt},
        ParseCase{"prefix_alone", token + ",quorvane-plugin-v", std::nullopt},
        ParseCase{"negative", token + ",quorvane-plugin-v-1", std::nullopt},
        ParseCase{"trailing_letter", token + ",quorvane-plugin-v1a", std::nullopt},
        ParseCase{"bare_plus", token + ",quorvane-plugin-v+", std::nullopt},
        ParseCase{"too_large", token + ",quorvane-plugin-v4294967296", std::nullopt},
        ParseCase{"invalid_before_valid", token + ",quorvane-plugin-vx,quorvane-plugin-v1", std::nullopt},
        ParseCase{"editor_prefix_on_plugin_route", token + ",quorvane-editor-v1", std::nullopt},
        ParseCase{"prefix_case_differs", token + ",Quorvane-plugin-v1", std::nullopt},
        ParseCase{"non_ascii_byte", token + ",quorvane-plugin-v1,\xC3\xA9", std::nullopt},
        ParseCase{"control_byte", token + ",quorvane-plugin-v1\x01", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorCredentials, UseTheEditorPrefixOnly) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(parse_editor_subprotocol("quorvane-editor-v1," + token), (SubprotocolCredentials{token, 1}));
    // Token and version are valid, so the plugin prefix alone causes the refusal.
    EXPECT_EQ(parse_editor_subprotocol("quorvane-plugin-v1," + token), std::nullopt);
}

struct SelectionCase {
    const char* name;
    std::optional<std::string> header;
    // Whether the route's subprotocol may be named in the answer.
    bool names_it;
};

class SubprotocolSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SubprotocolSelection, NamesTheRouteSubprotocolOnlyWhenListedExactly) {
    const auto& row = GetParam();
    const std::optional<std::string_view> header =
        row.header ? std::optional<std::string_view>(*row.header) : std::nullopt;
    EXPECT_EQ(offers_subprotocol(header, plugin_subprotocol()), row.names_it);
}

// No token is needed for an offer, as listed_with_blanks shows, and blanks around the entry are
// dropped. The number is compared as text, so v01 and v+1 fail although they parse as 1. A
// non-ASCII byte spoils even an exact entry.
INSTANTIATE_TEST_SUITE_P(Table, SubprotocolSelection,
                         ::testing::Values(SelectionCase{"listed", token + ", quorvane-plugin-v1", true},
                                           SelectionCase{"listed_with_blanks", " quorvane-plugin-v1\t", true},
                                           SelectionCase{"leading_zero", token + ",quorvane-plugin-v01", false},
                                           SelectionCase{"plus_sign", token + ",quorvane-plugin-v+1", false},
                                           SelectionCase{"other_version", token + ",quorvane-plugin-v2", false},
                                           SelectionCase{"no_header", std::nullopt, false},
                                           SelectionCase{"non_ascii", "quorvane-plugin-v1,\xFF", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Subprotocols, AreThePrefixAndTheSupportedVersion) {
    // Peers send these names literally, so changing one cuts off those that use the old text.
    EXPECT_EQ(editor_subprotocol(), "quorvane-editor-v1");
    EXPECT_EQ(plugin_subprotocol(), "quorvane-plugin-v1");
}

}  // namespace
}  // namespace quorvane::server
