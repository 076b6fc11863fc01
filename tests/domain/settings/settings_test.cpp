/*
 * Checks how settings, persistent state and development links are turned from JSON values into
 * structs and back. Each stored type has a strict reader that returns either a result or an exact
 * error text, and a lenient read_stored_ counterpart that takes a pointer and answers any failure,
 * or a null pointer, with a default or an empty list. SettingsDto is a second form of the same
 * settings, with camel-case keys and stricter rules, and converts to and from Settings. The tests
 * feed JSON text through one shared parse helper and compare results, messages and written text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/settings.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::domain {
namespace {

// Duplicate keys are kept so that they reach the readers under test, which must report them as
// "duplicate field"; a parser that dropped or refused them would hide that rule. Bad JSON in a
// test row is recorded as a failure and a default value is returned, because gtest's ASSERT macros
// work only in functions that return void.
json::Value parse(const std::string& text) {
    auto value = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

// The fallback that the lenient reader must return: tray false, port 8723 and AllowAll, as the
// write test below spells out.
const Settings defaults{};

TEST(StoredSettings, ReadsEveryStoredForm) {
    struct Row {
        std::string stored;
        Settings expected;
    };
    // Three outer forms are read: an object, an array by position, and a string that itself holds
    // JSON text of either. Only tray is required; a missing port becomes 8723 and a missing policy
    // AllowAll, so [false,1] gives port 1 with AllowAll. The policy may be a plain name or a map
    // with that name as its single key and null as value. Unknown members such as "other" are
    // skipped.
    const std::vector<Row> rows = {
        {R"({"tray":true})", {true, 8723, ConnectionPolicy::AllowAll}},
        {R"({"tray":false,"port":65535})", {false, 65535, ConnectionPolicy::AllowAll}},
        {R"({"tray":false,"port":0,"connection_policy":"BlockAll"})", {false, 0, ConnectionPolicy::BlockAll}},
        {R"({"connection_policy":{"AskFirst":null},"tray":true,"other":[1]})",
         {true, 8723, ConnectionPolicy::AskFirst}},
        {R"("{\"tray\":true,\"port\":8800}")", {true, 8800, ConnectionPolicy::AllowAll}},
        {R"(" [true, 9001, \"AskFirst\"] ")", {true, 9001, ConnectionPolicy::AskFirst}},
        {"[true]", {true, 8723, ConnectionPolicy::AllowAll}},
        {"[false,1]", {false, 1, ConnectionPolicy::AllowAll}},
        {R"([true,2,"BlockAll"])", {true, 2, ConnectionPolicy::BlockAll}},
    };
    for (const Row& row : rows) {
        auto settings = read_settings(parse(row.stored));
        // The streamed message is evaluated only when the assertion fails, so error() is called
        // only when there is an error to show.
        ASSERT_TRUE(settings.has_value()) << row.stored << " -> " << settings.error();
        EXPECT_EQ(*settings, row.expected) << row.stored;
        // Held in a variable because the lenient reader takes a pointer, and the address of a
        // temporary cannot be taken.
        const json::Value stored = parse(row.stored);
        EXPECT_EQ(read_stored_settings(&stored), row.expected) << row.stored;
    }
}

TEST(StoredSettings, GivesTheDefaultsForAValueThatDoesNotRead) {
    struct Row {
        std::string stored;
        std::string error;
    };
    // Ports must be integers from 0 to 65535, so 65536, -1, 8723.0 and "8723" all fail. A string
    // is unwrapped once only: the row whose text is itself a quoted "{}" ends as a string and is
    // refused. In the row with trailing text, the inner {"tray":false} fills columns 1 to 14, a
    // space follows, and the stray x is at column 16.
    const std::vector<Row> rows = {
        {R"({"port":9000,"connection_policy":"BlockAll"})", "missing field `tray`"},
        {R"({"tray":true,"port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"tray":true,"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"tray":true,"port":8723.0})", "invalid type: floating point `8723.0`, expected u16"},
        {R"({"tray":true,"port":"8723"})", R"(invalid type: string "8723", expected u16)"},
        {R"({"tray":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"tray":true,"connection_policy":"allowAll"})",
         "unknown variant `allowAll`, expected one of `AllowAll`, `AskFirst`, `BlockAll`"},
        {R"({"tray":true,"connection_policy":{}})", "invalid value: map, expected map with a single key"},
        {R"({"tray":true,"connection_policy":{"AskFirst":null,"BlockAll":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"tray":true,"connection_policy":{"AskFirst":{}}})", "invalid type: map, expected unit"},
        {R"({"tray":true,"connection_policy":0})", "invalid type: integer `0`, expected string or map"},
        {R"({"tray":true,"tray":false})", "duplicate field `tray`"},
        {"[]", "invalid length 0, expected struct Settings with 3 elements"},
        {R"([true,1,"AllowAll",4])", "invalid length 4, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Settings"},
        {R"("{\"tray\":false} x")", "trailing characters at line 1 column 16"},
        {R"("\"{}\"")", R"(invalid type: string "{}", expected struct Settings)"},
    };
    for (const Row& row : rows) {
        const json::Value stored = parse(row.stored);
        auto settings = read_settings(stored);
        ASSERT_FALSE(settings.has_value()) << row.stored;
        EXPECT_EQ(settings.error(), row.error) << row.stored;
        // One bad member discards the whole value: the first row carries port 9000 and BlockAll,
        // yet both give way to the defaults.
        EXPECT_EQ(read_stored_settings(&stored), defaults) << row.stored;
    }
    EXPECT_EQ(read_stored_settings(nullptr), defaults);
}

TEST(StoredSettings, WritesAllThreeMembersAndReadsThemBack) {
    const Settings settings{true, 9000, ConnectionPolicy::AskFirst};
    const json::Value stored = to_stored_value(settings);
    // Member order and the snake-case key connection_policy are part of the stored format, so the
    // text is compared exactly.
    EXPECT_EQ(json::write(stored), R"({"tray":true,"port":9000,"connection_policy":"AskFirst"})");
    EXPECT_EQ(read_stored_settings(&stored), settings);
    EXPECT_EQ(json::write(to_stored_value(defaults)),
              R"({"tray":false,"port":8723,"connection_policy":"AllowAll"})");
}

TEST(SettingsDto, ReadsTheEditorsFormWithEveryMemberRequired) {
    auto object = read_settings_dto(parse(R"({"connectionPolicy":"BlockAll","port":80,"tray":true,"x":1})"));
    ASSERT_TRUE(object.has_value());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(object->to_settings(), (Settings{true, 80, ConnectionPolicy::BlockAll}));
    auto array = read_settings_dto(parse(R"([false,81,{"AskFirst":null}])"));
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->to_settings(), (Settings{false, 81, ConnectionPolicy::AskFirst}));

    // Unlike the stored form, port and policy have no fallback here. The stored spelling
    // connection_policy counts as an unknown member and is skipped, so its row fails with
    // connectionPolicy missing.
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {R"({"tray":true,"port":80})", "missing field `connectionPolicy`"},
        {R"({"tray":true,"port":80,"connection_policy":"AllowAll"})", "missing field `connectionPolicy`"},
        {R"({"port":80,"connectionPolicy":"AllowAll"})", "missing field `tray`"},
        {R"({"tray":true,"connectionPolicy":"AllowAll"})", "missing field `port`"},
        {R"({"tray":true,"port":70000,"connectionPolicy":"AllowAll"})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"tray":true,"port":80,"connectionPolicy":"Ask"})",
         "unknown variant `Ask`, expected one of `AllowAll`, `AskFirst`, `BlockAll`"},
        // Values by ascending key: a bad value before a later missing key, and of two bad values
        // the one whose key sorts first.
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"connectionPolicy":"allowall","port":80})",
         "unknown variant `allowall`, expected one of `AllowAll`, `AskFirst`, `BlockAll`"},
        {R"({"tray":1,"port":"80","connectionPolicy":"AllowAll"})", R"(invalid type: string "80", expected u16)"},
        {R"({"tray":1,"connectionPolicy":null})", "invalid type: null, expected string or map"},
        {R"({"connectionPolicy":{}})", "invalid value: map, expected map with a single key"},
        {R"({"tray":null,"port":1,"connectionPolicy":"AllowAll"})", "invalid type: null, expected a boolean"},
        {R"([true,80])", "invalid length 2, expected struct SettingsDto with 3 elements"},
        {R"([])", "invalid length 0, expected struct SettingsDto with 3 elements"},
        // An array is read in order up to its end; too many elements fail after every value is read.
        {R"([1])", "invalid type: integer `1`, expected a boolean"},
        {R"([true,80,"AllowAll",1])", "invalid length 4, expected fewer elements in array"},
        {R"([true,80,"Ask",1])", "unknown variant `Ask`, expected one of `AllowAll`, `AskFirst`, `BlockAll`"},
        {R"("tray")", R"(invalid type: string "tray", expected struct SettingsDto)"},
    };
    for (const auto& [text, error] : rejected) {
        auto dto = read_settings_dto(parse(text));
        ASSERT_FALSE(dto.has_value()) << text;
        EXPECT_EQ(dto.error(), error) << text;
    }
}

TEST(SettingsDto, WritesTheEditorsFormCompactly) {
    EXPECT_EQ(to_json(SettingsDto::from_settings(defaults)),
              R"({"tray":false,"port":8723,"connectionPolicy":"AllowAll"})");
    // 65535 is the highest port that the readers accept, so this text can be read again.
    EXPECT_EQ(to_json(SettingsDto{true, 65535, ConnectionPolicy::BlockAll}),
              R"({"tray":true,"port":65535,"connectionPolicy":"BlockAll"})");
}

TEST(ConnectionPolicy, IsLookedUpByItsExactName) {
    EXPECT_EQ(connection_policy_from_name("AskFirst"), ConnectionPolicy::AskFirst);
    // The lookup is case-sensitive, and its message is the same one that the JSON readers give for
    // an unknown policy name.
    EXPECT_EQ(connection_policy_from_name("askfirst").error(),
              "unknown variant `askfirst`, expected one of `AllowAll`, `AskFirst`, `BlockAll`");
    EXPECT_EQ(connection_policy_name(ConnectionPolicy::BlockAll), "BlockAll");
}

TEST(PersistentState, ReadsAndWritesTheStoredForm) {
    // In object form each id may be absent and then reads as empty. On writing, an empty id
    // becomes an explicit null, so the text has all three keys whatever was read.
    const json::Value partial = parse(R"({"client_id":3})");
    const PersistentState state = read_stored_persistent_state(&partial);
    EXPECT_EQ(state, (PersistentState{3, std::nullopt, std::nullopt}));
    EXPECT_EQ(json::write(to_stored_value(state)), R"({"client_id":3,"profile_id":null,"board_id":null})");
    EXPECT_EQ(to_json(PersistentState{std::nullopt, -2147483648, 2147483647}),
              R"({"client_id":null,"profile_id":-2147483648,"board_id":2147483647})");
    // The array form is stricter than the object form: an empty id needs a null in its place, and
    // [1,2] is rejected below for its length.
    const json::Value array = parse("[null,1,2]");
    EXPECT_EQ(read_stored_persistent_state(&array), (PersistentState{std::nullopt, 1, 2}));

    // 2147483648 is one above the largest 32-bit signed value, and 1.0 is refused although it is
    // whole, because only integer notation counts.
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {R"({"client_id":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"client_id":1.0})", "invalid type: floating point `1.0`, expected i32"},
        {R"({"board_id":1,"board_id":2})", "duplicate field `board_id`"},
        {"[1,2]", "invalid length 2, expected struct PersistentState with 3 elements"},
        {"5", "invalid type: integer `5`, expected struct PersistentState"},
    };
    for (const auto& [text, error] : rejected) {
        const json::Value stored = parse(text);
        auto read = read_persistent_state(stored);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error(), error);
        EXPECT_EQ(read_stored_persistent_state(&stored), PersistentState{});
    }
    EXPECT_EQ(read_stored_persistent_state(nullptr), PersistentState{});
}

TEST(DevelopmentLinks, ReadAsAWholeListOrNotAtAll) {
    // Elements may mix the two forms, an object with an unknown member and an array by position,
    // and still give equal kinds of link.
    const json::Value good = parse(
        R"([{"packageId":"a","sourcePath":"/src/a","builtPath":"/out/a","x":1},["b","/src/b","/out/b"]])");
    const std::vector<DevelopmentLink> links = read_stored_development_links(&good);
    // The size is asserted first because the next checks index into the vector.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], (DevelopmentLink{"a", "/src/a", "/out/a"}));
    EXPECT_EQ(links[1], (DevelopmentLink{"b", "/src/b", "/out/b"}));
    EXPECT_EQ(json::write(to_stored_value(links)),
              R"([{"packageId":"a","sourcePath":"/src/a","builtPath":"/out/a"},)"
              R"({"packageId":"b","sourcePath":"/src/b","builtPath":"/out/b"}])");

    // Only the middle of three links is incomplete, lacking builtPath, yet the two good ones are
    // dropped too. A caller therefore gets the full list or an empty one, not a partial one.
    const json::Value one_bad =
        parse(R"([{"packageId":"a","sourcePath":"s","builtPath":"b"},{"packageId":"c","sourcePath":"s"},)"
              R"({"packageId":"d","sourcePath":"s","builtPath":"b"}])");
    EXPECT_TRUE(read_stored_development_links(&one_bad).empty());
    const json::Value not_array = parse(R"({"packageId":"a","sourcePath":"s","builtPath":"b"})");
    EXPECT_TRUE(read_stored_development_links(&not_array).empty());
    EXPECT_TRUE(read_stored_development_links(nullptr).empty());
    // The reader for a single link still gives the reason, which the list reader above reduces to
    // an empty result.
    EXPECT_EQ(read_development_link(parse(R"({"packageId":"c","sourcePath":"s"})")).error(),
              "missing field `builtPath`");
    EXPECT_EQ(
        read_development_link(parse(R"({"packageId":"c","packageId":"c","sourcePath":"s","builtPath":"b"})"))
            .error(),
        "duplicate field `packageId`");
}

}  // namespace
}  // namespace quorvane::domain
