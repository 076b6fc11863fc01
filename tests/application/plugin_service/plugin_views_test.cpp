/*
 * Pins the exact JSON written for a plugin: a catalog entry and a runtime status go through
 * to_plugin_info, and the to_json result is compared as one string. Key order, nulls and left-out
 * keys are therefore all part of the check, and a moved or added field breaks it. One entry is
 * richly filled, the other nearly bare.
 */
#include <gtest/gtest.h>

#include <string>

#include "application/views_plugins.hpp"
#include "kit/json/reader.hpp"
#include "support/application/fake_plugin_catalog.hpp"

namespace quorvane::application {
namespace {

// Throws instead of asserting, because gtest's fatal assertions need a function that returns void.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    if (!value) throw std::runtime_error(value.error().text());
    return std::move(*value);
}

TEST(PluginViews, AFullEntryKeepsManifestOrderAndSortsOperandKeys) {
    CatalogEntry entry = testing::catalog_entry("com.full", "main.js");
    entry.title = "Full";
    entry.version = "1.2.0";
    entry.description = "d";
    entry.icon = "com.full/icon.png";
    // Comes out as editorPlacement "navigation"; the bare entry below, which does not set it, gets
    // "settings".
    entry.navigation = true;
    entry.origin = PluginOrigin::Linked;
    CatalogAction action;
    action.name = "Press";
    action.type = "press";
    action.standalone = false;
    action.editor = "com.full/press.html";
    action.produces = {RawProduce{"out", "Out", "number"}};
    entry.actions = {action};
    CatalogSource source;
    source.key = "volume";
    source.name = "Volume";
    source.type = "number";
    source.params = {RawSourceParam{"device", "Device", "select", "devices"}};
    // Keys are out of order at three levels, one of them inside an array. The output sorts every
    // level: z, a, m becomes a, m, z, and k, c becomes c, k.
    source.operand = parsed(R"({"z":1,"a":{"y":true,"b":null},"m":[{"k":2,"c":3}]})");
    entry.sources = {source};
    entry.events = {CatalogEvent{"tick", "Tick", {RawEventField{"n", "N", "number", std::nullopt}}}};

    const PluginStatusEntry status{PluginRuntimeStatus::Error, "PROCESS_EXITED", "exited with code 1"};
    EXPECT_EQ(to_json(to_plugin_info(entry, status)),
              R"({"name":"com.full","title":"Full","version":"1.2.0","description":"d",)"
              R"("actions":[{"name":"Press","type":"press","editor":"com.full/press.html","icon":null,)"
              R"("produces":[{"key":"out","name":"Out","type":"number"}],"context":"item"}],)"
              R"("sources":[{"key":"volume","name":"Volume","type":"number",)"
              R"("params":[{"key":"device","name":"Device","editor":"select","options":"devices"}],)"
              R"("operand":{"a":{"b":null,"y":true},"m":[{"c":3,"k":2}],"z":1}}],)"
              R"("events":[{"type":"tick","name":"Tick","fields":[{"key":"n","name":"N","type":"number","operand":null}]}],)"
              R"("icon":"com.full/icon.png","editor":null,"editorPlacement":"navigation","origin":"linked",)"
              R"("status":"error","errorMessage":"exited with code 1","errorCode":"PROCESS_EXITED"})");
}

TEST(PluginViews, ABareEntryWritesNullsAndLeavesTheErrorTextsOut) {
    CatalogEntry entry = testing::catalog_entry("com.bare", std::nullopt);
    entry.origin = PluginOrigin::BuiltIn;
    // A default status reads as "available" and drops the errorMessage and errorCode keys
    // altogether, whereas a missing icon or editor is still written as null.
    EXPECT_EQ(to_json(std::vector<PluginInfo>{to_plugin_info(entry, PluginStatusEntry{})}),
              R"([{"name":"com.bare","title":"","version":"","description":"","actions":[],"sources":[],)"
              R"("events":[],"icon":null,"editor":null,"editorPlacement":"settings","origin":"built-in",)"
              R"("status":"available"}])");
}

}  // namespace
}  // namespace quorvane::application
