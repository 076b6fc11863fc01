/*
 * Checks how a value source named in a condition turns into a scalar, or into nothing. The group
 * name picks a resolver from the registry, and that resolver reads the item, the running programs,
 * the variables or a plugin. Unknown keys, missing items, unusable arguments and failed queries
 * end as an empty optional, which is a different result from a false or zero value. Each test
 * builds its own world, fills it through the fakes, and then resolves references against it.
 */
#include <gtest/gtest.h>

#include <string>

#include "application/engine/condition_evaluation.hpp"
#include "kit/log/log.hpp"
#include "support/application/engine_world.hpp"

namespace quorvane::application {
namespace {

using testing::EngineWorld;
using testing::must;

// The defaults describe a plain variable source without arguments, so a test names the kind just
// for Query and Run. The last member is left empty in each reference built here.
domain::SourceRef source_ref(std::string group, std::string key, json::Value args = json::Value(json::Object()),
                         domain::SourceKind kind = domain::SourceKind::Variable) {
    return domain::SourceRef{std::move(group), std::move(key), std::move(args), kind, std::nullopt};
}

// Looks up the resolver by the reference's group and runs the awaited result to its end on the
// world's runner, so callers get a plain value. An empty item stands for a run without an item.
std::optional<ScalarValue> resolve(EngineWorld& world, const domain::SourceRef& ref, std::optional<std::int32_t> item) {
    const auto resolver = world.registry->resolve(ref.group);
    return world.items.runner.run(await_resolver(*resolver, item, ref));
}

TEST(ValueSourceResolvers, TheRegistryRoutesByGroupWithThePluginResolverAsFallback) {
    EngineWorld world;
    EXPECT_EQ(world.registry->resolve("item")->name(), "item");
    EXPECT_EQ(world.registry->resolve("system")->name(), "system");
    EXPECT_EQ(world.registry->resolve("variables")->name(), "variables");
    // The literal group "plugin" has no entry of its own meaning: it ends at the same resolver as
    // a dotted plugin id, because neither matches item, system or variables.
    EXPECT_EQ(world.registry->resolve("plugin")->name(), "plugin");
    EXPECT_EQ(world.registry->resolve("com.example.plugin")->name(), "plugin");
}

TEST(ValueSourceResolvers, ItemSourcesReadTheCurrentStateOfTheRunsItem) {
    EngineWorld world;
    const auto item = world.save_item({}, 2);
    // The key "state" gives the uuid of the current state and "title" gives its text. With two
    // states saved, the first is the current one.
    EXPECT_EQ(resolve(world, source_ref("item", "state"), item), ScalarValue("item-s0"));
    EXPECT_EQ(resolve(world, source_ref("item", "title"), item), ScalarValue("s0"));
    // Keys are matched by exact case, so "State" is an unknown key. The next two lines cover a run
    // without an item and an id that has no row; both resolve to nothing instead of failing.
    EXPECT_EQ(resolve(world, source_ref("item", "State"), item), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("item", "state"), std::nullopt), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("item", "state"), 99999), std::nullopt);
    // A title without a value: the title is absent, the state's uuid is not.
    world.items.database.execute("UPDATE item SET state = json_remove(state, '$.title.value') WHERE id = " +
                                 std::to_string(item));
    // The row was changed after the first resolve, so this also shows that the title is read anew:
    // a copy kept from before would still give "s0".
    EXPECT_EQ(resolve(world, source_ref("item", "title"), item), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("item", "state"), item), ScalarValue("item-s0"));
}

TEST(ValueSourceResolvers, SystemSourcesAskWhetherAProgramRuns) {
    EngineWorld world;
    world.system->running = {"obs"};
    json::Object obs;
    obs.add("app", json::Value("obs"));
    json::Object other;
    other.add("app", json::Value("vlc"));
    json::Object number;
    number.add("app", json::Value(3));
    EXPECT_EQ(resolve(world, source_ref("system", "appRunning", json::Value(obs)), std::nullopt), ScalarValue(true));
    EXPECT_EQ(resolve(world, source_ref("system", "appRunning", json::Value(other)), std::nullopt), ScalarValue(false));
    // The argument must be a string. The number 3 is not converted to text, and the result is
    // absent, not false, so a condition can tell "not running" from "cannot be asked".
    EXPECT_EQ(resolve(world, source_ref("system", "appRunning", json::Value(number)), std::nullopt), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("system", "cpu", json::Value(obs)), std::nullopt), std::nullopt);
    // Four references were resolved but just two names reached the system: the numeric argument
    // and the unknown key "cpu" were turned away before the query.
    EXPECT_EQ(world.system->asked(), (std::vector<std::string>{"obs", "vlc"}));

    world.system->failure = domain::DomainError::infrastructure("no /proc");
    log::CaptureSink sink;
    // "obs" is still in the running list, so the empty result comes from the failure alone. The
    // error is swallowed here and shows up just as a warning.
    EXPECT_EQ(resolve(world, source_ref("system", "appRunning", json::Value(obs)), std::nullopt), std::nullopt);
    EXPECT_TRUE(sink.contains(log::Level::Warn, "application::services::system_resolver",
                              "system.appRunning query failed, resolving to None (falls to else)",
                              {{"app", "obs"}, {"error", "Infrastructure error: no /proc"}}));
}

TEST(ValueSourceResolvers, VariableSourcesPreferTheInMemoryValueOverTheStoredOne) {
    EngineWorld world;
    const auto created = must(world.items.runner.run(
        world.variables->service.create_variable("Count", domain::VariableType::Number, true)));
    // No value was given at creation, so a Number variable starts at 0.
    EXPECT_EQ(resolve(world, source_ref("variables", created.uuid), std::nullopt), ScalarValue(0.0));
    must(world.variables->service.values().set_variable_value(created.uuid, domain::VariableValue(5.0)));
    EXPECT_EQ(resolve(world, source_ref("variables", created.uuid), std::nullopt), ScalarValue(5.0));
    EXPECT_EQ(resolve(world, source_ref("variables", "no-such-uuid"), std::nullopt), std::nullopt);
}

TEST(ValueSourceResolvers, PluginSourcesReadPushedValuesOrAskThePlugin) {
    EngineWorld world;
    auto entry = testing::catalog_entry("p", "main.js");
    CatalogSource standalone;
    standalone.key = "alone";
    standalone.query = true;
    standalone.standalone = true;
    CatalogSource per_item;
    per_item.key = "per-item";
    per_item.query = true;
    per_item.standalone = false;
    entry.sources = {standalone, per_item};
    world.catalog->set_entries({entry});
    world.variable_store->set("p", "count", json::Value(3));
    // An object is not a scalar. It resolves to nothing, exactly like the key "unset", which was
    // never pushed.
    world.variable_store->set("p", "blob", json::Value(json::Object()));
    world.plugin_query->answer("alone", json::Value("yes"));
    world.plugin_query->answer("per-item", json::Value(nullptr));
    log::CaptureSink sink;

    // The stored integer 3 comes back as 3.0, since numeric scalars are doubles.
    EXPECT_EQ(resolve(world, source_ref("p", "count"), std::nullopt), ScalarValue(3.0));
    EXPECT_EQ(resolve(world, source_ref("p", "blob"), std::nullopt), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("p", "unset"), std::nullopt), std::nullopt);
    // Sources of kind Variable are answered from pushed values alone; even an absent one does not
    // fall through to a plugin query.
    EXPECT_TRUE(world.plugin_query->calls().empty());

    const auto query = domain::SourceKind::Query;
    EXPECT_EQ(resolve(world, source_ref("p", "alone", json::Value(json::Object()), query), 12), ScalarValue("yes"));
    // A source that is not standalone needs an item. Without one it is dropped before the plugin
    // is asked, which is why two calls are recorded below and not three.
    EXPECT_EQ(resolve(world, source_ref("p", "per-item", json::Value(json::Object()), query), std::nullopt), std::nullopt);
    EXPECT_EQ(resolve(world, source_ref("p", "per-item", json::Value(json::Object()), query), 12), std::nullopt);
    const auto calls = world.plugin_query->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].item_id, 0);  // standalone: asked without the run's item
    EXPECT_EQ(calls[1].item_id, 12);
    constexpr std::string_view target = "application::services::plugin_source_resolver";
    EXPECT_TRUE(sink.contains(log::Level::Info, target,
                              "Query source requires an item_id but none was provided (item-less run); resolving absent"));
    EXPECT_TRUE(sink.contains(log::Level::Warn, target,
                              "Plugin query returned a null/non-scalar value, resolving to None (falls to else)"));

    // "count" does hold a pushed value, yet a reference of kind Run gets nothing: the kind is
    // checked before the key is looked up.
    EXPECT_EQ(resolve(world, source_ref("p", "count", json::Value(json::Object()), domain::SourceKind::Run), 1), std::nullopt);
    EXPECT_TRUE(sink.contains(log::Level::Warn, target,
                              "Run source reached the plugin resolver (should have been short-circuited)"));
}

}  // namespace
}  // namespace quorvane::application
