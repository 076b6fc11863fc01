// Static-folder lookup on any request path: whatever is found is a regular file inside the
// folder's canonical root (for plugins, inside the root of the plugin's own folder or link), is
// no dot-file and lies in no plugin's "logs" folder. Decoded segments are never empty, ".", ".."
// or hold NUL, "\" or "/".

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "server/http/static_folder.hpp"

using quorvane::fuzz::check;
namespace fs = std::filesystem;
namespace server = quorvane::server;

namespace {

// Owns the temporary folder on disk; `client` and `plugins` lie below `root`, so removing `root`
// clears both. Pass it by reference: a copy's destructor would delete the folder while the
// original still uses it.
struct Tree {
    fs::path root;
    fs::path client;
    fs::path plugins;
    // The folder goes when the run ends.
    ~Tree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        // `root` stays empty until the folder has been made.
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A client folder and a plugins folder holding everything a path could try to reach.
void make_tree(Tree& tree) {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "quorvane-fuzz-static-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    // The temporary directory may itself be reached through a link. Without the canonical form,
    // found paths, which are canonical, would not start with `client`.
    tree.root = fs::canonical(pattern);
    tree.client = tree.root / "client";
    tree.plugins = tree.root / "plugins";
    write(tree.client / "index.html", "home");
    write(tree.client / "app.js", "app");
    write(tree.client / "sub/index.html", "sub");
    write(tree.client / "sub/deeper/file.txt", "deep");
    write(tree.client / ".secret", "dot");
    write(tree.client / ".hidden/file.txt", "hidden");
    fs::create_directories(tree.client / "empty");
    write(tree.root / "outside/secret.txt", "outside");
    // A relative target is resolved from the link's own folder: `client/out` leads to
    // `root/outside/secret.txt`.
    fs::create_symlink("../outside/secret.txt", tree.client / "out");
    fs::create_symlink("../outside", tree.client / "outdir");
    fs::create_symlink("app.js", tree.client / "in");
    // An ordinary name whose target is a dot-file, so checking the requested name alone would miss
    // it.
    fs::create_symlink(".secret", tree.client / "dotlink");
    write(tree.plugins / "alpha/ui/index.html", "alpha");
    write(tree.plugins / "alpha/logs/out.log", "log");
    // `alpha/journal/out.log` resolves to `alpha/logs/out.log`, a way to the log without naming
    // "logs".
    fs::create_symlink("logs", tree.plugins / "alpha/journal");
    write(tree.root / "linked/beta/page.html", "beta");
    // Here the plugin's folder is itself a link leading out of `plugins`, which is permitted.
    fs::create_symlink("../linked/beta", tree.plugins / "beta");
    // Ends at `root/linked/beta/page.html`: a plugin's file, but outside alpha's own root.
    fs::create_symlink("../beta/page.html", tree.plugins / "alpha/escape");
}

// Compares whole path components, so `/a/client2` is not inside `/a/client` as a text prefix test
// would say. A path equal to `base` is not inside either.
bool lies_inside(const fs::path& base, const fs::path& path) {
    auto base_part = base.begin();
    auto path_part = path.begin();
    for (; base_part != base.end(); ++base_part, ++path_part) {
        if (path_part == path.end() || *base_part != *path_part) return false;
    }
    return path_part != path.end();
}

void check_found(const fs::path& base, const fs::path& found, bool per_plugin) {
    check(found.is_absolute(), "a found path is absolute");
    check(fs::canonical(found) == found, "a found path is canonical");
    check(lies_inside(base, found), "a found path lies inside its root");
    check(fs::is_regular_file(fs::symlink_status(found)), "a found path is a regular file");
    // Purely lexical, so `base` must be canonical too. The check above guarantees at least one
    // component below it, which makes reading `begin()` valid.
    const fs::path below = found.lexically_relative(base);
    for (const auto& part : below) check(!part.string().starts_with("."), "no dot-file or dot-folder is found");
    // Only the first component below the plugin's root counts: `logs/out.log` fails, `ui/logs/x`
    // does not.
    if (per_plugin) check(below.begin()->string() != "logs", "no plugin log is found");
}

void check_segments(std::string_view path) {
    const auto segments = server::split_request_path(path);
    if (!segments) return;
    for (const auto& segment : *segments) {
        check(!segment.empty(), "no segment is empty");
        // Covers "." and ".." as well as hidden names.
        check(segment.front() != '.', "no segment starts with a dot");
        // The explicit length is needed because the literal starts with NUL and would otherwise be
        // taken as empty.
        check(segment.find_first_of(std::string_view("\0\\/", 3)) == std::string::npos,
              "no segment holds NUL, backslash or slash");
    }
}

void check_lookup(const Tree& tree, std::string_view path) {
    check_segments(path);
    if (const auto found = server::resolve_static_path(tree.client, path, server::FolderLayout::Plain)) {
        check_found(tree.client, *found, false);
    }
    if (const auto found = server::resolve_static_path(tree.plugins, path, server::FolderLayout::PerPlugin)) {
        const auto segments = server::split_request_path(path);
        check(segments && !segments->empty(), "a plugin file is found through the plugin's folder");
        // The base is the resolved folder of the plugin named by the first segment. For
        // `beta/page.html` that is `root/linked/beta`; measured against `plugins`, this valid file
        // would fail.
        check_found(fs::canonical(tree.plugins / segments->front()), *found, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and shared by later ones, as lookups only read it. `made` is static
    // too, so its destructor removes the folder at normal exit.
    static const Tree& tree = []() -> const Tree& {
        static Tree made;
        make_tree(made);
        return made;
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_lookup(tree, input);
    // Tries the same bytes with a leading slash, so an input such as `app.js` also exercises
    // `/app.js`.
    check_lookup(tree, "/" + std::string(input));
    return 0;
}
