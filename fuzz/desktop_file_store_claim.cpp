// Paths and names that reach the file store from item saves: whatever they hold, a claim answers
// nothing or an address of a plain file inside the files folder, and never copies anything but a
// file of the trusted folders. The input is the path, a NUL, then the name.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/adapters/file_store.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;

namespace {

namespace fs = std::filesystem;

struct Tree {
    fs::path root;
    fs::path data;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-fuzz-files-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        root = pattern;
        data = root / "data";
        fs::create_directories(data / "files");
        fs::create_directories(data / "icons" / "pack" / "icons");
        std::ofstream(data / "files" / "a.png") << "a";
        std::ofstream(data / "icons" / "pack" / "icons" / "b.svg") << "b";
        std::ofstream(data / "db.sqlite") << "secret";
        std::ofstream(root / "outside") << "outside";
        fs::create_symlink(root / "outside", data / "files" / "link");
        fs::create_directory_symlink(root, data / "icons" / "up");
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    static quorvane::desktop::FileStoreAdapter store(tree.data);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view path = input.substr(0, split);
    const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto claimed = store.claim_file(path, name);
    if (!claimed || claimed->empty()) return 0;
    constexpr std::string_view prefix = "/files/";
    check(claimed->starts_with(prefix), "a claim answers a files address");
    const std::string stored = claimed->substr(prefix.size());
    check(stored.find('/') == std::string::npos && stored != "." && stored != "..",
          "the copy lies directly inside the files folder");
    const fs::path copy = tree.data / "files" / stored;
    std::ifstream in(copy);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(content == "a" || content == "b", "only files of the trusted folders are copied");
    if (stored != "a.png") fs::remove(copy);
    return 0;
}
