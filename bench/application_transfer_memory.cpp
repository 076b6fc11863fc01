// Peak memory and time of one profile import, each in a fresh process of its own (this program
// runs itself again with "--child"), so the peak is the import's and nothing else's:
//   - an honest archive of 100 pictures of 1 MiB each (about 100 MiB), one per state icon;
//   - a document that holds 60 MiB of "[]," under a key no record lists, deflated (about 61 KB)
//     and stored;
//   - an honest document of about 40 MiB (boards of items with nested action lists).
// Prints one line per case: peak resident memory (VmHWM) in MB, seconds, and the import's answer.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/item_service/sqlite_item_repositories.hpp"
#include "application/services/transfer_service/transfer_service.hpp"
#include "desktop/adapters/file_store.hpp"
#include "state/db/database.hpp"
#include "state/repositories/sqlite_board_repository.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::application;
namespace fs = std::filesystem;

// Stored as manifest.json, the first entry of every archive built below.
constexpr std::string_view manifest = "{\n  \"format\": \"quorvane-profile\",\n  \"version\": 1\n}";

struct Entry {
    std::string name;
    fs::path file;  // the entry's bytes
    bool deflate = true;
};

// Writes the archive with libzip straight from files, so the parent never holds it.
void write_zip(const fs::path& target, const std::vector<Entry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open");
    for (const Entry& entry : entries) {
        // Offset 0 and length -1 mean the whole file. The source only names it; libzip reads the
        // bytes in zip_close, so the file must stay in place until then.
        zip_source_t* source = zip_source_file(archive, entry.file.c_str(), 0, -1);
        if (source == nullptr) throw std::runtime_error("zip_source_file");
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add");
        // The 6 is the deflate level and has no effect on a stored entry.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 6);
    }
    // The reading, compressing and writing happen here, so an unreadable input file may only show
    // up as a failure of this call.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // archive is made from it.
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the JSON of one item with one state and one press trigger, whose if-else action holds a
// "then" and an "else" list of one action each. The icon path is pasted in as is, so it must need
// no JSON escaping; an empty one gives a null icon.
std::string item_text(int row, int col, const std::string& icon) {
    std::string text =
        R"({"row":)" + std::to_string(row) + R"(,"col":)" + std::to_string(col) +
        R"(,"states":[{"name":"s","title":{"value":"Title","align":"bottom","font":"Arial","color":"#fff","size":14},"icon":)";
    text += icon.empty() ? "null" : R"({"path":")" + icon + R"(","color":null,"scale":100,"mode":null})";
    text += R"(,"color":{"value":"#333"}}],"triggers":[{"type":"press","actions":[)";
    text +=
        R"({"type":"if-else","group":"system","settings":"{\"condition\":{}}","enabled":true,"children":{"then":[{"type":"delay","group":"system","settings":"{\"ms\":10}","enabled":true,"children":{}}],"else":[{"type":"next-state","group":"system","settings":null,"enabled":true,"children":{}}]}})";
    text += R"(]}],"events":[]})";
    return text;
}

// The archives, written once into `folder`.
std::vector<std::pair<std::string, fs::path>> make_cases(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> cases;
    write_text(folder / "manifest.json", std::string(manifest));

    {
        std::vector<Entry> entries{{"manifest.json", folder / "manifest.json"},
                                   {"profile.json", folder / "assets.json"}};
        std::string document = R"({"name":"Pictures","boards":[{"uuid":"b","items":[)";
        // A xorshift generator with a fixed start fills the pictures: the same bytes on every run,
        // and too random for deflate to shrink, so the archive stays near 100 MiB. The start must
        // not be zero, or every value would be zero.
        std::uint64_t seed = 88172645463325252ull;
        for (int index = 0; index < 100; ++index) {
            // 1,048,576 bytes, a multiple of 8, so the 8-byte copies below end exactly at the end.
            // One picture is held at a time.
            std::string bytes(std::size_t{1} << 20, '\0');
            for (std::size_t at = 0; at < bytes.size(); at += 8) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                std::memcpy(bytes.data() + at, &seed, 8);
            }
            const std::string name = std::string("p").append(std::to_string(index)).append(".png");
            write_text(folder / name, bytes);
            // The archive entry is "assets/files/p37.png" where the item's icon says
            // "/files/p37.png"; that item sits at row 3, column 7.
            entries.push_back({"assets/files/" + name, folder / name});
            if (index > 0) document += ",";
            document += item_text(index / 10, index % 10, "/files/" + name);
        }
        document += "]}]}";
        write_text(folder / "assets.json", document);
        // The entry list named assets.json before it existed. That works because it is written
        // just above, before libzip opens it.
        write_zip(folder / "assets.zip", entries);
        cases.emplace_back("100 MiB of pictures", folder / "assets.zip");
    }
    {
        std::string junk;
        // 62,914,560 bytes reserved at once, so the string does not regrow as about 21 million
        // copies of "[]," are appended.
        junk.reserve(std::size_t{60} << 20);
        junk += R"({"name":"Skipped","boards":[],"junk":[)";
        while (junk.size() < (std::size_t{60} << 20)) junk += "[],";
        // A last element without a comma keeps the array valid JSON.
        junk += "[]]}";
        write_text(folder / "junk.json", junk);
        write_zip(folder / "junk-deflated.zip",
                  {{"manifest.json", folder / "manifest.json"}, {"profile.json", folder / "junk.json"}});
        // The same document again, stored this time, so the two cases differ only in how the entry
        // is packed.
        write_zip(folder / "junk-stored.zip", {{"manifest.json", folder / "manifest.json"},
                                               {"profile.json", folder / "junk.json", false}});
        cases.emplace_back("60 MiB skipped, deflated", folder / "junk-deflated.zip");
        cases.emplace_back("60 MiB skipped, stored", folder / "junk-stored.zip");
    }
    {
        std::string document = R"({"name":"Large","boards":[)";
        const std::string one = item_text(0, 0, "");
        const int items_per_board = 1000;
        int boards = 0;
        // The size is tested between boards, so the document ends with a whole board and may run
        // past 40 MiB by up to one.
        while (document.size() < (std::size_t{40} << 20)) {
            if (boards > 0) document += ",";
            document += R"({"uuid":"b)" + std::to_string(boards) +
                        R"(","name":"Board","icon":null,"page":null,"items":[)";
            for (int index = 0; index < items_per_board; ++index) {
                if (index > 0) document += ",";
                // Cells fill rows of 32: the last item, index 999, lands at row 31, column 7.
                document += item_text(index / 32, index % 32, "");
            }
            document += "]}";
            ++boards;
        }
        document += "]}";
        write_text(folder / "large.json", document);
        write_zip(folder / "large.zip",
                  {{"manifest.json", folder / "manifest.json"}, {"profile.json", folder / "large.json"}});
        cases.emplace_back("40 MiB honest document", folder / "large.zip");
    }
    return cases;
}

// Returns the number after a line's label, or -1 if no line starts with it. Pass the label with
// its colon; stol skips the blanks and stops at the unit, so "VmHWM:  2048 kB" gives 2048.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Runs one import and prints the rest of the line the parent began. A refused import is a result
// too: its error text is printed and the exit code is still 0.
int child(const fs::path& archive, const fs::path& data) {
    auto database = state::open_database(data);
    if (!database) {
        std::printf("cannot open the database\n");
        return 1;
    }
    TransferService service(std::make_shared<state::SqliteProfileRepository>(),
                            std::make_shared<state::SqliteBoardRepository>(), sqlite_item_repositories(),
                            *database, std::make_shared<desktop::FileStoreAdapter>(data));
    // VmHWM is a high-water mark that does not fall, so this reading shows how much of the final
    // peak was reached by start-up and opening the database.
    const long before = status_kb("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const auto imported = service.import_profile_archive(archive, data);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kb("VmHWM:");
    std::printf("peak %7.1f MB (%7.1f MB before)  %6.2f s  %s\n", static_cast<double>(peak) / 1024.0,
                static_cast<double>(before) / 1024.0, seconds,
                imported ? "imported" : imported.error().text().substr(0, 90).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
    std::string pattern = (fs::temp_directory_path() / "quorvane-bench-import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const auto cases = make_cases(root);
    int index = 0;
    for (const auto& [name, archive] : cases) {
        // A data folder per case, so every import starts with a new database.
        const fs::path data = root / ("data-" + std::to_string(index++));
        fs::create_directories(data);
        std::printf("%-28s %6.1f MB archive  ", name.c_str(),
                    static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0));
        // Without the flush, this text would sit in the parent's buffer and come out after the
        // child's line.
        std::fflush(stdout);
        // The exec after the fork gives the child a fresh memory image, so its peak does not
        // include what the parent used to build the archives. The parent waits, so the cases run
        // one at a time.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/proc/self/exe", argv[0], "--child", archive.c_str(), data.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal, for example for lack of memory, may not have printed its
        // line, so the parent ends it here.
        if (!WIFEXITED(status)) std::printf("the import's process ended by signal %d\n", WTERMSIG(status));
        std::error_code ignored;
        // Removed after each case, so the imported data does not pile up on disk.
        fs::remove_all(data, ignored);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
