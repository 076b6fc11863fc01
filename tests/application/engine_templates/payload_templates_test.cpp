/*
 * Checks how outside values enter a run store and how they come out again in settings. The filters
 * compare event payloads and produced values with the plugin catalog's declarations, and store
 * what is declared, scalar and of the declared type. Templates then replace names in double braces
 * inside a JSON tree, using an alias table built from the same catalog. The rendering test writes
 * to the store directly, so filters and templates can fail independently. A catalog that cannot be
 * read leads to no values and no aliases, not to an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/engine/payload_filters.hpp"
#include "application/engine/payload_templates.hpp"
#include "domain/run_store.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"
#include "support/application/fake_plugin_catalog.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view templates_target = "application::services::action_service";

// Describes a plugin whose action declares the key "n" twice, first as number and then as string,
// and whose event spells one type "Boolean". Type names are compared exactly, so that field
// accepts no value, not even true.
CatalogEntry plugin(std::string id) {
    auto entry = testing::catalog_entry(std::move(id), "main.js", {{"act", true}});
    entry.actions[0].produces = {RawProduce{"n", "N", "number"}, RawProduce{"t", "T", "string"},
                                 RawProduce{"b", "B", "boolean"}, RawProduce{"n", "Again", "string"}};
    CatalogEvent event;
    event.type = "ev";
    event.fields = {RawEventField{"mode", "Mode", "string", std::nullopt},
                    RawEventField{"level", "Level", "number", std::nullopt},
                    RawEventField{"on", "On", "Boolean", std::nullopt}};
    entry.events = {event};
    return entry;
}

// Throws on invalid JSON, so a broken literal ends the test with the parser's message instead of
// looking like a filter result.
json::Value parse_payload(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) throw std::runtime_error(parsed.error().text());
    return std::move(*parsed);
}

// Adds one for each warning with exactly this message. Tests use it where the number of drops
// matters, which a check for mere presence would not show.
std::size_t warnings(const log::CaptureSink& sink, std::string_view message) {
    std::size_t count = 0;
    for (const auto& event : sink.events()) count += event.level == log::Level::Warn && event.message == message;
    return count;
}

TEST(PayloadFilters, AdmitOnlyDeclaredScalarsOfTheDeclaredType) {
    testing::FakePluginCatalog catalog({plugin("p")});
    auto store = domain::RunStore::create();
    log::CaptureSink sink;
    filter_event_payload("p", "ev", parse_payload(R"({"mode":"on","level":"5","on":true,"extra":1,"list":[1],"mode2":null})"),
                         catalog, *store);
    EXPECT_EQ(store->get("p", "ev", "mode"), ScalarValue("on"));
    // The text "5" is not converted to a number for "level"; the types have to agree as they are.
    EXPECT_EQ(store->get("p", "ev", "level"), std::nullopt);
    EXPECT_EQ(store->get("p", "ev", "on"), std::nullopt);
    EXPECT_TRUE(sink.contains(log::Level::Warn, templates_target, "Event payload value type disagrees with declaration; dropping",
                              {{"key", "level"}, {"expected", "number"}, {"actual", "String(\"5\")"}}));
    EXPECT_TRUE(sink.contains(log::Level::Warn, templates_target, "Event payload value type disagrees with declaration; dropping",
                              {{"key", "on"}, {"expected", "Boolean"}, {"actual", "Bool(true)"}}));
    // The three are "extra", "list" and "mode2". An undeclared key is reported as such whatever
    // its value, even for an array or null.
    EXPECT_EQ(warnings(sink, "Payload key not declared in event fields[]; dropping"), 3u);

    // The first declaration of a key decides; big integers become the nearest double.
    filter_produced_values("p", "act",
                           ProducedValues{{"n", json::Value(std::uint64_t{9007199254740993ull})},
                                          {"t", json::Value(nullptr)},
                                          {"b", json::Value(false)}},
                           catalog, *store);
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even neighbour
    // ending in 992. That it is stored at all shows the number declaration of "n" won; the later
    // string one would have dropped it.
    EXPECT_EQ(store->get("p", "act", "n"), ScalarValue(9007199254740992.0));
    EXPECT_EQ(store->get("p", "act", "b"), ScalarValue(false));
    EXPECT_EQ(store->get("p", "act", "t"), std::nullopt);
    // "t" is declared, so null gets the message for non-scalar values and not the one for a wrong
    // type.
    EXPECT_TRUE(sink.contains(log::Level::Warn, templates_target, "Produced value is non-scalar; dropping",
                              {{"plugin", "p"}, {"action", "act"}, {"key", "t"}, {"expected", "string"}}));
}

TEST(PayloadFilters, UndeclaredOwnersAndCatalogFailuresDropEverything) {
    testing::FakePluginCatalog catalog({plugin("p")});
    auto store = domain::RunStore::create();
    log::CaptureSink sink;
    // A payload that is not an object is ignored without a log event, although the event "nope" is
    // undeclared too: the shape is tested before the declarations.
    for (const auto* payload : {"5", "\"text\"", "[1]", "null"}) filter_event_payload("p", "nope", parse_payload(payload), catalog, *store);
    EXPECT_TRUE(sink.events().empty());

    filter_event_payload("p", "nope", parse_payload("{}"), catalog, *store);
    filter_event_payload("missing", "ev", parse_payload(R"({"mode":"x"})"), catalog, *store);
    // One warning comes from the unknown event, even with an empty object, and one from the
    // unknown plugin. Both cases count as having no declarations.
    EXPECT_EQ(warnings(sink, "Event has no field declarations; dropping all payload values"), 2u);
    sink.clear();
    filter_event_payload("p", "ev", parse_payload("{}"), catalog, *store);
    // For a declared event an empty object is normal and stays silent.
    EXPECT_TRUE(sink.events().empty());

    filter_produced_values("p", "other", ProducedValues{{"n", json::Value(1)}}, catalog, *store);
    EXPECT_EQ(warnings(sink, "Action has no produces[] declarations; dropping all produced values"), 1u);
    catalog.failure = domain::DomainError::infrastructure("down");
    // This payload would be admitted if the catalog could be read, so the missing value checked at
    // the end is due to the failure alone.
    filter_event_payload("p", "ev", parse_payload(R"({"mode":"x"})"), catalog, *store);
    filter_produced_values("p", "act", ProducedValues{{"n", json::Value(1)}}, catalog, *store);
    EXPECT_TRUE(sink.contains(log::Level::Warn, templates_target, "Failed to read plugin catalog; dropping all event payload values",
                              {{"error", "Infrastructure error: down"}}));
    EXPECT_TRUE(sink.contains(log::Level::Warn, templates_target, "Failed to read plugin catalog; dropping all produced values"));
    EXPECT_EQ(store->get("p", "ev", "mode"), std::nullopt);
}

// Settings and expectation are both JSON text, so the quotes count: 3.0 stands for a number and
// "3" in quotes for a string.
struct RenderCase {
    std::string name;
    std::string settings;
    std::string expected;
};

TEST(PayloadTemplates, RenderPlaceholdersInOnePass) {
    testing::FakePluginCatalog catalog({plugin("p")});
    auto store = domain::RunStore::create();
    store->set("p", "act", "n", ScalarValue(3.0));
    // The value looks like a placeholder itself. Rendering must copy it as it is, since scanning
    // it again would turn it into 3.
    store->set("p", "act", "t", ScalarValue("{{p.act.n}}"));
    store->set("p", "act", "b", ScalarValue(true));
    store->set("p", "ev", "level", ScalarValue(2.5));
    // The store takes a number for "mode" although the catalog declares a string; types are
    // checked by the filters, not by the store.
    store->set("p", "ev", "mode", ScalarValue(1e21));
    // Aliases come from declarations, not from stored values. "p.act.none" is not declared and so
    // renders as empty text.
    const auto aliases = build_template_aliases(catalog);
    const std::vector<RenderCase> cases = {
        {"whole text takes the value's type", R"("{{p.act.n}}")", "3.0"},
        {"white space inside the braces", R"("{{  p.act.n  }}")", "3.0"},
        {"a leading space makes it text", R"(" {{p.act.n}}")", R"(" 3")"},
        {"text around", R"("n={{p.act.n}}!")", R"("n=3!")"},
        {"fraction in text", R"("{{p.ev.level}}x")", R"("2.5x")"},
        {"large number in text has no exponent", R"("={{p.ev.mode}}")", R"("=1000000000000000000000")"},
        {"boolean alone", R"("{{p.act.b}}")", "true"},
        {"boolean in text", R"("is {{p.act.b}}")", R"("is true")"},
        {"substituted text is not scanned again", R"("{{p.act.t}} and {{p.act.t}}")",
         R"("{{p.act.n}} and {{p.act.n}}")"},
        {"absent alone renders empty", R"("{{p.act.none}}")", R"("")"},
        {"absent between letters", R"("a{{p.act.none}}b")", R"("ab")"},
        {"unmatched opening stays", R"("a {{p.act.n")", R"("a {{p.act.n")"},
        {"closing alone stays", R"("}} {{")", R"("}} {{")"},
        {"empty name alone", R"("{{}}")", R"("")"},
        {"the first closing ends the name", R"("{{p.act.n}}}}")", R"("3}}")"},
        {"member names stay", R"({"{{p.act.n}}":["{{p.act.n}}",1,null,false]})", R"({"{{p.act.n}}":[3.0,1,null,false]})"},
        {"case-sensitive aliases", R"("{{P.act.n}}")", R"("")"},
    };
    for (const RenderCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto input = parse_payload(entry.settings);
        // Comparing written JSON also catches a wrong type: a string where a number belongs would
        // show its quotes.
        EXPECT_EQ(json::write(render_template(input, aliases, *store)), entry.expected);
        // Rendering returns a new tree, and the input must read the same afterwards.
        EXPECT_EQ(json::write(input), json::write(parse_payload(entry.settings)));
    }
}

TEST(PayloadTemplates, TheLaterDeclarationWinsAnAliasAndAFailingCatalogLeavesNone) {
    // Both plugins lead to one alias: "a.b" + "c" + "d.e" and "a" + "b.c.d" + "e" each join to
    // "a.b.c.d.e". Dots inside the parts make the joined name ambiguous.
    auto first = plugin("a.b");
    first.actions[0].type = "c";
    first.actions[0].produces = {RawProduce{"d.e", "", "string"}};
    auto second = plugin("a");
    second.actions[0].type = "b.c.d";
    second.actions[0].produces = {RawProduce{"e", "", "string"}};
    testing::FakePluginCatalog catalog({first, second});
    const auto aliases = build_template_aliases(catalog);
    // The second catalog entry takes the alias, so the order of entries decides which value a
    // template sees.
    EXPECT_EQ(aliases.at("a.b.c.d.e"), (RunValueKey{"a", "b.c.d", "e"}));
    catalog.failure = domain::DomainError::infrastructure("down");
    EXPECT_TRUE(build_template_aliases(catalog).empty());
}

}  // namespace
}  // namespace quorvane::application
