/*
 * Exercises a plugin catalog against real folders in a temporary directory and an in-memory link
 * store. A small fixture writes manifests below a resources, a data and a work tree and then
 * builds the catalog over them, so what a test wants found at start must be on disk, or in the
 * store, before that. The tests compare the entries, issues and link statuses the catalog reports,
 * and some also look at the symlinks it leaves on disk and the writes the store counted. The last
 * test reads the plugin folder of the source tree instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugin/catalog.hpp"
#include "support/plugin/memory_link_store.hpp"
#include "support/plugin/temp_folder.hpp"

namespace quorvane::plugin {
namespace {
namespace fs = std::filesystem;
using testing::MemoryLinkStore;
using testing::plugin_manifest;
using testing::TempFolder;

// Every path hangs off one TempFolder. The helpers are const because they change the disk and not
// the members. Tests declare the World before the catalog, so the catalog is destroyed first,
// while its folders and store still exist.
struct World {
    TempFolder temp;
    // Shared with the catalog, so a test can count writes or set a failure while the catalog is in
    // use. A test that swaps in a filled store must do so before calling catalog(), which passes
    // on the pointer held at that moment.
    std::shared_ptr<MemoryLinkStore> store = std::make_shared<MemoryLinkStore>();

    // The brace order has to match the fields of CatalogFolders: built-in, installed, development.
    // This only composes paths and creates nothing.
    [[nodiscard]] CatalogFolders folders() const {
        return {temp.path() / "resources" / "plugins", temp.path() / "data" / "plugins",
                temp.path() / "data" / "development-plugins"};
    }
    // The folder and the name inside the manifest are independent, which lets a test put plugin
    // "x" in folder "core" and see which of the two a message uses.
    void built_in(const std::string& folder, const std::string& manifest) const {
        temp.write(fs::path("resources/plugins") / folder / "manifest.json", manifest);
    }
    void installed(const std::string& folder, const std::string& manifest) const {
        temp.write(fs::path("data/plugins") / folder / "manifest.json", manifest);
    }
    // A Built Plugin Folder with a source folder beside it.
    [[nodiscard]] LinkRequest built(const std::string& id, const std::string& manifest) const {
        // The id names the work folder and the request, while the manifest may declare a different
        // name. main.js is written each time, so a manifest with that main finds its file. A
        // second call with the same id overwrites the manifest in the same folder.
        temp.write(fs::path("work") / id / "src" / "index.ts", "");
        temp.write(fs::path("work") / id / "dist" / "manifest.json", manifest);
        temp.write(fs::path("work") / id / "dist" / "main.js", "");
        return {id, (temp.path() / "work" / id / "src").string(),
                (temp.path() / "work" / id / "dist").string()};
    }
    [[nodiscard]] std::unique_ptr<PluginCatalog> catalog() const {
        return std::make_unique<PluginCatalog>(folders(), store);
    }
};

std::vector<std::string> names(const PluginCatalog& catalog) {
    std::vector<std::string> result;
    // The handle stays in a local for the whole loop: before C++23, a temporary handle inside the
    // range expression would be destroyed before the first pass.
    const auto entries = catalog.list_entries();
    for (const auto& entry : *entries) result.push_back(entry.name);
    return result;
}

// One world to set up and one issue to find in it. Further issues do not fail a case, but the
// entry names must match in full and in order.
struct IssueCase {
    const char* title;
    std::vector<std::pair<std::string, std::string>> built_in;   // folder, manifest
    std::vector<std::pair<std::string, std::string>> installed;  // folder, manifest
    std::vector<std::string> entries;
    CatalogIssue issue;
    // Set where only the start of the message is fixed, as for the syntax error, whose tail may
    // vary.
    bool message_is_prefix = false;
};

// The id on an issue is the manifest's name where that is usable, so folder "folder" with name "p"
// reports "p". It is the folder name when the manifest cannot be read, when the declared id is not
// a plain name, and for duplicates, where "x" is already taken and "mine" tells the two apart.
TEST(PluginCatalog, ReportsEachIssueCodeWithItsPluginIdAndMessage) {
    // Column 26 is the closing brace of the 26-character manifest, where the parser learns that
    // title is absent. Folder "b" is written before "a", so the win of "a" cannot come from
    // creation order. The pad of the huge manifest alone fills manifest_size_limit, and the JSON
    // around it goes over. An empty second argument to plugin_manifest leaves apiVersion out,
    // while omitting the argument gives a manifest the catalog accepts.
    const std::vector<IssueCase> cases = {
        {"syntax error under the folder name",
         {},
         {{"broken", "{"}},
         {},
         {"broken", "Manifest contains invalid JSON: ", IssueCode::InvalidJson},
         true},
        {"data error under the manifest's name",
         {},
         {{"folder", R"({"name":"p","version":"1"})"}},
         {},
         {"p", "Manifest is missing a required field: missing field `title` at line 1 column 26",
          IssueCode::MissingField}},
        {"no apiVersion",
         {},
         {{"folder", plugin_manifest("p", "")}},
         {},
         {"p", "Plugin 'p' is missing required field 'apiVersion'", IssueCode::MissingField}},
        {"apiVersion 2",
         {},
         {{"folder", plugin_manifest("p", R"(,"apiVersion":2)")}},
         {},
         {"p", "Plugin 'p' declares unsupported apiVersion 2; only version 1 is supported",
          IssueCode::UnsupportedApiVersion}},
        {"installed duplicate of a built-in",
         {{"core", plugin_manifest("x")}},
         {{"mine", plugin_manifest("x")}},
         {"x"},
         {"mine", "Duplicate plugin id 'x': conflicts with 'core'", IssueCode::DuplicateId}},
        {"a refused built-in still claims its id",
         {{"core", plugin_manifest("x", R"(,"apiVersion":2)")}},
         {{"mine", plugin_manifest("x")}},
         {},
         {"mine", "Duplicate plugin id 'x': conflicts with 'core'", IssueCode::DuplicateId}},
        {"two installed folders, the first in name order wins",
         {},
         {{"b", plugin_manifest("x")}, {"a", plugin_manifest("x")}},
         {"x"},
         {"b", "Duplicate plugin id 'x': conflicts with 'a'", IssueCode::DuplicateId}},
        {"installed plugin named system",
         {},
         {{"sys", plugin_manifest("system")}},
         {},
         {"system", "User plugin 'system' shadows a built-in plugin id", IssueCode::BuiltinIdShadowed}},
        {"an id leading out of its folder",
         {},
         {{"evil", plugin_manifest("../evil")}},
         {},
         {"evil", "Plugin in folder 'evil' declares an id that is not a plain name",
          IssueCode::MissingField}},
        {"an empty id",
         {},
         {{"blank", plugin_manifest("")}},
         {},
         {"blank", "Plugin in folder 'blank' declares an id that is not a plain name",
          IssueCode::MissingField}},
        {"an id holding NUL",
         {},
         {{"nul", plugin_manifest("a\\u0000b")}},
         {},
         {"nul", "Plugin in folder 'nul' declares an id that is not a plain name", IssueCode::MissingField}},
        {"a manifest over the size limit",
         {},
         {{"huge", plugin_manifest(
                       "huge", R"(,"apiVersion":1,"pad":")" + std::string(manifest_size_limit, 'x') + "\"")}},
         {},
         {"huge", "manifest.json is larger than 1048576 bytes", IssueCode::InvalidJson}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.title);
        // A new World for each case keeps one case's folders from causing duplicates in the next.
        World world;
        for (const auto& [folder, manifest] : test.built_in) world.built_in(folder, manifest);
        for (const auto& [folder, manifest] : test.installed) world.installed(folder, manifest);
        const auto catalog = world.catalog();
        EXPECT_EQ(names(*catalog), test.entries);
        // Copied out of the handle, because the iterator found below points into this vector and
        // is used after the search.
        const auto issues = *catalog->issues();
        // The message is left out of the match, so a wrong text fails with both texts shown
        // instead of as an issue that was not found.
        auto found = std::find_if(issues.begin(), issues.end(), [&](const CatalogIssue& issue) {
            return issue.code == test.issue.code && issue.plugin_id == test.issue.plugin_id;
        });
        // Has to be fatal, since found is dereferenced below. It also ends the whole test, so
        // later cases do not run.
        ASSERT_NE(found, issues.end());
        if (test.message_is_prefix) {
            EXPECT_TRUE(found->message.starts_with(test.issue.message)) << found->message;
        } else {
            EXPECT_EQ(found->message, test.issue.message);
        }
    }
}

TEST(PluginCatalog, AdmitsABuiltInSystemPluginAndSkipsFoldersWithoutAManifest) {
    World world;
    // The same id is refused with BuiltinIdShadowed when it comes from the installed folder; here
    // its origin makes it legitimate.
    world.built_in("system", plugin_manifest("system"));
    // Neither a folder without a manifest nor a loose JSON file beside the plugin folders counts
    // as a broken plugin, so no issue is expected for them.
    world.temp.write("data/plugins/empty/readme.txt", "no manifest here");
    world.temp.write("data/plugins/stray-file.json", "{}");
    const auto catalog = world.catalog();
    EXPECT_EQ(names(*catalog), std::vector<std::string>{"system"});
    EXPECT_TRUE(catalog->issues()->empty());
    EXPECT_EQ(catalog->list_entries()->front().origin, PluginOrigin::BuiltIn);
    // root is the parent that holds the plugin folders, not the plugin's own folder.
    EXPECT_EQ(fs::path(catalog->list_entries()->front().root), world.folders().built_in);
}

TEST(PluginCatalog, EntryFieldsFollowTheManifest) {
    World world;
    world.installed("deck",
                    R"({"name":"deck","title":"Deck","version":"2.0.0","description":"D","apiVersion":1,
        "main":"main.js","icon":"icon.png","editor":"missing.html","editorPlacement":"Navigation",
        "actions":[{"name":"A","type":"a","icon":"../outside.png","context":"Item"},
                   {"name":"B","type":"b","editor":"b.html","context":"item"}],
        "sources":[{"key":"q","name":"Q","type":"number","resolve":"query"},{"key":"v","name":"V","type":"string"}]})");
    // icon.png and b.html exist, so they get addresses. missing.html is not written and the editor
    // comes back empty. main.js is not written either, yet main is kept as declared.
    world.temp.write("data/plugins/deck/icon.png", "png");
    world.temp.write("data/plugins/deck/b.html", "<p>");
    world.temp.write("data/plugins/outside.png", "png");
    const auto catalog = world.catalog();
    ASSERT_EQ(catalog->list_entries()->size(), 1u)
        << (catalog->issues()->empty() ? "" : catalog->issues()->front().message);
    // Copies the entry, so the checks below do not depend on the temporary handle.
    const auto entry = catalog->list_entries()->front();
    EXPECT_EQ(entry.folder, "deck");
    EXPECT_EQ(entry.main, "main.js");
    // Asset addresses start with the plugin's folder, while main above keeps the manifest's own
    // text.
    EXPECT_EQ(entry.icon, "deck/icon.png");
    EXPECT_EQ(entry.editor, std::nullopt);
    EXPECT_FALSE(entry.navigation);
    EXPECT_EQ(entry.api_version, 1u);
    EXPECT_EQ(entry.origin, PluginOrigin::Installed);
    ASSERT_EQ(entry.actions.size(), 2u);
    // A path leading out of the plugin folder gets no address even when the file exists.
    EXPECT_EQ(entry.actions[0].icon, std::nullopt);
    // The two contexts differ only in case: the action with "Item" is standalone and the one with
    // "item" is not.
    EXPECT_TRUE(entry.actions[0].standalone);
    EXPECT_EQ(entry.actions[1].editor, "deck/b.html");
    EXPECT_FALSE(entry.actions[1].standalone);

    // q is declared with resolve "query" and v without a resolve, and each answers to one of the
    // two lookups only.
    EXPECT_TRUE(catalog->declares_query_source("deck", "q"));
    EXPECT_FALSE(catalog->declares_variable_source("deck", "q"));
    EXPECT_TRUE(catalog->declares_variable_source("deck", "v"));
    EXPECT_FALSE(catalog->declares_query_source("deck", "v"));
    // An unknown source or an unknown plugin counts as requiring an item. Only the declared q, a
    // query source, is reported as not needing one.
    EXPECT_TRUE(catalog->source_requires_item("deck", "missing"));
    EXPECT_TRUE(catalog->source_requires_item("other", "q"));
    EXPECT_FALSE(catalog->source_requires_item("deck", "q"));
    EXPECT_TRUE(catalog->declares_action("deck", "b"));
    // Plugin ids are compared with exact case.
    EXPECT_FALSE(catalog->declares_action("Deck", "b"));
}

TEST(PluginCatalog, RejectsPackageIdsThatAreNotOnePlainName) {
    World world;
    const auto catalog = world.catalog();
    // The blank id is refused because nothing remains of it after trimming. The backslash and
    // drive forms are refused even where the host system would accept them as ordinary file names.
    for (const std::string id : {"", "   ", ".", "..", "a/b", "a\\b", "C:", "../x"}) {
        SCOPED_TRACE(id);
        // The folder and manifest are valid for "ok", which leaves the id set on the next line as
        // the only reason to refuse.
        auto request = world.built("ok", plugin_manifest("ok", R"(,"apiVersion":1,"main":"main.js")"));
        request.package_id = id;
        const auto result = catalog->create_development_link(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(),
                  "Invalid Development Link: package id must be a single non-empty path component");
    }
    // The id is checked before the store is touched, so eight refusals leave the count at zero.
    EXPECT_EQ(world.store->writes(), 0);
}

TEST(PluginCatalog, RejectsBuiltPluginFoldersThatCannotBeUsed) {
    World world;
    const auto catalog = world.catalog();
    const auto dist = world.temp.path() / "work";
    struct Case {
        std::string manifest;
        std::string reason;
    };
    // The cases share the folder work/p, each overwriting the manifest of the one before. Some(2)
    // and None are the literal wording for a present and an absent apiVersion.
    const std::vector<Case> cases = {
        {plugin_manifest("p", R"(,"apiVersion":2)"), "manifest apiVersion must be 1, got Some(2)"},
        {plugin_manifest("p", ""), "manifest apiVersion must be 1, got None"},
        {plugin_manifest("p", R"(,"apiVersion":1,"icon":"../x.png")"),
         "manifest asset path escapes the Built Plugin Folder: ../x.png"},
        {plugin_manifest("p", R"(,"apiVersion":1,"icon":"assets")"), "manifest asset does not exist: assets"},
        {plugin_manifest("q", R"(,"apiVersion":1)"), "built manifest name 'q' does not match package id 'p'"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reason);
        auto request = world.built("p", test.manifest);
        // Makes "assets" exist as a directory, so the case with that icon shows that existing is
        // not enough: an asset has to be a file.
        fs::create_directories(dist / "p" / "dist" / "assets");
        const auto result = catalog->create_development_link(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), "Invalid Development Link: " + test.reason);
    }
    auto missing = world.built("p", plugin_manifest("p"));
    // Nothing exists here to resolve, so the message repeats the path as it was given.
    missing.source_path = (world.temp.path() / "nowhere").string();
    EXPECT_EQ(catalog->create_development_link(missing).error().text(),
              "Invalid Development Link: source package path is not accessible: " + missing.source_path +
                  ": No such file or directory");
    auto file_source = world.built("p", plugin_manifest("p"));
    file_source.source_path = (world.temp.path() / "work" / "p" / "src" / "index.ts").string();
    // This path exists, so the message carries its resolved form. Without canonical the comparison
    // would fail wherever the temporary directory lies behind a symlink.
    EXPECT_EQ(catalog->create_development_link(file_source).error().text(),
              "Invalid Development Link: source package is not a directory: " +
                  fs::canonical(file_source.source_path).string());
    // Covers every refusal above at once: none reached the store or stayed behind in memory.
    EXPECT_EQ(world.store->writes(), 0);
    EXPECT_TRUE(catalog->development_links().empty());
}

TEST(PluginCatalog, ALinkIsCreatedMountedShadowsAnInstalledPluginAndIsRemoved) {
    World world;
    world.installed("deck", plugin_manifest("deck"));
    const auto catalog = world.catalog();
    auto request = world.built("deck", plugin_manifest("deck", R"(,"apiVersion":1,"main":"main.js")"));
    // The blanks and the tab are trimmed, so the link below is kept, mounted and removed as plain
    // "deck".
    request.package_id = "  deck\t";

    const auto created = catalog->create_development_link(request);
    ASSERT_TRUE(created.has_value()) << created.error().text();
    EXPECT_EQ(created->state, LinkState::Active);
    // Both flags hold together: an installed plugin has the same id, and the link now stands in
    // for it.
    EXPECT_TRUE(created->shadowing);
    EXPECT_TRUE(created->installed);
    EXPECT_EQ(created->link.package_id, "deck");
    EXPECT_EQ(created->link.built_path, fs::canonical(world.temp.path() / "work/deck/dist").string());
    EXPECT_EQ(world.store->get().size(), 1u);
    // One entry and no issue: a link that takes over an installed id is not treated as a
    // duplicate.
    ASSERT_EQ(catalog->list_entries()->size(), 1u);
    EXPECT_EQ(catalog->list_entries()->front().origin, PluginOrigin::Linked);
    EXPECT_TRUE(catalog->issues()->empty());
    const auto mount = world.folders().development / "deck";
    EXPECT_TRUE(fs::is_symlink(mount));
    // read_symlink returns the target as written, without resolving it. It equals built_path
    // because the mount is made from the canonical path.
    EXPECT_EQ(fs::read_symlink(mount), fs::path(created->link.built_path));

    // Creating it again replaces the first link; the store keeps one.
    ASSERT_TRUE(catalog->create_development_link(request).has_value());
    EXPECT_EQ(world.store->get().size(), 1u);

    const auto removed = catalog->remove_development_link("deck");
    ASSERT_TRUE(removed.has_value());
    // The returned status describes the situation after removal: no link is active, and the
    // installed plugin is visible again.
    EXPECT_EQ(removed->state, LinkState::Inactive);
    EXPECT_FALSE(removed->shadowing);
    EXPECT_TRUE(removed->installed);
    EXPECT_EQ(catalog->list_entries()->front().origin, PluginOrigin::Installed);
    // symlink_status looks at the link itself. A plain exists would follow it and also report
    // false for a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mount)));
    // Removal takes the mount only and must not reach through it into the developer's build
    // output.
    EXPECT_TRUE(fs::exists(world.temp.path() / "work/deck/dist/manifest.json"));
    EXPECT_TRUE(world.store->get().empty());

    // The count is taken after the successful removal, so it shows that an unknown id fails
    // without another write.
    const int writes = world.store->writes();
    EXPECT_EQ(catalog->remove_development_link("deck").error().text(), "Development Link not found: deck");
    EXPECT_EQ(world.store->writes(), writes);
}

TEST(PluginCatalog, ALinkForTheReservedIdIsStoredButBroken) {
    World world;
    const auto catalog = world.catalog();
    const auto created = catalog->create_development_link(world.built("system", plugin_manifest("system")));
    ASSERT_TRUE(created.has_value());
    // A successful result means that the link was stored, not that it works, so a caller has to
    // read state as well.
    EXPECT_EQ(created->state, LinkState::Broken);
    EXPECT_EQ(created->error, "Development Link 'system' cannot shadow a built-in Plugin");
    // A broken link gets no mount, and symlink_status would reveal even a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.folders().development / "system")));
    EXPECT_EQ(catalog->issues()->front().code, IssueCode::DevelopmentLinkBroken);
}

TEST(PluginCatalog, ALinkBreaksWhenItsFolderGoesAndTheStaleMountAndStrayFilesAreRemoved) {
    World world;
    world.installed("deck", plugin_manifest("deck"));
    const auto catalog = world.catalog();
    const auto created = catalog->create_development_link(world.built("deck", plugin_manifest("deck")));
    ASSERT_TRUE(created.has_value());
    // No link accounts for this folder or the loose file. The reload has to clear both, including
    // the folder with content in it.
    world.temp.write("data/development-plugins/stray/file.txt", "x");
    world.temp.write("data/development-plugins/loose.txt", "x");
    // Deletes the target, which leaves the mount made at creation as a dangling symlink.
    fs::remove_all(world.temp.path() / "work/deck/dist");

    // The statuses checked next come from this rescan of the disk; the link itself stays in the
    // list and only turns Broken.
    catalog->reload_catalog();
    const auto statuses = catalog->development_links();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, LinkState::Broken);
    EXPECT_EQ(statuses[0].error, "Built Plugin Folder does not exist: " + created->link.built_path);
    EXPECT_FALSE(statuses[0].shadowing);
    // The installed plugin stays hidden while the link exists, and without an issue of its own.
    EXPECT_TRUE(catalog->list_entries()->empty());
    ASSERT_EQ(catalog->issues()->size(), 1u);
    EXPECT_EQ(catalog->issues()->front().message, "Development Link is broken: " + *statuses[0].error);
    // Holds only if the stale deck mount, the stray folder and the loose file are all gone, while
    // the development folder itself remains.
    EXPECT_TRUE(fs::is_empty(world.folders().development));
}

TEST(PluginCatalog, AFailingStoreLeavesTheLinksAsTheyWere) {
    World world;
    const auto catalog = world.catalog();
    ASSERT_TRUE(catalog->create_development_link(world.built("a", plugin_manifest("a"))).has_value());
    // While this is set, both calls below come back with the store's error. Both requests are
    // otherwise valid, so the failed write is the only reason, and the change each one makes must
    // not survive it.
    world.store->failure = domain::DomainError::infrastructure("disk full");
    EXPECT_EQ(catalog->create_development_link(world.built("b", plugin_manifest("b"))).error().text(),
              "Infrastructure error: disk full");
    EXPECT_EQ(catalog->remove_development_link("a").error().text(), "Infrastructure error: disk full");
    world.store->failure.reset();
    // "b" never got in and "a" was put back: removing shows exactly that.
    EXPECT_FALSE(catalog->remove_development_link("b").has_value());
    EXPECT_TRUE(catalog->remove_development_link("a").has_value());
}

TEST(PluginCatalog, StoredLinksAreMountedAtStartAndOnesWithBadIdsNeverTouchTheDisk) {
    World world;
    // All three stored links use these valid paths, so only their ids set them apart.
    const auto request = world.built("deck", plugin_manifest("deck"));
    // A file beside the development folder that a stored "../victim" must not reach.
    const auto victim = world.temp.write("data/victim/keep.txt", "keep");
    // The store is swapped before catalog() is called, so the links are already there at start.
    // Joined to data/development-plugins, "../victim" leads to data/victim, and "/" replaces the
    // whole path with the root, because an absolute right-hand side discards the left.
    world.store = std::make_shared<MemoryLinkStore>(std::vector<domain::DevelopmentLink>{
        {"deck", request.source_path, request.built_path},
        {"../victim", request.source_path, request.built_path},
        {"/", request.source_path, request.built_path},
    });
    const auto catalog = world.catalog();
    // Links with such ids are dropped from the list altogether, unlike one for the reserved id,
    // which stays listed as Broken.
    ASSERT_EQ(catalog->development_links().size(), 1u);
    EXPECT_EQ(catalog->development_links()[0].state, LinkState::Active);
    EXPECT_TRUE(fs::is_symlink(world.folders().development / "deck"));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(names(*catalog), std::vector<std::string>{"deck"});
}

TEST(PluginCatalog, AnInstalledPluginWithALinkedIdIsLeftOutSilently) {
    World world;
    world.installed("deck", plugin_manifest("deck"));
    // The folder work/deck gets a manifest named "other". create_development_link refuses such a
    // mismatch, so the link is placed straight in the store to reach the check made on stored
    // links.
    const auto request = world.built("deck", plugin_manifest("other"));
    world.store = std::make_shared<MemoryLinkStore>(
        std::vector<domain::DevelopmentLink>{{"deck", request.source_path, request.built_path}});
    const auto catalog = world.catalog();
    EXPECT_TRUE(catalog->list_entries()->empty());
    // The single issue belongs to the link. The hidden plugin adds none, even though it is missing
    // from the entries.
    ASSERT_EQ(catalog->issues()->size(), 1u);
    EXPECT_EQ(
        catalog->issues()->front().message,
        "Development Link is broken: built manifest name 'other' does not match linked package id 'deck'");
    // installed tells what is on disk, not what is listed, so it is true although no entry is
    // shown.
    EXPECT_TRUE(catalog->development_links()[0].installed);
}

}  // namespace
}  // namespace quorvane::plugin

namespace quorvane::plugin {
namespace {

TEST(PluginCatalog, TheShippedSystemPluginDeclaresTheBuiltInActionsAndRunsNothing) {
    testing::TempFolder temp;
    // Four steps up from tests/plugin/catalog/catalog_test.cpp: catalog, plugin, tests, then the
    // root that holds resources. If the compiler recorded a relative path in __FILE__, the test
    // has to run from a directory where that path resolves.
    const auto resources =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
        "resources" / "plugins";
    // The test creates neither of the two folders below temp, so this also requires that absent
    // installed and development folders raise no issue.
    PluginCatalog catalog({resources, temp.path() / "plugins", temp.path() / "development-plugins"},
                          std::make_shared<testing::MemoryLinkStore>());
    EXPECT_TRUE(catalog.issues()->empty());
    const auto entries = *catalog.list_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "system");
    // Without a main the plugin has no script to run; it only declares actions.
    EXPECT_EQ(entries[0].main, std::nullopt);
    std::vector<std::string> types;
    for (const auto& action : entries[0].actions) types.push_back(action.type);
    // Order counts here, both for the comparison and for the indexes below: 0 is next-state and 4
    // is switch-profile.
    EXPECT_EQ(types, (std::vector<std::string>{"next-state", "random-state", "change-state", "open-board",
                                               "switch-profile", "delay", "play-sound", "set-variable",
                                               "if-else", "random-action"}));
    EXPECT_FALSE(entries[0].actions[0].standalone);
    EXPECT_TRUE(entries[0].actions[4].standalone);
}

}  // namespace
}  // namespace quorvane::plugin
