// Profile transfer over a real database file and a real data folder: the archive as libzip reads
// it back, the round trip of a full profile, the import's refusals and caps, and what a failed
// export or import leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "application/services/transfer_service/transfer_service.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/uuid.hpp"
#include "state/repositories/sqlite_board_repository.hpp"
#include "support/application/engine_world.hpp"
#include "support/application/fake_file_store.hpp"
#include "tests/application/transfer/zip_craft.hpp"

namespace quorvane::application {
namespace {

namespace fs = std::filesystem;
using domain::DomainError;
using quorvane::testing::must;
using testing::craft_zip;
using testing::CraftedEntry;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no exception,
// so a comparison with known content fails in the ordinary way.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is closed before the function returns.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds an action with a fresh uuid, so the same call can be used repeatedly in one tree.
// `children` maps a role such as "then" to its list of actions.
SetActionDto act(std::string type, std::optional<std::string> settings = std::nullopt,
                 std::map<std::string, std::vector<SetActionDto>> children = {},
                 std::string group = "system") {
    SetActionDto built;
    built.uuid = new_uuid_v4();
    built.type = std::move(type);
    built.group = std::move(group);
    built.settings = std::move(settings);
    built.children = std::move(children);
    return built;
}

// An action tree `levels` deep under one press trigger, as document text.
std::string nested_document(int levels) {
    // Starts with the innermost action, which counts as level 1, and wraps it `levels` - 1 times.
    std::string action = R"({"type":"if-else","group":"system","children":{}})";
    for (int level = 1; level < levels; ++level) {
        action = R"({"type":"if-else","group":"system","children":{"then":[)" + action + "]}}";
    }
    return R"({"name":"Deep","boards":[{"uuid":"b","items":[{"row":0,"col":0,"states":[],"triggers":[{"type":"press","actions":[)" +
           action + R"(]}],"events":[]}]}]})";
}

// The format and version the import accepts. The refusal cases below alter one or the other.
constexpr std::string_view manifest_text = R"({"format":"quorvane-profile","version":1})";

// Gives each test a database world and a temporary folder of its own, with the data folder inside
// it. Archives and destinations go beside the data folder, so snapshot(), which walks the file
// store, does not count them.
class TransferTest : public ::testing::Test {
protected:
    TransferTest() {
        // mkdtemp replaces the X characters in place. It therefore needs a writable string, and
        // `root` is taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "quorvane-transfer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        root = pattern;
        data = root / "data";
        fs::create_directories(data / "files");
    }
    ~TransferTest() override {
        // The error_code overload reports a failed removal here and does not throw, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Shared with the services made below, so a test can look at the calls they made.
    std::shared_ptr<testing::FakeFileStore> files = std::make_shared<testing::FakeFileStore>();

    // Services made with different limits work on the same database and file store, so what one
    // imports another can load.
    TransferService service_with(ArchiveLimits limits) {
        return TransferService(std::make_shared<state::SqliteProfileRepository>(),
                               std::make_shared<state::SqliteBoardRepository>(), world.items.repositories,
                               world.items.database.database(), files, limits);
    }

    state::Connection& connection() { return world.items.database.connection(); }

    // A profile with every kind of row: layout, style with a stored background, a folder and a
    // page with a stored icon, states with stored and built-in icons, nested action lists, a
    // change-state action, a plugin action, an event with a subscription.
    void seed() {
        const std::int32_t profile = world.items.profile_id;
        state::SqliteProfileRepository profiles;
        must(profiles.upsert_layout(connection(), state::StoredLayout{profile, 3, 5}));
        must(profiles.upsert_style(
            connection(), state::StoredStyle{profile, 8, 1, "rgba(0,0,0,1)", 4, "#222", "/icons/tile.svg",
                                             "/files/bg.jpg", std::nullopt}));
        write_file(data / "files" / "bg.jpg", "background bytes");
        // Gives the page icon a name outside ASCII. The literal is split after \xb6 because the
        // following "a" is a hex digit and would be read as part of the escape.
        page_id = must(state::SqliteBoardRepository().insert(connection(),
                                                             state::NewBoard{profile, "page-1", "Home",
                                                                             "/files/b\xc3\xb6"
                                                                             "ard.png",
                                                                             0}))
                      .id;
        // The same name as in the row above, split for the same reason. The export looks for the
        // file under the data folder.
        write_file(data / "files" /
                       "b\xc3\xb6"
                       "ard.png",
                   "board icon bytes");

        // The icon paths given here are what goes into the save. The path that comes out of it is
        // read back further down.
        SetItemDto first{world.items.board_id, 0, 0};
        first.states.push_back(quorvane::testing::state_with_title("s0-" + new_uuid_v4(), "Play"));
        first.states[0].icon->path = "/files/source.png";
        first.states.push_back(quorvane::testing::state_with_title("s1-" + new_uuid_v4(), "Pause"));
        first.states[1].icon->path = "/files/other.svg";
        first.states[1].color = SetColorDto{"#ff0000"};
        // Copied out before the item is moved into the save. The first press action names this
        // second state, which is the link an import has to carry over to the new uuid.
        const std::string target = first.states[1].uuid;
        // Two levels of if-else with both "then" and "else" lists, and a last action from a
        // plugin's group, so the round trip covers nesting, absent settings and a group other than
        // "system".
        first.triggers.push_back(quorvane::testing::trigger(
            "press", {act("change-state", R"({"value":")" + target + R"("})"),
                      act("if-else", R"({"condition":{}})",
                          {{"then",
                            {act("delay", R"({"ms":5})"),
                             act("if-else", std::nullopt,
                                 {{"then", {act("play-sound", R"({"path":"/files/x.mp3"})")}}})}},
                           {"else", {act("open-board", R"({"boardUuid":"page-1"})")}}}),
                      act("do", R"({"x":1})", {}, "com.example.plugin")}));
        // Switches the plugin action off, so the round trip carries a false value as well as the
        // true ones.
        first.triggers.back().actions.back().enabled = false;
        first.triggers.push_back(quorvane::testing::trigger("release", {act("next-state")}));
        ReconcileEventDto event;
        event.name = "Tick";
        event.settings = R"({"a":1})";
        event.actions = {act("set-variable", R"({"uuid":"v","value":"x"})")};
        event.subscriptions.push_back(
            SetEventSubscriptionDto{"system", "interval", std::nullopt, R"({"ms":1000})"});
        first.events.push_back(std::move(event));
        first_item = world.items.save(std::move(first));
        // The first state's icon is a stored file, the second a built-in one.
        const auto stored = world.items.load(first_item);
        // The path is read from the saved row because the save may have given the file another
        // name. substr(7) drops the leading "/files/", which has seven characters.
        write_file(data / "files" / stored.states[0].icon->path.substr(7), "state icon bytes");
        // Set by SQL once the save is done. A path under /icons/ names no stored file, so the
        // archive carries it as text and holds no entry for it.
        world.items.database.execute("UPDATE icon SET path = '/icons/x.svg' WHERE state_id = " +
                                     std::to_string(stored.states[1].id));

        // Stands on the page and not on the first board, so the second board of the export has an
        // item too.
        SetItemDto second{page_id, 1, 2};
        second.triggers.push_back(quorvane::testing::trigger(
            "hold",
            {act("random-action", std::nullopt, {{"actions", {act("next-state"), act("random-state")}}})}));
        world.items.save(std::move(second));
    }

    // Row counts and the file store's listing: what a refused import must leave as it was.
    std::string snapshot() {
        // Counts rows and lists file names. A value changed in place, in a row or in a file, does
        // not show in this text.
        std::string text;
        for (const char* table :
             {"profile", "board", "page", "layout", "style", "item", "state", "title", "icon", "color",
              "trigger", "action_list", "action", "action_child_list", "event", "event_source"}) {
            text += std::string(table) + "=" +
                    std::to_string(world.items.count("SELECT COUNT(*) FROM `" + std::string(table) + "`")) +
                    " ";
        }
        // A set, because a directory walk returns files in no fixed order and two snapshots are
        // compared as text.
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(data / "files"))
            files.insert(entry.path().string());
        for (const auto& file : files) text += file + " ";
        return text;
    }

    // The counter gives each archive a new name, so a test can write several without replacing an
    // earlier one.
    fs::path put_archive(const std::string& bytes) {
        const fs::path path = root / ("in-" + std::to_string(++archives) + ".zip");
        write_file(path, bytes);
        return path;
    }

    quorvane::testing::EngineWorld world;
    fs::path root;
    fs::path data;
    // This initialiser calls service_with, which reads `world` and `files`, so both have to stay
    // declared above it. The empty braces mean the default limits.
    TransferService service = service_with({});
    // Both ids stay 0 until seed() has run.
    std::int32_t page_id = 0;
    std::int32_t first_item = 0;
    int archives = 0;
};

// The document with what an import makes new blanked out: state uuids, copied file names (whose
// bytes must equal the source's), and change-state targets (which must name a state of their own
// item, by the same place in its list).
TransferProfileArchive comparable(TransferProfileArchive document, const fs::path& data) {
    // Turns "/files/bg.jpg" into "file:" followed by the file's bytes, so two names compare equal
    // when their contents do. Paths such as "/icons/tile.svg" stay as they are and have to match
    // literally.
    const auto blank_file = [&](std::string& value) {
        if (!is_file_reference(value)) return;
        // substr(1) drops the leading slash. Joining an absolute path would discard `data` and
        // look in the root of the file system.
        const fs::path file = data / value.substr(1);
        value = "file:" + read_file(file);
    };
    const auto blank_optional = [&](std::optional<std::string>& value) {
        if (value) blank_file(*value);
    };
    // A std::function, because the lambda calls itself for child lists and needs a name to do so.
    std::function<void(std::vector<TransferAction>&, const std::vector<std::string>&)> targets =
        [&](std::vector<TransferAction>& actions, const std::vector<std::string>& uuids) {
            for (auto& action : actions) {
                if (action.type == "change-state") {
                    // Takes for granted that a change-state has settings with a string "value", as
                    // the seeded one does.
                    auto settings = json::parse(*action.settings);
                    const std::string uuid = *settings->if_object()->find("value")->if_string();
                    const auto at = std::find(uuids.begin(), uuids.end(), uuid);
                    // The seeded target becomes "state #1" in both documents. A copy that still
                    // named the original's uuid would read "lost" and that uuid, and the
                    // comparison would fail.
                    action.settings =
                        at == uuids.end() ? "lost " + uuid : "state #" + std::to_string(at - uuids.begin());
                }
                // Child actions are looked up in the same list, since a nested change-state also
                // names a state of the item it belongs to.
                for (auto& [role, children] : action.children) targets(children, uuids);
            }
        };
    if (document.style) {
        blank_optional(document.style->item_background_image);
        blank_optional(document.style->background_image);
    }
    for (auto& board : document.boards) {
        blank_optional(board.icon);
        // Sorts by cell, so the order in which the items were stored plays no part in the
        // comparison.
        std::sort(board.items.begin(), board.items.end(), [](const auto& a, const auto& b) {
            return std::pair(a.row, a.col) < std::pair(b.row, b.col);
        });
        for (auto& item : board.items) {
            std::vector<std::string> uuids;
            // Collects the uuids before it clears them, and finishes before the actions are
            // rewritten, because `targets` finds places in this list.
            for (auto& state : item.states) {
                uuids.push_back(state.uuid.value_or(""));
                state.uuid.reset();
                if (state.icon) blank_file(state.icon->path);
            }
            for (auto& trigger : item.triggers) targets(trigger.actions, uuids);
            for (auto& event : item.events) targets(event.actions, uuids);
        }
    }
    return document;
}

TEST_F(TransferTest, ARoundTripGivesTheSameProfileWhoseChangeStateActionsStillWork) {
    seed();
    // None of these folders exists, so the export has to create them before it can write.
    const fs::path destination = root / "not" / "yet" / "there" / "profile";
    must(service.export_profile_archive(world.items.profile_id, destination, data));
    // Taken after the export, so the difference checked further down comes from the import.
    const auto before = snapshot();

    const ImportedProfile imported = must(service.import_profile_archive(destination, data));
    EXPECT_NE(imported.profile_id, world.items.profile_id);
    const auto boards =
        must(state::SqliteBoardRepository().list_by_profile(connection(), imported.profile_id));
    // The board the world came with and the page added by seed().
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(imported.first_board_id, boards[0].id);
    EXPECT_EQ(boards[0].uuid, "board-1");

    // Both profiles are loaded through the same service, so they are compared in the form the
    // archive carries.
    const auto original = must(service.load_profile_document(world.items.profile_id));
    const auto copy = must(service.load_profile_document(imported.profile_id));
    EXPECT_EQ(comparable(copy, data), comparable(original, data));
    // Nothing was shared: new state uuids, new file names.
    EXPECT_NE(copy.boards[0].items[0].states[0].uuid, original.boards[0].items[0].states[0].uuid);
    EXPECT_NE(copy.style->background_image, original.style->background_image);
    // Built-in icons are referred to and not copied, so their paths come through unchanged while
    // the stored files get new names.
    EXPECT_EQ(copy.style->item_background_image, "/icons/tile.svg");
    EXPECT_EQ(copy.boards[0].items[0].states[1].icon->path, "/icons/x.svg");
    // A copied state icon is named after the new state's uuid and keeps the suffix of its source.
    EXPECT_TRUE(copy.boards[0].items[0].states[0].icon->path.starts_with(
        "/files/" + *copy.boards[0].items[0].states[0].uuid + ".png"));
    // An import that succeeds does change the snapshot. The refusal tests rely on this when they
    // expect it to stay the same.
    EXPECT_NE(before, snapshot());

    // Pressing the imported item changes to its own second state.
    const auto item =
        must(world.items.repositories.items->find_at_position(connection(), {boards[0].id, 0, 0}));
    ASSERT_TRUE(item.has_value());
    const auto states = world.items.load(item->id).states;
    // Compiles the imported item's own press trigger. Its first step comes from the change-state
    // action, whose uuid must by now lead to a state of this item.
    const auto steps = must(world.compile_trigger("press", item->id));
    ASSERT_FALSE(steps.empty());
    ASSERT_TRUE(steps[0].is<domain::ActionKind::SetState>());
    EXPECT_EQ(steps[0].as<domain::ActionKind::SetState>()->state_id, states[1].id);
    // Runs the compiled steps as well, so the stored current state confirms what the compiled id
    // promised.
    world.run(steps, item->id);
    EXPECT_EQ(world.current_state(item->id), states[1].id);

    // A second import makes a second profile with the same board uuids.
    const ImportedProfile again = must(service.import_profile_archive(destination, data));
    // The profile ids differ although both imports read the same archive.
    EXPECT_NE(again.profile_id, imported.profile_id);
}

TEST_F(TransferTest, TheArchiveHoldsItsEntriesInOrderWithFixedSettings) {
    seed();
    const fs::path destination = root / "out.zip";
    must(service.export_profile_archive(world.items.profile_id, destination, data));
    const std::string bytes = read_file(destination);

    const auto document = must(service.load_profile_document(world.items.profile_id));
    // The manifest and the document come first, then the files in the order in which the document
    // refers to them.
    std::vector<std::string> expected = {"manifest.json", "profile.json"};
    for (const auto& reference : collect_referenced_asset_files(document)) {
        expected.push_back(must(archive_asset_path(reference)));
    }
    ASSERT_EQ(expected.size(), 5u);  // the background, the page icon and one state icon
    const auto records = testing::central_directory(bytes);
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.name);
        // Method 8 is deflate in the zip format, used here even for entries of a few bytes.
        EXPECT_EQ(record.method, 8) << record.name;
        // Time 0 and a date with month 1 and day 1, (1 << 5) | 1 = 33, are midnight on 1 January
        // 1980, the earliest a zip can state. The time of the export leaves no trace in the entry.
        EXPECT_EQ(record.time, 0) << record.name;
        EXPECT_EQ(record.date, (1 << 5) | 1) << record.name;
        // The high byte of this field names the system the attributes belong to, and 3 is Unix.
        // The upper half of the external attributes is then a Unix mode, here a regular file with
        // permissions 0644.
        EXPECT_EQ(record.made_by >> 8, 3) << record.name;
        EXPECT_EQ(record.external >> 16, 0100644u) << record.name;
        EXPECT_EQ(record.extra_length, 0) << record.name;  // no zip64, no extra names
        // The cast matters where char is signed: the byte 0xc3 would be negative there and pass
        // for ASCII.
        const bool ascii = std::all_of(record.name.begin(), record.name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // Bit 11 marks a name as UTF-8. It is expected on the page icon's entry and on none of the
        // ASCII names.
        EXPECT_EQ((record.flags & 0x0800) != 0, !ascii) << record.name;
        // Bit 0 would mark the entry as encrypted.
        EXPECT_EQ(record.flags & 0x0001, 0) << record.name;
        // Bits 1 and 2 tell the deflate level: none for the normal levels, bit 1 for the best.
        EXPECT_EQ(record.flags & 0x0006, 0) << record.name;
    }
    EXPECT_EQ(names, expected);
    // The document deflated by zlib at its default level, as libzip sets zlib up.
    const std::string text = write_transfer_document(document);
    // Room enough for the whole result, so one deflate call with Z_FINISH can reach the end of the
    // stream.
    std::string deflated(compressBound(text.size()), '\0');
    z_stream stream{};
    // The negative window size asks for raw deflate data without zlib's header and checksum, which
    // is how a zip entry holds it. Level 6 is zlib's default, and 9 is the memory level.
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // next_in may be declared as a pointer to non-const data, hence the cast. deflate does not
    // write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer down to the bytes produced. The count is in the stream, so it is read before
    // the stream is ended.
    deflated.resize(stream.total_out);
    deflateEnd(&stream);
    // The record at index 1 is profile.json, by the order checked above.
    EXPECT_EQ(testing::stored_data(bytes, records[1]), deflated);

    // The keys are the references used in the document, such as "/files/bg.jpg", not the entry
    // names that begin with "assets/".
    const auto assets = must(must(read_profile_archive(bytes)).asset_contents());
    EXPECT_EQ(assets.at("/files/bg.jpg"), "background bytes");
    EXPECT_EQ(assets.at("/files/b\xc3\xb6"
                        "ard.png"),
              "board icon bytes");

    zip_error_t error;
    // The 0 tells libzip not to free the buffer. It stays with `bytes`, which must outlive the
    // archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_file_t* manifest = zip_fopen(archive, "manifest.json", 0);
    ASSERT_NE(manifest, nullptr);
    char buffer[256];
    const auto count = zip_fread(manifest, buffer, sizeof buffer);
    zip_fclose(manifest);
    // Closes the archive without writing anything back.
    zip_discard(archive);
    // The manifest is indented by two spaces and ends without a newline.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)),
              "{\n  \"format\": \"quorvane-profile\",\n  \"version\": 1\n}");
}

TEST_F(TransferTest, ARefusedImportNamesItsReasonAndChangesNothing) {
    // One case below uses this item twice, which puts two items in the cell at row 0, column 0.
    const std::string item_with_icon =
        R"({"row":0,"col":0,"states":[{"icon":{"path":"/files/a.png"}}],"triggers":[],"events":[]})";
    // The `false` keeps the document's text readable in the archive bytes, so the next line can
    // find a word in it.
    std::string damaged = craft_zip({{"manifest.json", std::string(manifest_text)},
                                     {"profile.json", R"({"name":"Checksum","boards":[]})", false}});
    // Changes one letter and no length, so the archive still has its structure and the recorded
    // checksum no longer fits the data.
    damaged[damaged.find("Checksum")] = 'c';
    struct Case {
        std::string name;
        std::string archive;
        std::string error;  // exact, or a prefix when it ends with "…"
    };
    // The manifest is judged before the document: "other format" holds a document that is no JSON
    // and still gets the format error. The format name is compared exactly, so a capital Q is
    // refused. For the negative version, column 41 is where the value ends: 39 characters come
    // before it and -1 takes up two. The last two cases hold a usable asset besides their fault,
    // so files copied before the failure have to be taken away again.
    const std::vector<Case> cases = {
        {"other version",
         craft_zip({{"manifest.json", R"({"format":"quorvane-profile","version":2})"},
                    {"profile.json", R"({"name":"x","boards":[]})"}}),
         "Unsupported archive format"},
        {"other format",
         craft_zip({{"manifest.json", R"({"format":"Quorvane-profile","version":1})"},
                    {"profile.json", "not read"}}),
         "Unsupported archive format"},
        {"negative version", craft_zip({{"manifest.json", R"({"format":"quorvane-profile","version":-1})"}}),
         "Infrastructure error: invalid value: integer `-1`, expected u32 at line 1 column 41"},
        {"not a zip", "just some text, no archive", "Infrastructure error: invalid Zip archive: …"},
        {"no manifest", craft_zip({{"profile.json", R"({"name":"x","boards":[]})"}}),
         "Infrastructure error: specified file not found in archive"},
        {"no document", craft_zip({{"manifest.json", std::string(manifest_text)}}),
         "Infrastructure error: specified file not found in archive"},
        {"bad checksum", damaged, "Infrastructure error: Invalid checksum"},
        {"encrypted entry",
         craft_zip({{"manifest.json", std::string(manifest_text)},
                    {"profile.json", R"({"name":"x","boards":[]})"},
                    {"assets/files/a.png", "secret", true, "password"}}),
         "Infrastructure error: unsupported Zip archive: Password required to decrypt file"},
        {"bad trigger type",
         craft_zip(
             {{"manifest.json", std::string(manifest_text)},
              {"profile.json",
               R"({"name":"x","boards":[{"uuid":"b","items":[{"row":0,"col":0,"states":[],"triggers":[{"type":"tap","actions":[]}],"events":[]}]}]})"}}),
         "Invalid item state: unknown TriggerType: 'tap'"},
        {"nesting one past the limit",
         craft_zip({{"manifest.json", std::string(manifest_text)}, {"profile.json", nested_document(41)}}),
         "Infrastructure error: recursion limit exceeded at line 1 column …"},
        {"missing asset after a copied one",
         craft_zip(
             {{"manifest.json", std::string(manifest_text)},
              {"profile.json",
               R"({"name":"x","style":{"backgroundImage":"/files/bg.jpg"},"boards":[{"uuid":"b","icon":"/files/a.png","items":[]}]})"},
              {"assets/files/bg.jpg", "bg"}}),
         "Infrastructure error: Missing asset in archive: /files/a.png"},
        {"two items in one cell after their files",
         craft_zip({{"manifest.json", std::string(manifest_text)},
                    {"profile.json", R"({"name":"x","boards":[{"uuid":"b","items":[)" + item_with_icon + "," +
                                         item_with_icon + "]}]}"},
                    {"assets/files/a.png", "icon"}}),
         "Infrastructure error: …"},
    };
    // Taken once for all the cases, so anything a refused import left behind would also fail the
    // cases after it.
    const std::string before = snapshot();
    for (const auto& c : cases) {
        const auto outcome = service.import_profile_archive(put_archive(c.archive), data);
        ASSERT_FALSE(outcome) << c.name;
        const std::string text = outcome.error().text();
        if (c.error.ends_with("…")) {
            // The ellipsis takes three bytes in UTF-8, hence the 3. What remains must be the start
            // of the message, and the rest may vary.
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 3))) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.error) << c.name;
        }
        // Covers the rows and the file store together, whatever stage the import had reached.
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    // One level less reads and imports.
    must(service.import_profile_archive(put_archive(craft_zip({{"manifest.json", std::string(manifest_text)},
                                                               {"profile.json", nested_document(40)}})),
                                        data));
}

TEST_F(TransferTest, BombsAndOversizeArchivesAreRefusedBeforeAnythingIsWritten) {
    std::string noise;
    // 4096 bytes of varied content that come out the same on each run. Entered with `false`, they
    // alone make an archive larger than the 3000 bytes allowed below.
    for (int index = 0; index < 4096; ++index) noise += static_cast<char>((index * 7919 + index / 13) % 251);
    const std::string valid_head = std::string(manifest_text);
    const std::string document = R"({"name":"x","boards":[]})";
    // The limits are small enough to be crossed one at a time. The total of 3000 lies above the
    // 2000 for one entry, so two entries that pass singly can still be too much together.
    ArchiveLimits small;
    small.max_archive_bytes = 3000;
    small.max_entries = 3;
    small.max_entry_bytes = 2000;
    small.max_total_bytes = 3000;
    // Ten items whose states show one picture of 1000 bytes: 10000 bytes of copies.
    std::string items;
    // Ten cells that refer to the same picture. The archive holds it once, while the import makes
    // a copy for each reference.
    for (int index = 0; index < 10; ++index) {
        if (index > 0) items += ",";
        items += R"({"row":0,"col":)" + std::to_string(index) +
                 R"(,"states":[{"icon":{"path":"/files/a.png"}}],"triggers":[],"events":[]})";
    }
    const std::string many_copies =
        craft_zip({{"manifest.json", valid_head},
                   {"profile.json", R"({"name":"x","boards":[{"uuid":"b","items":[)" + items + "]}]}"},
                   {"assets/files/a.png", std::string(1000, 'p')}});
    ArchiveLimits copies_cap;
    // One byte less than the ten copies of 1000 bytes need.
    copies_cap.max_written_bytes = 9999;
    // Data that runs past what the entry declares, or stops short of it.
    std::string longer = craft_zip({{"manifest.json", valid_head},
                                    {"profile.json", document},
                                    {"assets/files/big.bin", std::string(std::size_t{8} << 20, '\0')}});
    // The entry unpacks to 8 MiB of zeros but now declares 1000 bytes. A reader that believed the
    // declared size would find far more data than it had planned for.
    testing::set_declared_size(longer, "assets/files/big.bin", 1000);
    std::string shorter = craft_zip(
        {{"manifest.json", valid_head}, {"profile.json", document}, {"assets/files/big.bin", noise, false}});
    // The opposite fault: 4096 bytes are there and 5000 are declared.
    testing::set_declared_size(shorter, "assets/files/big.bin", 5000);
    struct Case {
        std::string name;
        ArchiveLimits limits;
        std::string archive;
        std::string error;
    };
    // Each case is built to cross one limit. The 2500 equal bytes deflate to very little, so the
    // archive passes its size limit and the entry is what fails. For the total, the document has
    // 24 + 1500 = 1524 bytes and the other entry 1900: each is under 2000, and together they come
    // to 3424. Empty braces stand for the default limits, under which just the false sizes can be
    // the reason.
    const std::vector<Case> cases = {
        {"oversize archive", small,
         craft_zip({{"manifest.json", valid_head},
                    {"profile.json", document},
                    {"assets/files/n.bin", noise, false}}),
         "Infrastructure error: profile archive is larger than its limit of 3000 bytes"},
        {"too many entries", small,
         craft_zip({{"manifest.json", valid_head}, {"profile.json", document}, {"a", "1"}, {"b", "2"}}),
         "Infrastructure error: profile archive has more than 3 entries"},
        {"oversize entry", small,
         craft_zip({{"manifest.json", valid_head},
                    {"profile.json", document},
                    {"assets/files/big.bin", std::string(2500, 'a')}}),
         "Infrastructure error: profile archive entry unpacks past its limit of 2000 bytes: "
         "assets/files/big.bin"},
        {"entries past the total", small,
         craft_zip({{"manifest.json", valid_head},
                    {"profile.json", document + std::string(1500, ' ')},
                    {"assets/files/big.bin", std::string(1900, 'a')}}),
         "Infrastructure error: profile archive unpacks past its limit of 3000 bytes"},
        {"data past its declared size",
         {},
         longer,
         "Infrastructure error: profile archive entry holds more than the 1000 bytes it declares: "
         "assets/files/big.bin"},
        {"data short of its declared size", {}, shorter, "Infrastructure error: …"},
        {"copies past the cap", copies_cap, many_copies,
         "Infrastructure error: profile import writes past its limit of 9999 bytes into the file store"},
    };
    const std::string before = snapshot();
    for (const auto& c : cases) {
        // A service with the case's limits over the same database and file store, so one snapshot
        // serves all the cases.
        auto limited = service_with(c.limits);
        const auto outcome = limited.import_profile_archive(put_archive(c.archive), data);
        ASSERT_FALSE(outcome) << c.name;
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(outcome.error().text().starts_with(c.error.substr(0, c.error.size() - 3)))
                << c.name << ": " << outcome.error().text();
        } else {
            EXPECT_EQ(outcome.error().text(), c.error) << c.name;
        }
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    // At the cap the copies are made, one per reference, each with the picture's bytes.
    copies_cap.max_written_bytes = 10000;
    // The same archive as in the refused case. With the limit at exactly 10 x 1000 bytes it goes
    // through, so reaching the limit is allowed and passing it is not.
    const ImportedProfile imported =
        must(service_with(copies_cap).import_profile_archive(put_archive(many_copies), data));
    const auto copy = must(service.load_profile_document(imported.profile_id));
    std::set<std::string> paths;
    for (const auto& item : copy.boards[0].items) {
        paths.insert(item.states[0].icon->path);
        EXPECT_EQ(read_file(data / item.states[0].icon->path.substr(1)), std::string(1000, 'p'));
    }
    // Ten different paths show that no two items share a file.
    EXPECT_EQ(paths.size(), 10u);
}

TEST_F(TransferTest, TheProgramsOwnExportOfAHighlyCompressibleBackgroundImports) {
    // A 3 MiB picture of one colour deflates to a few KB.
    std::string picture = "BM";
    // Fills up to 3 x 1048576 = 3145728 bytes with one repeated value after the two letters.
    picture.resize(std::size_t{3} << 20, '\x7f');
    state::SqliteProfileRepository profiles;
    must(profiles.upsert_style(connection(),
                               state::StoredStyle{world.items.profile_id, 8, 1, std::nullopt, 4, std::nullopt,
                                                  std::nullopt, "/files/plain.bmp", std::nullopt}));
    // The import has to read this back byte for byte, so the test keeps `picture` for the
    // comparisons below.
    write_file(data / "files" / "plain.bmp", picture);
    // The board shows it too: a second copy, taken from the first.
    world.items.database.execute("UPDATE board SET icon = '/files/plain.bmp'");
    const fs::path destination = root / "plain.zip";
    must(service.export_profile_archive(world.items.profile_id, destination, data));
    // Under 65536 bytes for a picture of 3145728 means a ratio above 48 to 1. The default limits
    // must not mistake that for an archive that unpacks without bounds.
    EXPECT_LT(fs::file_size(destination), std::uintmax_t{64} << 10);

    const ImportedProfile imported = must(service.import_profile_archive(destination, data));
    const auto copy = must(service.load_profile_document(imported.profile_id));
    ASSERT_TRUE(copy.style && copy.style->background_image);
    EXPECT_NE(*copy.style->background_image, "/files/plain.bmp");
    EXPECT_EQ(read_file(data / copy.style->background_image->substr(1)), picture);
    ASSERT_TRUE(copy.boards[0].icon);
    // Two references to one file become two files with the same bytes, so changing one picture
    // later does not touch the other.
    EXPECT_NE(*copy.boards[0].icon, *copy.style->background_image);
    EXPECT_EQ(read_file(data / copy.boards[0].icon->substr(1)), picture);
    // The file store made that second copy.
    const auto calls = files->calls();
    // Two references need two files. One copy_file call shows that the other file was made from
    // the archive's data and not by copying.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("copy_file "); }),
              1);
}

TEST_F(TransferTest, OfTwoEntriesWithOneNameTheLaterCounts) {
    // Its name and its icon tell which entries were used: "later" for the document and "icon" for
    // the picture's bytes.
    const std::string document =
        R"({"name":"later","boards":[{"uuid":"b","icon":"/files/a.png","items":[]}]})";
    struct Case {
        std::string name;
        std::vector<CraftedEntry> entries;
        std::vector<std::pair<std::string, std::string>> renames;  // written name, name in the archive
    };
    // In each case the earlier entry of a doubled name would give itself away: a manifest with
    // version 2 or no JSON at all, a document named "earlier" or one that cannot be read, a
    // picture holding "old".
    const std::vector<Case> cases = {
        {"manifest",
         {{"manifest.json", R"({"format":"quorvane-profile","version":2})"},
          {"manifest.jsoo", std::string(manifest_text)},
          {"profile.json", document},
          {"assets/files/a.png", "icon"}},
         {{"manifest.jsoo", "manifest.json"}}},
        {"document",
         {{"manifest.json", std::string(manifest_text)},
          {"profile.json", R"({"name":"earlier","boards":[]})"},
          {"profile.jsoo", document},
          {"assets/files/a.png", "icon"}},
         {{"profile.jsoo", "profile.json"}}},
        {"document before the manifest",
         {{"profile.json", "not read"},
          {"manifest.json", "not read either"},
          {"assets/files/a.png", "old"},
          {"profile.jsoo", document},
          {"manifest.jsoo", std::string(manifest_text)},
          {"assets/files/a.pnq", "icon"}},
         {{"profile.jsoo", "profile.json"}, {"manifest.jsoo", "manifest.json"}, {"a.pnq", "a.png"}}},
    };
    for (const auto& c : cases) {
        std::string bytes = craft_zip(c.entries);
        // Done on the finished bytes, as libzip will not write the same name twice. The old and
        // new names have the same length, so the offsets and lengths in the archive still hold.
        for (const auto& [from, to] : c.renames) testing::rename_entries(bytes, from, to);
        const auto imported = service.import_profile_archive(put_archive(bytes), data);
        ASSERT_TRUE(imported) << c.name << ": " << imported.error().text();
        const auto copy = must(service.load_profile_document(imported->profile_id));
        // An import that succeeded with the earlier document would show here as "earlier".
        EXPECT_EQ(copy.name, "later") << c.name;
        EXPECT_EQ(read_file(data / copy.boards[0].icon->substr(1)), "icon") << c.name;
    }
}

TEST_F(TransferTest, OnlyRegularFilesAreOpened) {
    seed();
    const fs::path fifo = root / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO nobody writes to would hold an open that waits for a writer; the test plays the
    // writer if the import has not answered in time, so that a fault fails instead of hanging.
    auto import = std::async(std::launch::async, [&] { return service.import_profile_archive(fifo, data); });
    // Ten seconds is far more than a refusal needs. It bounds how long a waiting import can hold
    // up the test.
    if (import.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening a FIFO for writing without blocking succeeds when a reader is waiting and fails
        // otherwise, hence the check. Opening and closing it releases the reader, which then finds
        // the end of the data.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the import waited on a FIFO";
    }
    // Waits for the import to end, so no task is left using the fixture when the test returns.
    const auto from_fifo = import.get();
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().text(), "Infrastructure error: invalid Zip archive: not a regular file");
    // A folder gets the same answer as a FIFO, since neither is a regular file.
    const auto from_folder = service.import_profile_archive(root, data);
    ASSERT_FALSE(from_folder);
    EXPECT_EQ(from_folder.error().text(), "Infrastructure error: invalid Zip archive: not a regular file");

    // A FIFO standing in the file store for a referenced file.
    fs::remove(data / "files" / "bg.jpg");
    // Takes the place of the background that the seeded style refers to, so the export is sure to
    // meet it.
    ASSERT_EQ(::mkfifo((data / "files" / "bg.jpg").c_str(), 0600), 0);
    auto exported = std::async(std::launch::async, [&] {
        return service.export_profile_archive(world.items.profile_id, root / "out.zip", data);
    });
    if (exported.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The same way out as for the import, this time on the FIFO inside the file store.
        const int writer = ::open((data / "files" / "bg.jpg").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the export waited on a FIFO";
    }
    // It is no regular file, so it is left out like a missing one.
    must(exported.get());
    const auto names = testing::central_directory(read_file(root / "out.zip"));
    // The export succeeded, so the absent entry is the one sign that the background was passed
    // over.
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const auto& record) { return record.name == "assets/files/bg.jpg"; }));

    // A path with a NUL in it names no file: the export writes nothing, not even the name before it.
    const auto nul = service.export_profile_archive(
        world.items.profile_id, fs::path(std::string((root / "x.zip").string() + '\0' + ".txt")), data);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().text(), "Infrastructure error: the destination path holds a NUL character");
    // A system call reads a path up to its first NUL and would have made "x.zip" from this one.
    EXPECT_FALSE(fs::exists(root / "x.zip"));
}

TEST_F(TransferTest, RetargetingAChangeStateRewritesOnlyItsValue) {
    const std::string old_uuid = "11111111-2222-4333-8444-555555555555";
    // One item with two states, of which the first has the old uuid. The settings are themselves a
    // string in the document, so they are quoted as a whole and keep their inner spacing.
    const auto document_with = [&](const std::string& settings) {
        return R"({"name":"p","boards":[{"uuid":"b","items":[{"row":0,"col":0,"states":[{"uuid":")" +
               old_uuid +
               R"("},{"uuid":"other"}],"triggers":[{"type":"press","actions":[{"type":"change-state","group":"system","settings":)" +
               json::quote(settings) + R"(,"children":{}}]}],"events":[]}]}]})";
    };
    struct Case {
        std::string settings;
        std::string before;  // what is left of the text around the value
        std::string after;
    };
    // The first text has uneven spaces and the number 1.50, which parsing and writing anew would
    // tidy away. The second has another "value" inside a nested object ahead of the real one, and
    // that one must stay "k".
    const std::vector<Case> cases = {
        {R"({ "value" : ")" + old_uuid + R"(", "mode":1.50 , "x" : [ 1,2 ] })", R"({ "value" : )",
         R"(, "mode":1.50 , "x" : [ 1,2 ] })"},
        {R"({"a":{"value":"k"},"value":")" + old_uuid + R"("})", R"({"a":{"value":"k"},"value":)", "}"},
    };
    for (const auto& c : cases) {
        const auto imported = must(service.import_profile_archive(
            put_archive(craft_zip({{"manifest.json", std::string(manifest_text)},
                                   {"profile.json", document_with(c.settings)}})),
            data));
        const auto copy = must(service.load_profile_document(imported.profile_id));
        const auto& item = copy.boards[0].items[0];
        // The state's new uuid in quotes between two unchanged pieces of text, so any other
        // difference in the settings fails.
        const std::string expected = c.before + json::quote(*item.states[0].uuid) + c.after;
        EXPECT_EQ(item.triggers[0].actions[0].settings, expected) << c.settings;
    }
    // Settings naming no state of the item, or not a change-state, stay as they were.
    for (const std::string& settings : {std::string(R"({ "value" : "elsewhere" })"),
                                        std::string(R"({"value": 5 })"), std::string("not json")}) {
        const auto imported = must(service.import_profile_archive(
            put_archive(craft_zip(
                {{"manifest.json", std::string(manifest_text)}, {"profile.json", document_with(settings)}})),
            data));
        const auto copy = must(service.load_profile_document(imported.profile_id));
        // Covers a string that matches no state, a "value" that is a number, and text that is no
        // JSON. None of them makes the import fail.
        EXPECT_EQ(copy.boards[0].items[0].triggers[0].actions[0].settings, settings);
    }
}

TEST_F(TransferTest, AFailedExportLeavesTheDestinationAsItWas) {
    seed();
    const fs::path folder = root / "exports";
    const fs::path destination = folder / "profile.zip";
    // Stands for an archive the user already has. A failed export must leave these bytes alone.
    write_file(destination, "the earlier export");
    fs::create_directories(root / "outside");
    write_file(root / "outside" / "secret.txt", "not for archives");

    // Counts the folder's entries too: a single one means that no partly written file was left
    // beside the destination.
    const auto unchanged = [&](const std::string& name) {
        EXPECT_EQ(read_file(destination), "the earlier export") << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << name;
    };

    // No profile has this id, so the export fails before it has anything to write.
    auto missing = service.export_profile_archive(999, destination, data);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Profile not found: 999");
    unchanged("no profile");
    EXPECT_FALSE(fs::exists(root / "never" / "profile.zip"));
    EXPECT_FALSE(service.export_profile_archive(999, root / "never" / "profile.zip", data));
    // A successful export creates missing parent folders. A profile that does not exist has to be
    // noticed before that happens.
    EXPECT_FALSE(fs::exists(root / "never"));

    fs::remove(data / "files" / "bg.jpg");
    // The name still lies in the file store but leads to a file outside it. A missing file is left
    // out of the archive, whereas this one makes the export fail.
    fs::create_symlink(root / "outside" / "secret.txt", data / "files" / "bg.jpg");
    auto linked = service.export_profile_archive(world.items.profile_id, destination, data);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text(),
              "Infrastructure error: Referenced file lies outside the file store: /files/bg.jpg");
    unchanged("link out of the store");

    // From the data folder this path climbs to `root` and down to a file that exists, so the
    // refusal is about where it leads and not about a missing file.
    world.items.database.execute("UPDATE style SET background_image = '/files/../../outside/secret.txt'");
    auto climbing = service.export_profile_archive(world.items.profile_id, destination, data);
    ASSERT_FALSE(climbing);
    EXPECT_EQ(
        climbing.error().text(),
        "Infrastructure error: Referenced file lies outside the file store: /files/../../outside/secret.txt");
    unchanged("climbing reference");
}

// A picture whose file is gone, or has a folder in its place, is left out of the archive while
// its reference stays in the document; every other entry is written as usual.
TEST_F(TransferTest, AReferenceWithoutARegularFileGetsNoEntry) {
    seed();
    const auto document = must(service.load_profile_document(world.items.profile_id));
    const std::vector<std::string> references = collect_referenced_asset_files(document);
    ASSERT_EQ(references.size(), 3u);  // the background, the page icon and one state icon
    // Keeps the original bytes by reference, because the cases destroy the files and the next case
    // needs them again.
    std::map<std::string, std::string> stored;
    for (const auto& reference : references) stored[reference] = read_file(data / reference.substr(1));

    struct Case {
        std::string name;
        // Listed in the order of `references`, because the import's error is compared with the
        // first of them.
        std::vector<std::string> spoiled;  // the references left without a regular file
        std::function<void(const fs::path& file)> spoil;
    };
    // The third case runs its removal once per reference. After the first run the folder is gone,
    // and remove_all on a missing path does nothing.
    const std::vector<Case> cases = {
        {"missing file", {"/files/bg.jpg"}, [](const fs::path& file) { fs::remove(file); }},
        {"a folder in its place", {references[0], references[1]},
         [](const fs::path& file) {
             fs::remove(file);
             // Creates the folder under the file's old name, with another folder inside so that it
             // is not empty.
             fs::create_directories(file / "inside");
         }},
        {"no file store at all", references, [&](const fs::path&) { fs::remove_all(data / "files"); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Clears what the last case left, above all the folders standing in place of files, which
        // would keep write_file from putting the files back.
        fs::remove_all(data / "files");
        for (const auto& [reference, bytes] : stored) write_file(data / reference.substr(1), bytes);
        for (const auto& reference : entry.spoiled) entry.spoil(data / reference.substr(1));
        const fs::path destination = root / (entry.name + ".zip");

        must(service.export_profile_archive(world.items.profile_id, destination, data));

        const std::string bytes = read_file(destination);
        std::vector<std::string> expected = {"manifest.json", "profile.json"};
        for (const auto& reference : references) {
            // Drops the spoiled references and keeps the order of the others, so the check covers
            // the order as well as the choice.
            if (std::find(entry.spoiled.begin(), entry.spoiled.end(), reference) == entry.spoiled.end())
                expected.push_back(must(archive_asset_path(reference)));
        }
        std::vector<std::string> names;
        for (const auto& record : testing::central_directory(bytes)) names.push_back(record.name);
        EXPECT_EQ(names, expected);
        const auto read = must(read_profile_archive(bytes));
        // The document still has the references whose files were left out. The archive alone does
        // not hide that something is missing.
        EXPECT_EQ(read.document, document);
        for (const auto& [reference, content] : must(read.asset_contents()))
            EXPECT_EQ(content, stored.at(reference)) << reference;
        // Such an archive names what it lacks when imported.
        const auto imported = service.import_profile_archive(destination, data);
        ASSERT_FALSE(imported);
        // The import stops at the first reference it cannot find. With several missing, the
        // message names just that one.
        EXPECT_EQ(imported.error().text(), "Infrastructure error: Missing asset in archive: " + entry.spoiled[0]);
    }
}

// The export writes no archive that its own import would refuse as nested too deep: such an item
// is named, nothing is written and nothing changes; one level less exports and imports.
TEST_F(TransferTest, AnActionTreeTooDeepForTheArchiveIsRefusedNamingItsItem) {
    // An if-else chain `levels` deep; the innermost one has the given child lists.
    const auto chain = [](int levels, std::map<std::string, std::vector<SetActionDto>> innermost) {
        // Built from the inside out like nested_document: one action holding the given lists, then
        // `levels` - 1 more around it.
        SetActionDto action = act("if-else", std::nullopt, std::move(innermost));
        for (int level = 1; level < levels; ++level) action = act("if-else", std::nullopt, {{"then", {action}}});
        return std::vector<SetActionDto>{action};
    };
    struct Case {
        std::string name;
        int levels;
        std::map<std::string, std::vector<SetActionDto>> innermost;
        bool in_event;
        bool refused;
    };
    // 40 levels is the most an archive can hold, under a trigger or an event alike. In the last
    // case an empty "else" list below the 40th action is already one level too many.
    const std::vector<Case> cases = {
        {"40 levels under a trigger", 40, {}, false, false},
        {"40 levels under an event", 40, {}, true, false},
        {"41 levels under a trigger", 41, {}, false, true},
        {"41 levels under an event", 41, {}, true, true},
        {"40 levels and an empty list below", 40, {{"else", {}}}, false, true},
    };
    const fs::path destination = root / "exports" / "profile.zip";
    write_file(destination, "the earlier export");
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The error text below names this cell, row 2 and column 3, so the two have to change
        // together.
        SetItemDto deep{world.items.board_id, 2, 3};
        if (entry.in_event) {
            ReconcileEventDto event;
            event.name = "Deep";
            event.actions = chain(entry.levels, entry.innermost);
            deep.events.push_back(std::move(event));
        } else {
            deep.triggers.push_back(quorvane::testing::trigger("press", chain(entry.levels, entry.innermost)));
        }
        const std::int32_t id = world.items.save(std::move(deep));
        // Taken once the deep item is saved, so the comparison is about the export alone.
        const std::string before = world.items.dump();

        const auto exported = service.export_profile_archive(world.items.profile_id, destination, data);

        EXPECT_EQ(world.items.dump(), before);
        if (entry.refused) {
            ASSERT_FALSE(exported);
            // The message names the item by id and by cell.
            EXPECT_EQ(exported.error().text(), "Invalid item state: Item " + std::to_string(id) +
                                                   " at row 2, column 3 has actions nested deeper than a "
                                                   "profile archive holds (40 levels)");
            EXPECT_EQ(read_file(destination), "the earlier export");
            // A single entry in the folder means that no unfinished archive was left next to the
            // earlier one.
            EXPECT_EQ(std::distance(fs::directory_iterator(root / "exports"), fs::directory_iterator()), 1);
        } else {
            ASSERT_TRUE(exported) << exported.error().text();
            // An export that is allowed must also be one the import accepts, which holds the two
            // limits to the same depth.
            const auto imported = service.import_profile_archive(destination, data);
            EXPECT_TRUE(imported) << imported.error().text();
            // Puts the earlier bytes back, because a later refused case expects to find them.
            write_file(destination, "the earlier export");
        }
        // The item has to go before the next case: it occupies the cell, and as part of the
        // profile it would make each later export fail too.
        world.items.database.execute("DELETE FROM item WHERE id = " + std::to_string(id));
    }
}

TEST(ProfileDocumentTest, ReadsEveryRecordStrictlyWithPositionedFailures) {
    // The reader's error is plain text, so success can be mapped to "ok" and both outcomes
    // compared as strings.
    const auto read = [](const std::string& text) {
        auto document = read_transfer_document(text);
        return document ? std::string("ok") : document.error();
    };
    const std::string item = R"({"row":0,"col":0,"states":[],"triggers":[],"events":[]})";
    // Wraps the item's text in the smallest document that holds it. The wrapping counts towards
    // the columns expected below.
    const auto with_item = [](const std::string& item_text) {
        return R"({"name":"p","boards":[{"uuid":"b","items":[)" + item_text + "]}]}";
    };
    // Adds an item and a press trigger around a single action, for the cases about an action's own
    // fields.
    const auto with_action = [&](const std::string& action) {
        return with_item(R"({"row":0,"col":0,"states":[],"triggers":[{"type":"press","actions":[)" + action +
                         R"(]}],"events":[]})");
    };
    struct Case {
        std::string text;
        std::string error;  // the message; "ok" when it reads
    };
    // The columns count from 1 and point at where reading stopped. A missing field is reported at
    // the closing brace, so the 12 characters of the first text give column 12. A doubled key is
    // reported at the end of its second name, column 30. Keys are compared exactly, so "Row" is an
    // unknown key and is skipped. A record may also be an array of its fields in order, and then
    // the number of elements has to fit.
    const std::vector<Case> cases = {
        {R"({"name":"x"})", "missing field `boards` at line 1 column 12"},
        {R"({"name":"x","boards":[],"name":"y"})", "duplicate field `name` at line 1 column 30"},
        {R"({"name":"x","boards":[]} x)", "trailing characters at line 1 column 26"},
        {with_item(R"({"row":0,"col":0,"states":[],"triggers":[]})"),
         "missing field `events` at line 1 column 86"},
        {with_item(R"({"row":0,"col":0,"states":[],"triggers":[],"events":[],"Row":"x"})"), "ok"},
        {with_item(R"({"row":2147483648,"col":0,"states":[],"triggers":[],"events":[]})"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 60"},
        {R"({"name":"x","layout":{"rows":1.5},"boards":[]})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 32"},
        {with_item(R"({"row":0,"col":0,"states":[{"title":{"align":"center"}}],"triggers":[],"events":[]})"),
         "unknown variant `center`, expected one of `top`, `middle`, `bottom` at line 1 column 96"},
        {with_item(
             R"({"row":0,"col":0,"states":[{"title":{"align":{"bottom":null}}}],"triggers":[],"events":[]})"),
         "ok"},
        {with_action(R"({"type":"t","group":"g","enabled":null,"children":{}})"),
         "invalid type: null, expected a boolean at line 1 column 149"},
        {with_action(R"({"type":"t","group":"g"})"), "missing field `children` at line 1 column 135"},
        {with_action(R"({"type":"t","group":"g","settings":{},"children":{}})"),
         "invalid type: map, expected a string at line 1 column 148"},
        {with_action(R"(["t","g",null,true,{}])"), "ok"},
        {with_action(R"(["t","g",null,true])"),
         "invalid length 4, expected struct TransferAction with 5 elements at line 1 column 130"},
        {R"({"name":"x","boards":[{"uuid":"b","page":[],"items":[]}]})",
         "invalid length 0, expected struct TransferPage with 1 element at line 1 column 43"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.error) << c.text;

    // Two lists under one role: the later one stays.
    const auto read_twice = read_transfer_document(with_action(
        R"({"type":"t","group":"g","children":{"then":[],"then":[{"type":"c","group":"g","children":{}}]}})"));
    ASSERT_TRUE(read_twice) << read_twice.error();
    const auto& twice = *read_twice;
    const auto& action = twice.boards[0].items[0].triggers[0].actions[0];
    // The action had no "enabled" key and reads as enabled. The same key with null was refused
    // above, so absent and null are not the same here.
    EXPECT_TRUE(action.enabled);
    ASSERT_EQ(action.children.at("then").size(), 1u);
    EXPECT_EQ(action.children.at("then")[0].type, "c");
}

TEST(ProfileDocumentTest, UnlistedValuesAndTheStateUuidNeverRefuseADocument) {
    // Places one state's text in a document with a single board and item, so the cases can look at
    // states[0].
    const auto with_state = [](const std::string& state) {
        return R"({"name":"p","boards":[{"uuid":"b","items":[{"row":0,"col":0,"states":[)" + state +
               R"(],"triggers":[],"events":[]}]}]})";
    };
    // Deeper than the nesting limit, and only skipped.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // Built by a lambda called on the spot: 300 objects inside one another, where `deep` has
    // arrays, since the two are skipped in different ways.
    const std::string deep_objects = [] {
        std::string text;
        for (int level = 0; level < 300; ++level) text += R"({"k":)";
        text += "null";
        for (int level = 0; level < 300; ++level) text += "}";
        return text;
    }();
    struct Case {
        std::string text;
        std::optional<std::string> uuid;  // of the first state
    };
    // A uuid that is no string, or appears twice, counts as absent and does not refuse the
    // document, even when both values are strings. The array form of a state has no place for a
    // uuid and gives none. Unknown keys are skipped at any depth tried here, with what follows
    // them still read, as "s-3" and "s-4" show.
    const std::vector<Case> cases = {
        {with_state(R"({"uuid":"s-1"})"), "s-1"},
        {with_state(R"({"uuid":5})"), std::nullopt},
        {with_state(R"({"uuid":null})"), std::nullopt},
        {with_state(R"({"uuid":{"a":[1,2]}})"), std::nullopt},
        {with_state(R"({"uuid":"s-1","uuid":"s-2"})"), std::nullopt},
        {with_state(R"({"uuid":"s-1","name":"n","uuid":7})"), std::nullopt},
        {with_state(R"({"uuid":)" + deep + "}"), std::nullopt},
        {with_state(R"({"name":null,"extra":)" + deep + R"(,"uuid":"s-3"})"), "s-3"},
        {with_state(R"(["n",null,null,null])"), std::nullopt},
        {R"({"name":"p","unknown":)" + deep + R"(,"boards":[]})", std::nullopt},
        {R"({"name":"p","unknown":)" + deep_objects + R"(,"boards":[]})", std::nullopt},
        // Numbers beyond a double's range are skipped, not converted.
        {with_state(R"({"uuid":1e400})"), std::nullopt},
        {with_state(R"({"name":"n","extra":[1e400,{"x":-2E+999}],"uuid":"s-4"})"), "s-4"},
        {R"({"name":"p","unknown":1e400,"boards":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_transfer_document(c.text);
        // Prints the first 120 characters of the text, because some of these texts are hundreds of
        // brackets long.
        ASSERT_TRUE(read) << c.text.substr(0, 120) << ": " << read.error();
        // The cases without boards have no state to look at. For them it is enough that the
        // document reads.
        if (!read->boards.empty()) {
            EXPECT_EQ(read->boards[0].items[0].states[0].uuid, c.uuid) << c.text;
        }
    }
    // What is skipped must still be JSON, and a listed value of the wrong type still refuses.
    EXPECT_EQ(read_transfer_document(with_state(R"({"uuid":[1,}])")).error(),
              "expected value at line 1 column 82");
    // A state's name is a listed key, so a number there is refused, although the same number as
    // uuid is accepted and dropped.
    EXPECT_EQ(read_transfer_document(with_state(R"({"name":5})")).error(),
              "invalid type: integer `5`, expected a string at line 1 column 79");
    // A listed key keeps its refusal of such a number, and a record's extra array value is trailing.
    EXPECT_EQ(read_transfer_document(R"({"name":"x","layout":{"rows":1e400},"boards":[]})").error(),
              "number out of range at line 1 column 34");
    // A page has one field, so the second element is already too much. Column 49 is the last
    // character of 1e400, and the error is about the extra element, not about its range.
    EXPECT_EQ(read_transfer_document(R"({"name":"x","boards":[{"uuid":"b","page":[0,1e400],"items":[]}]})").error(),
              "trailing characters at line 1 column 49");
}

TEST(ProfileDocumentTest, WritesEveryKeyIndentedAndReadsBackTheSame) {
    TransferProfileArchive document;
    // Has quotes and a line break, both of which need an escape in JSON.
    document.name = "Name \"quoted\"\n";
    TransferBoard board{"u", std::nullopt, std::nullopt, TransferPage{0}, {}};
    TransferItem item;
    // A state with nothing set, to show that the keys of absent values are still written, as null.
    item.states.push_back(TransferState{});
    // The path in the settings is there for the last check of this test: text inside settings does
    // not count as a reference to a stored file.
    TransferAction action{"if", "system", R"({"a":"/files/x.png"})", true, {}};
    action.children["then"] = {TransferAction{"c", "system", std::nullopt, false, {}}};
    item.triggers.push_back(TransferTrigger{"press", {action}});
    board.items.push_back(item);
    document.boards.push_back(board);
    // A board without a page and without items, so an absent page and an empty list are both
    // written.
    document.boards.push_back(TransferBoard{"f", "Folder", std::nullopt, std::nullopt, {}});

    const std::string text = write_transfer_document(document);
    EXPECT_TRUE(text.starts_with(
        "{\n  \"name\": \"Name \\\"quoted\\\"\\n\",\n  \"layout\": null,\n  \"style\": null,\n"))
        << text;
    // A page at position 0 is written out in full, so zero is not taken for an absent value.
    EXPECT_NE(text.find("\"page\": {\n        \"position\": 0\n      },"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": null,\n              \"title\": null,\n              \"icon\": null,\n"
                        "              \"color\": null,"),
              std::string::npos)
        << text;
    // An empty list stays on one line as [], and the text ends with the closing brace and no
    // newline.
    EXPECT_NE(text.find("\"items\": []\n    }\n  ]\n}"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("}"));
    const auto back = read_transfer_document(text);
    ASSERT_TRUE(back) << back.error();
    // Compares the whole document, which also covers the fields that the text searches above leave
    // out.
    EXPECT_EQ(*back, document);
    // A referenced file inside settings is no file reference.
    EXPECT_TRUE(collect_referenced_asset_files(document).empty());
}

TEST(ProfileArchiveTest, MapsFileReferencesToEntriesAndNothingElse) {
    // Puts "assets" in front of the reference and keeps subfolders as they are.
    EXPECT_EQ(must(archive_asset_path("/files/a.png")), "assets/files/a.png");
    EXPECT_EQ(must(archive_asset_path("/files/sub/a.png")), "assets/files/sub/a.png");
    // The prefix is matched with its letter case and its closing slash, so "/FILES/a.png" and a
    // bare "/files" are refused like an empty text.
    for (const std::string text : {"/FILES/a.png", "/icons/a.svg", "", "/files"}) {
        auto mapped = archive_asset_path(text);
        ASSERT_FALSE(mapped) << text;
        EXPECT_EQ(mapped.error().text(), "Unsupported asset path: " + text);
    }
    // libzip writes no two entries of one name, so the second is renamed in the bytes.
    std::string bytes = craft_zip({{"profile.json", R"({"name":"x","boards":[]})"},
                                   {"assets/files/", ""},
                                   {"assets/files/sub/a.png", "1"},
                                   {"assets/icons/a.png", "2"},
                                   {"files/a.png", "3"},
                                   {"assets/files/b.png", "old"},
                                   {"assets/files/b.pnq", "new"},
                                   {"manifest.json", std::string(manifest_text)}});
    // A zip holds each name twice, in front of the data and in the central directory, so the loop
    // runs until both are changed. Index 4 is the last letter, and replacing it keeps the length.
    for (auto at = bytes.find("b.pnq"); at != std::string::npos; at = bytes.find("b.pnq"))
        bytes[at + 4] = 'g';
    const auto assets = must(must(read_profile_archive(bytes)).asset_contents());
    // Entries outside "assets/files/" are ignored, and so is the entry for the folder itself. Of
    // the two pictures with one name, the later one counts.
    EXPECT_EQ(assets, (std::unordered_map<std::string, std::string>{{"/files/sub/a.png", "1"},
                                                                    {"/files/b.png", "new"}}));
    for (const auto& [reference, suffix] :
         std::vector<std::pair<std::string, std::string>>{{"/files/a.png", ".png"},
                                                          {"/files/readme", ""},
                                                          {"/files/.hidden", ""},
                                                          {"/files/a.", ""},
                                                          {"/files/x.tar.GZ", ".GZ"},
                                                          {"/files/a.p g", ""},
                                                          {"/files/a.../x", ""},
                                                          {"/files/dir.d\\name", ""}}) {
        // The suffix runs from the last dot of the last path part and keeps its letter case, so
        // "x.tar.GZ" gives ".GZ". There is none when the dot opens or ends the name, when a space
        // or a backslash follows it, or when the dots belong to a folder.
        EXPECT_EQ(stored_file_suffix(reference), suffix) << reference;
    }
}

}  // namespace
}  // namespace quorvane::application
