/*
 * Checks how declared_action_context finds an action type in a list of catalog entries: the first
 * entry with the plugin id decides, and an unknown plugin or type gives no context.
 */
#include <gtest/gtest.h>

#include <vector>

#include "application/ports/plugin_catalog_port.hpp"
#include "support/application/fake_plugin_catalog.hpp"

namespace quorvane::application {
namespace {

using domain::ActionContext;

TEST(DeclaredActionContext, FindsTheDeclarationOfTheFirstEntryWithThePluginId) {
    testing::FakePluginCatalog catalog({
        testing::catalog_entry("com.example.lights", "main.js", {{"toggle", false}, {"scene", true}}),
        testing::catalog_entry("com.example.empty", std::nullopt),
        // A later entry with the same id is never consulted.
        testing::catalog_entry("com.example.lights", "other.js", {{"dim", false}}),
    });
    const auto entries = catalog.list_entries().value();
    struct Case {
        std::string plugin;
        std::string type;
        std::optional<ActionContext> context;
    };
    // A declared flag of false reads as Item and true as Standalone. "dim" gives nothing because
    // only the second com.example.lights entry declares it, and "Toggle" gives nothing because
    // types match case-sensitively.
    const std::vector<Case> cases = {
        {"com.example.lights", "toggle", ActionContext::Item},
        {"com.example.lights", "scene", ActionContext::Standalone},
        {"com.example.lights", "dim", std::nullopt},
        {"com.example.lights", "Toggle", std::nullopt},
        {"com.example.empty", "toggle", std::nullopt},
        {"com.example.missing", "toggle", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(declared_action_context(entries, c.plugin, c.type), c.context) << c.plugin << " " << c.type;
    }
}

}  // namespace
}  // namespace quorvane::application
