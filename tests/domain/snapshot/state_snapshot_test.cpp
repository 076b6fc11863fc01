/*
 * Checks the JSON text form of an item's state snapshot: how it is read from a nullable column,
 * how it is written, and what is logged when it cannot be read. read_state_snapshot returns
 * nothing for a null column and the default snapshot plus a warning for unreadable text, while
 * parse_state_snapshot returns the detailed error instead. read_written_snapshot is a quick path
 * that accepts only text shaped just like the writer's output, and its answers must match the full
 * parser's. Log checks rely on a CaptureSink that is created before the read it observes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/state_snapshot.hpp"
#include "domain/views.hpp"
#include "kit/log/log.hpp"

namespace quorvane::domain {
namespace {

constexpr std::string_view warn_message = "Unreadable item state snapshot, using the default";

// Passed with each column read and expected again as the item_id field of the warning.
constexpr std::int32_t item_id = 41;

// Wraps the text in an optional, so this helper covers only columns that are not null. The result
// then holds a snapshot even for garbage, namely the default one.
std::optional<StateSnapshot> read_snapshot(std::string_view text) {
    return read_state_snapshot(std::optional(text), item_id);
}

// Sets every field. The quote marks in uuid and the line break in the title need escapes when
// written, which makes the quick reader decline this snapshot; the test of that reader replaces
// exactly these two values.
StateSnapshot full_snapshot() {
    StateSnapshot snapshot;
    snapshot.id = -7;
    snapshot.uuid = "4d1e\"q\"";
    snapshot.title = TitleState{"Line 1\nLine 2", TextAlign::Bottom, "Inter", "#fff", 14};
    snapshot.icon = IconState{3, "icons/a b.png", 2, "#000", 150, "cover"};
    snapshot.color = ColorState{"#123456"};
    return snapshot;
}

TEST(StateSnapshotRead, NullColumnGivesNoSnapshot) {
    // A null column differs from the text "null", which is listed below as unreadable and gives
    // the default snapshot with a warning.
    EXPECT_EQ(read_state_snapshot(std::optional<std::string>(), item_id), std::nullopt);
    EXPECT_EQ(read_state_snapshot(std::optional<std::string_view>(), item_id), std::nullopt);
}

TEST(StateSnapshotRead, ObjectFormInAnyOrderSkippingUnknownMembers) {
    log::CaptureSink capture;
    // Skipped members are not checked for repeated keys: "other" holds x twice and passes, whereas
    // a repeated id is an error. A null uuid reads the same as a missing one.
    auto snapshot = read_snapshot(R"( { "color" : {"value":"red"}, "extra": [1, {"a": [null]}], "id": 1,
        "title": {"align": "Middle"}, "icon": {"version": 2, "path": "p.png", "other": {"x":1,"x":2}},
        "uuid": null } )");
    ASSERT_TRUE(snapshot);
    StateSnapshot expected;
    expected.id = 1;
    expected.title = TitleState{std::nullopt, TextAlign::Middle, std::nullopt, std::nullopt, std::nullopt};
    expected.icon = IconState{std::nullopt, "p.png", 2, std::nullopt, std::nullopt, std::nullopt};
    expected.color = ColorState{"red"};
    EXPECT_EQ(*snapshot, expected);
    EXPECT_TRUE(capture.events().empty());
}

TEST(StateSnapshotRead, ArrayFormListsFieldsByPosition) {
    auto snapshot =
        read_snapshot(R"([5, "u", ["T", {"Top": null}, null, "#fff", 12], [null, "i.png", 1, null, 90, "fit"],
        [null]])");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->id, 5);
    EXPECT_EQ(snapshot->uuid, "u");
    EXPECT_EQ(snapshot->title, (TitleState{"T", TextAlign::Top, std::nullopt, "#fff", 12}));
    EXPECT_EQ(snapshot->icon, (IconState{std::nullopt, "i.png", 1, std::nullopt, 90, "fit"}));
    // The one-element array [null] gives a color that is present but has no value. An absent color
    // would not compare equal to ColorState{}.
    EXPECT_EQ(snapshot->color, ColorState{});
}

TEST(StateSnapshotRead, EmptyObjectIsTheDefaultWithoutWarning) {
    log::CaptureSink capture;
    EXPECT_EQ(read_snapshot("{}"), StateSnapshot{});
    // The returned snapshot equals the one given for unreadable text, so only the silent log shows
    // that {} was really accepted.
    EXPECT_TRUE(capture.events().empty());
}

TEST(StateSnapshotRead, AnythingUnreadableGivesTheDefaultAndLogsAWarning) {
    // 200 nested arrays placed in an unknown member: skipping a value still has a depth limit,
    // although the shallow "extra" above passes.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<std::string> garbage = {
        "",
        "null",
        "xx",
        R"({"id": 7} x)",
        R"({"title": {"align": "middle"}})",
        R"({"title": {"align": "TOP"}})",
        R"({"title": {"align": {"Top": 1}}})",
        R"({"title": {"align": {"Top": null, "Bottom": null}}})",
        R"({"title": {"align": {}}})",
        R"({"icon": {"path": "p.png"}})",
        R"({"icon": {"path": null, "version": 2}})",
        R"({"icon": {"path": "p", "version": null}})",
        R"({"id": 1.5})",
        R"({"id": 1.0})",
        R"({"id": 1e2})",
        R"({"id": -0})",
        R"({"id": 2147483648})",
        R"({"id": -2147483649})",
        R"({"id": 18446744073709551616})",
        R"({"id": 1e400})",
        R"({"title": {"size": -1e400}})",
        R"({"id": "1"})",
        R"({"uuid": 5})",
        R"({"id": 1, "id": 2})",
        R"({"title": [null, null, null, null]})",
        R"({"color": [null, null]})",
        R"([1, null, null, null])",
        R"({"color": "red"})",
        "[1, null, null, null, null, null]",
        R"({"uuid": "\ud800"})",
        "{\"uuid\": \"\xff\"}",
        R"({"extra": )" + deep + "}",
        "{\"id\": 1,}",
        "7",
        "\"text\"",
    };
    for (const std::string& text : garbage) {
        // A new sink for each text, so a warning from an earlier row cannot satisfy the check for
        // this one.
        log::CaptureSink capture;
        EXPECT_EQ(read_snapshot(text), StateSnapshot{}) << text;
        EXPECT_TRUE(capture.contains(log::Level::Warn, "domain::state_snapshot", warn_message)) << text;
        EXPECT_FALSE(parse_state_snapshot(text)) << text;
    }
}

TEST(StateSnapshotRead, TheWarningNamesTheItemAndTheFaultButNoValueOfTheText) {
    const std::vector<std::pair<std::string, std::string_view>> rows = {
        {R"({"title": "SECRET"})", "invalid type: string, expected struct TitleState at line 1 column 18"},
        {R"({"id": "SECRET"})", "invalid type: string, expected i32 at line 1 column 15"},
        {R"({"id": 987654321987})", "invalid value: integer, expected i32 at line 1 column 19"},
        {R"({"uuid": true})", "invalid type: boolean, expected a string at line 1 column 13"},
        {R"({"uuid": {"a": "SECRET"}})", "invalid type: map, expected a string at line 1 column 24"},
        {R"({"title": {"align": "SECRET, expected `"}})",
         "unknown variant, expected one of `Top`, `Middle`, `Bottom` at line 1 column 40"},
        {R"({"title": {"align": {"SECRET": null}}})",
         "unknown variant, expected one of `Top`, `Middle`, `Bottom` at line 1 column 36"},
        {R"({"icon": ["SECRET", "p", 1, null, null, null]})",
         "invalid type: string, expected i32 at line 1 column 18"},
        {R"({"id": "SECRET\", expected "})", "invalid type: string, expected i32 at line 1 column 28"},
        {R"({"uuid": "SECRET" x})", "expected `,` or `}` at line 1 column 19"},
        {R"({"id": "SECRET at line 1 column 1"})", "invalid type: string, expected i32 at line 1 column 34"},
        {R"({"icon": {"path": "SECRET"}})", "missing field `version` at line 1 column 27"},
    };
    for (const auto& [text, logged] : rows) {
        log::CaptureSink capture;
        EXPECT_EQ(read_snapshot(text), StateSnapshot{}) << text;
        EXPECT_TRUE(capture.contains(log::Level::Warn, "domain::state_snapshot", warn_message,
                                     {{"item_id", item_id}, {"error", logged}, {"length", text.size()}}))
            << text << "\n"
            << (capture.events().empty() ? "" : *capture.events()[0].field("error"));
        // Looks through every field of every captured event, not just error, since the value could
        // slip out through another one.
        for (const auto& event : capture.events()) {
            for (const auto& field : event.fields) EXPECT_EQ(field.value.find("SECRET"), std::string::npos);
        }
    }
}

TEST(StateSnapshotRead, IntegerBoundsAreInclusive) {
    // The values one step outside, -2147483649 and 2147483648, are in the garbage list above. If a
    // bound were refused, the default snapshot with its empty id would come back and the
    // comparison would fail.
    EXPECT_EQ(read_snapshot(R"({"id": -2147483648})")->id, -2147483647 - 1);
    EXPECT_EQ(read_snapshot(R"({"id": 2147483647})")->id, 2147483647);
}

TEST(StateSnapshotRead, FailureTextsNameTheFault) {
    // Here the found value stays in the message, unlike in the log. The column points at the last
    // character of the offending part: in {"id":1,"id":2} the second key ends at column 12, and
    // for a missing field it is the closing brace of the inner object. Lines count from 1, and the
    // column restarts after a line break.
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {R"({"id": 7} x)", "trailing characters at line 1 column 11"},
        {R"({"icon":{"path":"p"}})", "missing field `version` at line 1 column 20"},
        {R"({"title":{"align":"middle"}})",
         "unknown variant `middle`, expected one of `Top`, `Middle`, `Bottom` at line 1 column 26"},
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {"{\n\"id\": 1.5}", "invalid type: floating point `1.5`, expected i32 at line 2 column 9"},
        {R"({"color":[null,null]})",
         "invalid length 2, expected struct ColorState with 1 elements at line 1 column 20"},
        // A found value that itself reads like a position does not stand in for one.
        {R"({"id":"x at line 9 column 9"})",
         "invalid type: string \"x at line 9 column 9\", expected i32 at line 1 column 28"},
    };
    for (const auto& [text, message] : rows) EXPECT_EQ(parse_state_snapshot(text).error(), message) << text;
}

TEST(StateSnapshotWrite, NoSnapshotIsNoText) {
    // Writing no snapshot yields an empty optional, not the text "null", so it reads back as a
    // null column.
    EXPECT_EQ(write_state_snapshot(std::nullopt).value(), std::nullopt);
}

TEST(StateSnapshotWrite, CompactGoldenTexts) {
    StateSnapshot uuid_only;
    uuid_only.uuid = "abc";
    EXPECT_EQ(write_state_snapshot(uuid_only).value(),
              R"({"id":null,"uuid":"abc","title":null,"icon":null,"color":null})");

    // A title that is present with nothing set is written as an object full of nulls, distinct
    // from an absent title, which is written as null.
    StateSnapshot empty_title;
    empty_title.title = TitleState{};
    EXPECT_EQ(
        to_json(empty_title),
        R"({"id":null,"uuid":null,"title":{"value":null,"align":null,"font":null,"color":null,"size":null},)"
        R"("icon":null,"color":null})");

    EXPECT_EQ(
        to_json(full_snapshot()),
        R"({"id":-7,"uuid":"4d1e\"q\"","title":{"value":"Line 1\nLine 2","align":"Bottom","font":"Inter",)"
        R"("color":"#fff","size":14},"icon":{"id":3,"path":"icons/a b.png","version":2,"color":"#000",)"
        R"("scale":150,"mode":"cover"},"color":{"value":"#123456"}})");
}

TEST(StateSnapshotWrite, WrittenTextReadsBackEqual) {
    // Holds what is hardest to carry through text: control characters that need escapes, a
    // non-ASCII letter, an empty path and the lowest version. Since it differs from the default
    // snapshot, a failed read could not pass as a match.
    StateSnapshot control;
    control.uuid = std::string("\x01\x1f\t") + "é";
    control.icon = IconState{std::nullopt, "", -2147483647 - 1, std::nullopt, std::nullopt, std::nullopt};
    for (const StateSnapshot& snapshot : {StateSnapshot{}, full_snapshot(), control}) {
        const std::string text = to_json(snapshot);
        EXPECT_EQ(read_snapshot(text), snapshot) << text;
    }
}

TEST(StateSnapshot, FromStateDropsTheName) {
    // The third value, "Pressed", is the name and has no counterpart in the snapshot; the other
    // members carry over, including the absent icon.
    view::State state{
        9, "s-9", "Pressed", TitleState{"On", TextAlign::Top, {}, {}, {}}, std::nullopt, ColorState{"#f00"}};
    const StateSnapshot snapshot = StateSnapshot::from_state(state);
    EXPECT_EQ(snapshot.id, 9);
    EXPECT_EQ(snapshot.uuid, "s-9");
    EXPECT_EQ(snapshot.title, state.title);
    EXPECT_EQ(snapshot.icon, std::nullopt);
    EXPECT_EQ(snapshot.color, state.color);
}

// The one-pass reader takes only the written form without escapes; every other text is left to
// the full reader, and whatever it takes the full reader reads the same.
TEST(StateSnapshotRead, TheOnePassReaderTakesOnlyTheWrittenFormAndAgreesWithTheFullOne) {
    // Starts from the full snapshot and removes the two values that need escapes. The é stays,
    // because non-ASCII text is written as it is and does not stop the quick reader.
    StateSnapshot plain = full_snapshot();
    plain.uuid = "4d1e-é";
    plain.title->value = "Line 1 Line 2";
    const std::string written = to_json(plain);
    // Puts integers at both 32-bit ends, along with 0 and -1, through the quick reader's own
    // number handling.
    StateSnapshot bounds;
    bounds.id = -2147483647 - 1;
    bounds.icon = IconState{0, "", 2147483647, std::nullopt, -1, std::nullopt};
    bounds.title = TitleState{std::nullopt, TextAlign::Middle, std::nullopt, std::nullopt, 0};
    struct Case {
        std::string text;
        bool one_pass;
    };
    // A false row is not always bad JSON: a space after a colon, id after uuid or a missing color
    // only departs from the written layout, and the full reader takes it. Others, such as
    // 2147483648 or align "top", fail in both. The bytes "\xff" and "\t" stand in separate
    // literals because raw strings do not process escapes.
    const std::vector<Case> cases = {
        {written, true},
        {to_json(StateSnapshot{}), true},
        {to_json(bounds), true},
        {to_json(full_snapshot()), false},  // escapes
        {R"({"id":-0,"uuid":null,"title":null,"icon":null,"color":null})", false},
        {R"({"id":01,"uuid":null,"title":null,"icon":null,"color":null})", false},
        {R"({"id":2147483648,"uuid":null,"title":null,"icon":null,"color":null})", false},
        {R"({"id":1.0,"uuid":null,"title":null,"icon":null,"color":null})", false},
        {R"({"id": 1,"uuid":null,"title":null,"icon":null,"color":null})", false},
        {R"({"id":1,"uuid":null,"title":null,"icon":null,"color":null} )", false},
        {R"({"uuid":null,"id":1,"title":null,"icon":null,"color":null})", false},
        {R"({"id":1,"uuid":null,"title":null,"icon":null})", false},
        {R"({"id":null,"uuid":null,"title":{"value":null,"align":"top","font":null,"color":null,"size":null},)"
         R"("icon":null,"color":null})",
         false},
        {R"({"id":null,"uuid":"a)"
         "\xff"
         R"(","title":null,"icon":null,"color":null})",
         false},
        {R"({"id":null,"uuid":"a)"
         "\t"
         R"(","title":null,"icon":null,"color":null})",
         false},
        {R"({"id":null,"uuid":"a,"title":null,"icon":null,"color":null})", false},
        {written.substr(0, written.size() - 1), false},
        {R"({"id":null,"uuid":null,"title":null,"icon":{"id":null,"path":null,"version":1,"color":null,)"
         R"("scale":null,"mode":null},"color":null})",
         false},
    };
    for (const auto& c : cases) {
        const auto quick = read_written_snapshot(c.text);
        EXPECT_EQ(quick.has_value(), c.one_pass) << c.text;
        const auto full = parse_state_snapshot(c.text);
        // Agreement is checked in one direction: what the quick reader takes, the full reader must
        // take with an equal result. A refusal by the quick reader says nothing about the text.
        if (quick) {
            ASSERT_TRUE(full.has_value()) << c.text;
            EXPECT_EQ(*quick, *full) << c.text;
        }
        // The column reader gives the full reader's answer either way.
        EXPECT_EQ(read_snapshot(c.text), full ? *full : StateSnapshot{}) << c.text;
    }
    // Compares with the original struct, as the loop alone would miss a mistake that both readers
    // share.
    EXPECT_EQ(read_written_snapshot(written), plain);
}

}  // namespace
}  // namespace quorvane::domain
