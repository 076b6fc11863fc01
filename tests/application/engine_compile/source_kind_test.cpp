/*
 * Checks how a reference to a value is classified as Variable, Query or Run from what the plugin
 * catalog declares, and how conditions built from such references are compiled. One sample plugin
 * supplies the declarations. The classification is tested first on single references and then
 * inside a condition, where sources on both sides of a comparison go through it. Failures degrade
 * instead of spreading: an unreadable catalog gives Variable, and a condition nested too deeply
 * gives no condition.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/condition.hpp"
#include "kit/log/log.hpp"
#include "support/application/engine_world.hpp"

namespace quorvane::application {
namespace {

using testing::EngineWorld;

// The key "shared" is declared twice on purpose, as a value the action produces and as a query
// source, so that a test can tell which declaration wins. "pushed" leaves the query flag unset,
// unlike the other two sources.
CatalogEntry declaring_plugin() {
    auto entry = testing::catalog_entry("p", "main.js", {{"act", true}});
    entry.actions[0].produces = {RawProduce{"out", "Out", "string"}, RawProduce{"shared", "Shared", "number"}};
    CatalogEvent event;
    event.type = "ev";
    event.fields = {RawEventField{"field", "Field", "string", std::nullopt}};
    entry.events = {event};
    CatalogSource query;
    query.key = "asked";
    query.query = true;
    CatalogSource pushed;
    pushed.key = "pushed";
    CatalogSource shared;
    shared.key = "shared";
    shared.query = true;
    entry.sources = {query, pushed, shared};
    return entry;
}

// The optional action names what the value comes from; the table uses it for an event as well as
// for an action.
struct KindCase {
    std::string name;
    std::string group;
    std::string key;
    std::optional<std::string> action;
    domain::SourceKind expected;
};

TEST(SourceKind, IsDecidedFromWhatTheCatalogDeclares) {
    // The action is looked at first: "shared" with "act" is Run although it is also a query
    // source. If the named action does not produce the key, the sources decide, so "asked" with
    // "act" is still Query. Whatever matches no declaration ends as Variable.
    const std::vector<KindCase> cases = {
        {"item group", "item", "state", std::nullopt, domain::SourceKind::Variable},
        {"variables group", "variables", "uuid", std::nullopt, domain::SourceKind::Variable},
        {"query source", "p", "asked", std::nullopt, domain::SourceKind::Query},
        {"pushed source", "p", "pushed", std::nullopt, domain::SourceKind::Variable},
        {"undeclared key", "p", "nothing", std::nullopt, domain::SourceKind::Variable},
        {"produced value", "p", "out", "act", domain::SourceKind::Run},
        {"produced wins over a query source of the same key", "p", "shared", "act", domain::SourceKind::Run},
        {"event field", "p", "field", "ev", domain::SourceKind::Run},
        {"action that does not produce the key", "p", "asked", "act", domain::SourceKind::Query},
    };
    EngineWorld world;
    world.catalog->set_entries({declaring_plugin()});
    for (const KindCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto resolved = world.service.resolve_source_kind(
            domain::RawSourceRef{entry.group, entry.key, json::Value(json::Object()), entry.action});
        EXPECT_EQ(resolved.kind, entry.expected);
        // Only the kind is worked out; the group and the action are passed through as they came.
        EXPECT_EQ(resolved.group, entry.group);
        EXPECT_EQ(resolved.action, entry.action);
    }
}

// "asked" would be Query if the catalog could be read, so getting Variable shows that the fallback
// was used and not the declaration.
TEST(SourceKind, DefaultsToVariableWhenTheCatalogFails) {
    EngineWorld world;
    world.catalog->set_entries({declaring_plugin()});
    world.catalog->failure = domain::DomainError::infrastructure("down");
    log::CaptureSink sink;
    const auto resolved = world.service.resolve_source_kind(domain::RawSourceRef{"p", "asked", {}, std::nullopt});
    EXPECT_EQ(resolved.kind, domain::SourceKind::Variable);
    EXPECT_TRUE(sink.contains(log::Level::Warn, "application::services::action_service",
                              "Failed to read plugin catalog; defaulting source kind to Variable"));
}

TEST(ConditionCompiler, CompilesOperandsAndNestingAndRefusesConditionsNestedTooDeep) {
    EngineWorld world;
    world.catalog->set_entries({declaring_plugin()});
    // The first predicate compares with a number and the second with another source, so both
    // operand forms are covered. The args are an empty object in one place and null in another,
    // and the reader takes both.
    const auto raw = domain::parse_raw_condition(
        R"({"type":"and","conditions":[
             {"type":"predicate","source":{"group":"p","key":"asked","args":{}},"op":"gte","operand":{"type":"number","value":2}},
             {"type":"predicate","source":{"group":"item","key":"state","args":null},"op":"eq",
              "operand":{"type":"source","value":{"group":"p","key":"out","args":{},"action":"act"}}}]})");
    ASSERT_TRUE(raw) << raw.error().text();
    const auto compiled = world.service.compile_condition(*raw);
    ASSERT_TRUE(compiled);
    const auto& children = compiled->if_and()->conditions;
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].if_predicate()->source.kind, domain::SourceKind::Query);
    EXPECT_EQ(*children[0].if_predicate()->operand.if_number(), 2.0);
    // The source on the operand side gets its kind in the same way: "out" is produced by "act",
    // hence Run.
    EXPECT_EQ(children[1].if_predicate()->operand.if_source()->kind, domain::SourceKind::Run);

    // Built in code past the reader's limit: compiled to nothing, not recursed into without end.
    domain::RawCondition deep{domain::RawCondition::And{}};
    // Each pass puts the condition so far inside a new "and", which gives 301 of them around
    // nothing. Moving avoids copying the growing tree on every pass.
    for (int level = 0; level < 300; ++level) {
        domain::RawCondition outer{domain::RawCondition::And{}};
        std::get<domain::RawCondition::And>(outer.node).conditions.push_back(std::move(deep));
        deep = std::move(outer);
    }
    log::CaptureSink sink;
    // The condition is refused as a whole. Cutting it off at the limit would leave a condition
    // with a different meaning.
    EXPECT_FALSE(world.service.compile_condition(deep));
    EXPECT_TRUE(sink.contains(log::Level::Warn, "application::services::action_service",
                              "Condition nested too deeply; compiled to nothing"));
}

}  // namespace
}  // namespace quorvane::application
