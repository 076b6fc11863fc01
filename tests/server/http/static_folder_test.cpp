/*
 * Calls resolve_static_path directly, with no server, to check which file a URL path leads to. The
 * result is a canonical path, or nullopt both for a refused path and for a missing file, so a
 * caller cannot tell the two apart. The fixture builds a client folder for the Plain layout and a
 * plugins folder for PerPlugin, where the first segment picks the plugin whose own folder is the
 * limit. Links are judged by where they end, not by their names.
 */
#include "server/http/static_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A client folder and a plugins folder with every kind of thing a request could try to reach.
class StaticFolderTest : public ::testing::Test {
protected:
    StaticFolderTest() {
        root.write("client/index.html", "home");
        root.write("client/app.js", "app");
        root.write("client/a b.txt", "spaced");
        root.write("client/sub/index.html", "sub");
        // Has no index.html, so a request for the folder finds nothing.
        fs::create_directories(root.path() / "client/empty");
        root.write("client/.secret", "dot");
        root.write("client/.hidden/file.txt", "hidden");
        root.write("outside/secret.txt", "outside");
        // A relative link target is read from the folder that holds the link: from client/,
        // ../outside is the sibling folder. Of these four links, link-in alone leads to a file
        // that may be served; link-dot stays inside but ends at a dot-file.
        fs::create_symlink("../outside/secret.txt", root.path() / "client/link-out");
        fs::create_symlink("../outside", root.path() / "client/link-dir-out");
        fs::create_symlink("app.js", root.path() / "client/link-in");
        fs::create_symlink(".secret", root.path() / "client/link-dot");

        root.write("plugins/alpha/ui/index.html", "alpha ui");
        root.write("plugins/alpha/logs/out.log", "log");
        root.write("linked/beta/page.html", "beta page");
        // Leads out of plugins/ to linked/beta. This is allowed because the link is the plugin's
        // folder itself.
        fs::create_symlink("../linked/beta", root.path() / "plugins/beta");
        // Passes through plugins/beta and ends in linked/beta, so it leaves alpha's root for that
        // of another plugin.
        fs::create_symlink("../beta/page.html", root.path() / "plugins/alpha/escape");
        // The names of these two links do not mention logs in the path a rule could match first;
        // their targets do.
        fs::create_symlink("logs/out.log", root.path() / "plugins/alpha/latest-log");
        fs::create_symlink("logs", root.path() / "plugins/alpha/log-folder");
    }

    [[nodiscard]] fs::path client() const { return root.path() / "client"; }
    [[nodiscard]] fs::path plugins() const { return root.path() / "plugins"; }
    // Resolves links in the expected path too, since the temporary root may itself be reached
    // through one. It throws when the file is missing, so a mistyped expectation fails the test.
    [[nodiscard]] fs::path canonical(const std::string& relative) const { return fs::canonical(root.path() / relative); }

    TempFolder root;
};

TEST_F(StaticFolderTest, EveryTraversalAttemptIsNotFound) {
    const char* attempts[] = {
        "/../outside/secret.txt",
        "/%2e%2e/outside/secret.txt",
        "/%2E%2E%2Foutside%2Fsecret.txt",
        "/sub/../../outside/secret.txt",
        "/sub/%2e%2e/%2e%2e/outside/secret.txt",
        "/./app.js",
        "/%2e/app.js",
        "//app.js",
        "/sub//index.html",
        "/app.js%00",
        "/app.js%00.png",
        "/..%5coutside%5csecret.txt",
        "/sub%5c..%5capp.js",
        "/.secret",
        "/%2esecret",
        "/.hidden/file.txt",
        "/link-out",
        "/link-dir-out/secret.txt",
        "/link-dot",
        "/empty",
        "/missing.txt",
        "/%zz",
        "/%",
        "/%2",
        "app.js",
        // Decoded once only: a doubly encoded dot-dot is a name, and no file has it.
        "/%252e%252e/outside/secret.txt",
        "/sub/%252e%252e%252fapp.js",
        // An absolute path or a root hidden in an encoded slash.
        "/%2f%2e%2e%2foutside%2fsecret.txt",
        "/%2fetc%2fpasswd",
        "/sub%2f..%2f..%2foutside%2fsecret.txt",
        // A dot-file reached through a folder index or an encoded dot.
        "/.hidden/",
        "/%2Ehidden/file.txt",
    };
    for (const char* attempt : attempts) {
        EXPECT_EQ(resolve_static_path(client(), attempt, FolderLayout::Plain), std::nullopt) << attempt;
    }
}

TEST_F(StaticFolderTest, FindsFilesAndFolderIndexes) {
    struct Row {
        const char* path;
        const char* file;
    };
    // An empty path means the folder's index, and a query is cut off before the lookup. For
    // link-in the result is the file behind the link, app.js.
    const Row rows[] = {
        {"", "client/index.html"},
        {"/", "client/index.html"},
        {"/app.js", "client/app.js"},
        {"/app.js?version=3", "client/app.js"},
        {"/a%20b.txt", "client/a b.txt"},
        {"/sub", "client/sub/index.html"},
        {"/sub/", "client/sub/index.html"},
        {"/link-in", "client/app.js"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(resolve_static_path(client(), row.path, FolderLayout::Plain), canonical(row.file)) << row.path;
    }
}

TEST_F(StaticFolderTest, PluginFilesStayInsideTheirPluginsOwnRoot) {
    EXPECT_EQ(resolve_static_path(plugins(), "/alpha/ui/index.html", FolderLayout::PerPlugin),
              canonical("plugins/alpha/ui/index.html"));
    EXPECT_EQ(resolve_static_path(plugins(), "/alpha/ui/", FolderLayout::PerPlugin),
              canonical("plugins/alpha/ui/index.html"));
    // A linked plugin folder is served from where the link points.
    EXPECT_EQ(resolve_static_path(plugins(), "/beta/page.html", FolderLayout::PerPlugin),
              canonical("linked/beta/page.html"));

    // PerPlugin gives no index for the plugins folder, and alpha has none of its own. %6c is the
    // letter l, so %6cogs is logs once decoded. /alpha/../beta/page.html is refused although
    // /beta/page.html is served.
    const char* refused[] = {"/alpha/logs/out.log", "/alpha/logs/", "/alpha/escape", "/", "", "/alpha",
                             "/alpha/../beta/page.html", "/.alpha/ui/index.html",
                             // The plugin's logs stay hidden behind links and encodings.
                             "/alpha/latest-log", "/alpha/log-folder/out.log", "/alpha/ui/..%2flogs/out.log",
                             "/alpha/%6cogs/out.log"};
    for (const char* path : refused) {
        EXPECT_EQ(resolve_static_path(plugins(), path, FolderLayout::PerPlugin), std::nullopt) << path;
    }
}

TEST_F(StaticFolderTest, AMissingFolderFindsNothing) {
    // A folder that does not exist gives nullopt, not an exception.
    EXPECT_EQ(resolve_static_path(root.path() / "nowhere", "/index.html", FolderLayout::Plain), std::nullopt);
}

}  // namespace
}  // namespace quorvane::server
