#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/json/reader.hpp"
#include "plugin/manifest.hpp"

namespace quorvane::plugin {
namespace {

// The required fields, with `actions` empty; `extra` is spliced in before the closing brace.
std::string manifest_with(const std::string& extra) {
    return R"({"name":"p","title":"T","version":"1","description":"D","actions":[])" + extra + "}";
}

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

RawManifest read_ok(const std::string& text) {
    auto manifest = parse_manifest(text);
    EXPECT_TRUE(manifest.has_value()) << text << " -> " << (manifest ? "" : manifest.error().text());
    return manifest ? *manifest : RawManifest{};
}

TEST(ManifestReader, ReadsTheRequiredFieldsAloneWithEveryOtherFieldAbsent) {
    const RawManifest manifest = read_ok(manifest_with(""));
    EXPECT_EQ(manifest, (RawManifest{.name = "p", .title = "T", .version = "1", .description = "D"}));
}

TEST(ManifestReader, ReadsEveryFieldOfEveryRecord) {
    const std::string text = R"({
        "apiVersion": 1, "editorPlacement": "navigation", "editor": "ui/index.html", "icon": "icon.png",
        "events": [{"type": "tick", "name": "Tick", "fields": [
            {"key": "n", "name": "N", "type": "number", "operand": {"options": "counts"}}]}],
        "sources": [{"key": "cpu", "name": "CPU", "type": "number", "resolve": "query", "context": "item",
            "operand": [1, {"a": null}],
            "params": [{"key": "core", "name": "Core", "editor": "select", "options": "cores"}]}],
        "actions": [{"name": "Say", "type": "say", "editor": "say.html", "icon": "say.svg", "context": "item",
            "produces": [{"key": "ok", "name": "OK", "type": "boolean"}]}],
        "description": "D", "main": "index.js", "version": "2.0.0", "title": "Demo", "name": "demo"
    })";
    const RawManifest manifest = read_ok(text);
    EXPECT_EQ(manifest.name, "demo");
    EXPECT_EQ(manifest.title, "Demo");
    EXPECT_EQ(manifest.version, "2.0.0");
    EXPECT_EQ(manifest.main, "index.js");
    EXPECT_EQ(manifest.description, "D");
    EXPECT_EQ(manifest.icon, "icon.png");
    EXPECT_EQ(manifest.editor, "ui/index.html");
    EXPECT_EQ(manifest.editor_placement, "navigation");
    EXPECT_EQ(manifest.api_version, 1u);
    ASSERT_EQ(manifest.actions.size(), 1u);
    EXPECT_EQ(manifest.actions[0], (RawAction{"Say", "say", "say.html", "say.svg", {{"ok", "OK", "boolean"}}, "item"}));
    ASSERT_EQ(manifest.sources.size(), 1u);
    const RawSource& source = manifest.sources[0];
    EXPECT_EQ(source.key, "cpu");
    EXPECT_EQ(source.params, (std::vector<RawSourceParam>{{"core", "Core", "select", "cores"}}));
    EXPECT_EQ(source.operand, json::parse(R"([1,{"a":null}])").value());
    EXPECT_TRUE(is_query_source(source));
    EXPECT_TRUE(is_item_context(source.context));
    ASSERT_EQ(manifest.events.size(), 1u);
    ASSERT_EQ(manifest.events[0].fields.size(), 1u);
    EXPECT_EQ(operand_options_name(manifest.events[0].fields[0].operand), "counts");
}

TEST(ManifestReader, AppliesTheRulesOfEachField) {
    struct Row {
        std::string extra;
        bool (*holds)(const RawManifest&);
        const char* rule;
    };
    const std::vector<Row> rows = {
        {R"(,"main":null,"icon":null,"editor":null,"editorPlacement":null,"apiVersion":null)",
         [](const RawManifest& m) { return !m.main && !m.icon && !m.editor && !m.editor_placement && !m.api_version; },
         "null optional fields are absent"},
        {R"(,"apiVersion":4294967295)", [](const RawManifest& m) { return m.api_version == 4294967295u; },
         "the largest u32 reads"},
        {R"(,"apiVersion":0)", [](const RawManifest& m) { return m.api_version == 0u; }, "zero reads"},
        {R"(,"Name":"x","extra":{"a":[{"b":[[[{}]]]}]},"extra":1)",
         [](const RawManifest& m) { return m.name == "p"; }, "unknown members are skipped and may repeat"},
        {R"(,"n\u0061me2":1,"\u0069con":"i.png")", [](const RawManifest& m) { return m.icon == "i.png"; },
         "escapes in names are resolved before matching"},
        {R"(,"sources":[{"key":"k","name":"A","type":"t"},{"key":"k","name":"B","type":"t"}])",
         [](const RawManifest& m) { return m.sources.size() == 2 && m.sources[0].name == "A"; },
         "repeated keys in a list read, in order"},
        {R"(,"actions2":[],"sources":[{"key":"k","name":"n","type":"t","operand":null,"resolve":null,"context":null}])",
         [](const RawManifest& m) {
             const RawSource& s = m.sources.at(0);
             return !s.operand && !s.resolve && !s.context && s.params.empty();
         },
         "null operand, resolve and context are absent"},
        {R"(,"events":[{"type":"e","name":"E"}])",
         [](const RawManifest& m) { return m.events.at(0).fields.empty(); }, "fields default to empty"},
        {R"(,"main":"","apiVersion":7)", [](const RawManifest& m) { return m.main == "" && m.api_version == 7u; },
         "values are judged by their users, not the reader"},
        {R"(,"editorPlacement":"Navigation")",
         [](const RawManifest& m) { return !is_navigation_placement(m.editor_placement); },
         "placement is compared exactly"},
        {R"(,"editorPlacement":"navigation")",
         [](const RawManifest& m) { return is_navigation_placement(m.editor_placement); }, "navigation"},
        {R"(,"sources":[{"key":"k","name":"n","type":"t","resolve":"Query","context":"ITEM"}])",
         [](const RawManifest& m) {
             return !is_query_source(m.sources.at(0)) && !is_item_context(m.sources.at(0).context);
         },
         "resolve and context are compared exactly"},
        {R"(,"sources":[{"key":"k","name":"n","type":"t","operand":{"options":5}}])",
         [](const RawManifest& m) { return !operand_options_name(m.sources.at(0).operand); },
         "a number under options names no list"},
        {R"(,"sources":[{"key":"k","name":"n","type":"t","operand":"opts"}])",
         [](const RawManifest& m) { return !operand_options_name(m.sources.at(0).operand); },
         "an operand that is no object names no list"},
        {",\"extra\":" + nested_arrays(1000), [](const RawManifest& m) { return m.name == "p"; },
         "a skipped member may nest deeper than known fields"},
        {",\"sources\":[{\"key\":\"k\",\"name\":\"n\",\"type\":\"t\",\"operand\":" + nested_arrays(124) + "}]",
         [](const RawManifest& m) { return m.sources.at(0).operand.has_value(); },
         "an operand reaching level 127 reads"},
    };
    for (const Row& row : rows) {
        const std::string text = manifest_with(row.extra);
        auto manifest = parse_manifest(text);
        ASSERT_TRUE(manifest.has_value()) << row.rule << ": " << manifest.error().text();
        EXPECT_TRUE(row.holds(*manifest)) << row.rule;
    }
}

TEST(ManifestReader, ReadsTheActionRecordWithItsDefaults) {
    const RawManifest manifest = read_ok(
        R"({"name":"p","title":"T","version":"1","description":"D","actions":[{"type":"t","name":"n","context":"standalone"}]})");
    ASSERT_EQ(manifest.actions.size(), 1u);
    EXPECT_EQ(manifest.actions[0], (RawAction{.name = "n", .type = "t", .context = "standalone"}));
    EXPECT_FALSE(is_item_context(manifest.actions[0].context));
}

TEST(ManifestReader, FailsWithTheCategoryTextAndPositionOfTheFirstFault) {
    struct Row {
        std::string text;
        ManifestErrorKind kind;
        std::string message;
        std::size_t line;
        std::size_t column;
    };
    using enum ManifestErrorKind;
    const std::string required = R"({"name":"p","title":"T","version":"1","description":"D",)";
    const std::size_t at = required.size();
    const std::vector<Row> rows = {
        // Data errors.
        {R"({"title":"T","version":"1","description":"D","actions":[]})", Data, "missing field `name`", 1, 58},
        {R"({"name":"p","title":"T","version":"1","description":"D"})", Data, "missing field `actions`", 1, 56},
        {R"({"NAME":"p","title":"T","version":"1","description":"D","actions":[]})", Data, "missing field `name`", 1,
         69},
        {R"({})", Data, "missing field `name`", 1, 2},
        {R"({"name":"p","name":"p"})", Data, "duplicate field `name`", 1, 18},
        {required + R"("main":null,"main":"x","actions":[]})", Data, "duplicate field `main`", 1, at + 18},
        {required + R"("actions":null})", Data, "invalid type: null, expected a sequence", 1, at + 14},
        {required + R"("actions":[],"sources":null})", Data, "invalid type: null, expected a sequence", 1, at + 27},
        {required + R"("actions":[5]})", Data, "invalid type: integer `5`, expected struct RawAction", 1, at + 12},
        {required + R"("actions":[{"name":"n"}]})", Data, "missing field `type`", 1, at + 23},
        {required + R"("actions":[{"name":"n","type":"t","produces":[{"key":"k","name":"n"}]}]})", Data,
         "missing field `type`", 1, at + 68},
        {required + R"("actions":[{"name":"n","type":"t","context":7}]})", Data,
         "invalid type: integer `7`, expected a string", 1, at + 45},
        {required + R"("actions":[],"sources":[{"key":"k","name":"n","type":"t","params":[{"key":"k","name":"n"}]}]})",
         Data, "missing field `editor`", 1, at + 89},
        {required + R"("actions":[],"events":[{"type":"t","name":"n","fields":[{"key":"k","name":"n","type":1}]}]})",
         Data, "invalid type: integer `1`, expected a string", 1, at + 86},
        {required + R"("actions":[],"apiVersion":1.0})", Data, "invalid type: floating point `1.0`, expected u32", 1,
         at + 29},
        {required + R"("actions":[],"apiVersion":"1"})", Data, R"(invalid type: string "1", expected u32)", 1,
         at + 29},
        {required + R"("actions":[],"apiVersion":-1})", Data, "invalid value: integer `-1`, expected u32", 1, at + 28},
        {required + R"("actions":[],"apiVersion":4294967296})", Data,
         "invalid value: integer `4294967296`, expected u32", 1, at + 36},
        {required + R"("actions":[],"apiVersion":1e0})", Data, "invalid type: floating point `1.0`, expected u32", 1,
         at + 29},
        {R"("manifest")", Data, R"(invalid type: string "manifest", expected struct RawManifest)", 1, 10},
        {"null", Data, "invalid type: null, expected struct RawManifest", 1, 4},
        {"42", Data, "invalid type: integer `42`, expected struct RawManifest", 1, 2},
        {"[]", Data, "invalid type: sequence, expected struct RawManifest", 1, 2},
        {"{\n\"name\": 3\n}", Data, "invalid type: integer `3`, expected a string", 2, 9},
        // Syntax errors.
        {"", Syntax, "EOF while parsing a value", 1, 0},
        {" \t\r\n ", Syntax, "EOF while parsing a value", 2, 1},
        {manifest_with("") + "{}", Syntax, "trailing characters", 1, at + 14},
        {"\xEF\xBB\xBF" + manifest_with(""), Syntax, "expected value", 1, 1},
        {R"({"name" "p"})", Syntax, "expected `:`", 1, 9},
        {R"({"name":"p" "title":"T"})", Syntax, "expected `,` or `}`", 1, 13},
        {"{\"name\":\"a\x01\"}", Syntax, "control character (\\u0000-\\u001F) found while parsing a string", 1, 11},
        {R"({"name":"\q"})", Syntax, "invalid escape", 1, 11},
        {R"({"name":"p")", Syntax, "EOF while parsing an object", 1, 11},
        {",\"sources\":[{\"key\":\"k\",\"name\":\"n\",\"type\":\"t\",\"operand\":" + nested_arrays(125) + "}]", Syntax,
         "recursion limit exceeded", 0, 0},
        {",\"extra\":" + nested_arrays(1100), Syntax, "recursion limit exceeded", 0, 0},
    };
    for (const Row& row : rows) {
        const std::string text = row.text.starts_with(",") ? manifest_with(row.text) : row.text;
        auto manifest = parse_manifest(text);
        ASSERT_FALSE(manifest.has_value()) << text;
        const ManifestError& error = manifest.error();
        EXPECT_EQ(error.kind, row.kind) << text;
        EXPECT_EQ(error.message, row.message) << text;
        if (row.line != 0) {
            EXPECT_EQ(error.position, (json::Position{row.line, row.column})) << text << " -> " << error.text();
        }
    }
}

TEST(ManifestReader, NamesTheCatalogIssueTextByCategory) {
    const ManifestError data{ManifestErrorKind::Data, "missing field `name`", {1, 2}};
    const ManifestError syntax{ManifestErrorKind::Syntax, "trailing characters", {3, 4}};
    EXPECT_EQ(data.issue_text(), "Manifest is missing a required field: missing field `name` at line 1 column 2");
    EXPECT_EQ(syntax.issue_text(), "Manifest contains invalid JSON: trailing characters at line 3 column 4");
}

}  // namespace
}  // namespace quorvane::plugin
