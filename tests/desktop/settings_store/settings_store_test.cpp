/*
 * Tests the JSON store behind the desktop's settings, development links and client state, using
 * real files in a temporary folder. The fixture opens one store file and puts three adapters over
 * it, so what one adapter saves shares its file with the other two. To see what really reached the
 * disk, a test opens the folder again and reads through a store that has nothing in memory yet.
 * Input files are written before an adapter is first used, because the content is loaded then and
 * not when the store is opened. The cases run from odd input, through saving and file modes, to
 * failed saves and concurrent writers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "application/services/client_state_service.hpp"
#include "desktop/adapters/settings_store.hpp"
#include "kit/json/reader.hpp"
#include "kit/log/log.hpp"
#include "support/application/client_services_world.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using domain::ConnectionPolicy;
using domain::DevelopmentLink;
using domain::PersistentState;
using domain::Settings;
using testing::must;

// Expected warnings are matched on this log target as well as on level and message, so the same
// text from another component would not satisfy a test.
constexpr std::string_view target = "desktop_lib::adapters::json_store";

// A private application data folder; each store built from it reads "store.json" afresh, as a
// new run of the application would.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    ~SettingsStoreTest() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Static because it runs as the initializer of the first member, before the rest of the
    // fixture exists. mkdtemp replaces the six X characters in place, so the pattern has to be a
    // writable string, and that same string is the result.
    static fs::path make_root() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        return pattern;
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // next open sees the full text.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened gives an empty string and no error, so a caller comparing
    // contents fails on the comparison.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Parses the file on disk and bypasses the adapters, so a test can see members they do not
    // expose. If the text does not parse, the test is marked failed and goes on with an empty
    // object.
    json::Object stored_members() const {
        auto members = read_store_text(read(store_path));
        EXPECT_TRUE(members.has_value()) << read(store_path);
        return members ? *members : json::Object{};
    }
    // Directory iteration has no fixed order, so the names are sorted to make them comparable with
    // a literal list. Temporary files or set-aside copies left in the folder show up here.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are initialized in the order they are declared, and each path is built from the one
    // before it. Moving root below data or file would read it before it is constructed.
    const fs::path root = make_root();
    const fs::path data = root / "data";
    const fs::path store_path = data / "store.json";
    // Opened while the data folder does not exist yet. Tests may still put a store.json there
    // afterwards, since the content is read at the first use of an adapter.
    std::shared_ptr<StoreFile> file = open_store_file(data);
    JsonSettingsStore settings{file};
    JsonDevelopmentLinkStore links{file};
    JsonPersistentStateStore state{file};
};

TEST_F(SettingsStoreTest, GivesTheDefaultsWithoutAFileAndCreatesNone) {
    EXPECT_EQ(settings.read(), (Settings{false, 8723, ConnectionPolicy::AllowAll}));
    EXPECT_TRUE(links.get().empty());
    EXPECT_EQ(state.get(), PersistentState{});
    // Neither opening the store nor the three reads above may create the folder; that is left to
    // the first save.
    EXPECT_FALSE(fs::exists(data));
}

// Each row pairs a file's text with what the three adapters must give for it. An adapter whose key
// is missing or does not read falls back to its own default without affecting the other two.
TEST_F(SettingsStoreTest, ReadsEachKeyOfAnExistingFileOrItsDefault) {
    struct Row {
        std::string file;
        Settings settings;
        std::vector<DevelopmentLink> links;
        PersistentState state;
    };
    const Settings defaults{};
    const DevelopmentLink a{"a", "/src/a", "/built/a"};
    const DevelopmentLink c{"c", "/src/c", "/built/c"};
    // Settings are taken whole or not at all: port 70000 does not fit 16 bits, so the valid tray
    // value beside it is dropped too. A missing port or policy gets its default, but a missing
    // tray does not, so port 9000 alone gives the defaults. Links are judged one by one: b has no
    // builtPath and is skipped, while a and c stay. Objects may also be given as arrays in member
    // order, and settings as JSON text inside a string. A client_id of 2147483648 is one above the
    // largest signed 32-bit number.
    const std::vector<Row> rows = {
        {R"({"settings":{"port":9000}})", defaults, {}, {}},
        {R"({"settings":{"tray":true}})", {true, 8723, ConnectionPolicy::AllowAll}, {}, {}},
        {R"({"settings":"{\"tray\": false, \"port\": 9001, \"connection_policy\": \"AskFirst\"}"})",
         {false, 9001, ConnectionPolicy::AskFirst},
         {},
         {}},
        {R"({"settings":"{\"tray\": true} x"})", defaults, {}, {}},
        {R"({"settings":{"tray":true,"port":70000}})", defaults, {}, {}},
        {R"({"settings":{"tray":true,"port":-1}})", defaults, {}, {}},
        {R"({"settings":{"tray":true,"port":8080.5}})", defaults, {}, {}},
        {R"({"settings":{"tray":true,"connection_policy":"askfirst"}})", defaults, {}, {}},
        {R"({"settings":{"tray":true,"tray":true}})", defaults, {}, {}},
        {R"({"settings":{"tray":true},"settings":{"tray":true}})", defaults, {}, {}},
        {R"({"developmentLinks":{"packageId":"a"}})", defaults, {}, {}},
        {R"({"developmentLinks":[{"packageId":"a","sourcePath":"/src/a","builtPath":"/built/a"},
                                 {"packageId":"b","sourcePath":"/src/b"},
                                 {"packageId":"c","sourcePath":"/src/c","builtPath":"/built/c","x":1}]})",
         defaults,
         {a, c},
         {}},
        {R"({"developmentLinks":[["a","/src/a","/built/a"],7]})", defaults, {a}, {}},
        {R"({"state":{"client_id":3}})", defaults, {}, {3, std::nullopt, std::nullopt}},
        {R"({"state":[1,null,2]})", defaults, {}, {1, std::nullopt, 2}},
        {R"({"state":{"client_id":2147483648}})", defaults, {}, {}},
        {R"({"other":1,"state":{"board_id":-4},"settings":[true,1,"BlockAll"]})",
         {true, 1, ConnectionPolicy::BlockAll},
         {},
         {std::nullopt, std::nullopt, -4}},
    };
    for (const Row& row : rows) {
        fs::create_directories(data);
        write(store_path, row.file);
        // A new store per row is essential: one that had already loaded the previous row would
        // answer from memory.
        auto fresh = open_store_file(data);
        EXPECT_EQ(JsonSettingsStore(fresh).read(), row.settings) << row.file;
        EXPECT_EQ(JsonDevelopmentLinkStore(fresh).get(), row.links) << row.file;
        EXPECT_EQ(JsonPersistentStateStore(fresh).get(), row.state) << row.file;
    }
}

TEST_F(SettingsStoreTest, LogsEachStoredLinkThatIsSkipped) {
    fs::create_directories(data);
    write(store_path, R"({"developmentLinks":[{"packageId":"b","sourcePath":"/src/b"}]})");
    // The sink has to exist before the first read, because loading and the warning happen inside
    // links.get().
    log::CaptureSink capture;
    EXPECT_TRUE(links.get().empty());
    EXPECT_TRUE(capture.contains(log::Level::Warn, target,
                                 "Skipping a stored development link that does not read",
                                 {{"error", "element 0: missing field `builtPath`"}}));
}

TEST_F(SettingsStoreTest, WritesEveryMemberAndKeepsTheOtherKeys) {
    fs::create_directories(data);
    write(store_path, R"({"window":{"w":800},"state":{"client_id":3}})");
    ASSERT_TRUE(settings.write({true, 9100, ConnectionPolicy::AskFirst}).has_value());
    ASSERT_TRUE(links.set({{"p", "/s", "/b"}}).has_value());
    // Writing back the value just read looks idle but changes the file: the stored state has only
    // client_id, and the save adds profile_id and board_id as null.
    ASSERT_TRUE(state.set(state.get()).has_value());

    const json::Object members = stored_members();
    // No adapter knows the key "window", so its survival shows that a save carries over members it
    // does not understand.
    EXPECT_EQ(*store_value(members, "window"), json::parse(R"({"w":800})").value());
    EXPECT_EQ(*store_value(members, "settings"),
              json::parse(R"({"tray":true,"port":9100,"connection_policy":"AskFirst"})").value());
    EXPECT_EQ(*store_value(members, "developmentLinks"),
              json::parse(R"([{"packageId":"p","sourcePath":"/s","builtPath":"/b"}])").value());
    EXPECT_EQ(*store_value(members, "state"),
              json::parse(R"({"client_id":3,"profile_id":null,"board_id":null})").value());

    auto fresh = open_store_file(data);
    EXPECT_EQ(JsonSettingsStore(fresh).read(), (Settings{true, 9100, ConnectionPolicy::AskFirst}));
    EXPECT_EQ(JsonDevelopmentLinkStore(fresh).get(), (std::vector<DevelopmentLink>{{"p", "/s", "/b"}}));
}

TEST_F(SettingsStoreTest, SavesOnlyTheOwnerMayReadAndLeavesNoTemporaryFile) {
    ::umask(0);
    // With the process mask at 0, nothing is taken off the modes requested at creation, so 0600
    // and 0700 below must come from the store itself.
    ASSERT_TRUE(settings.write({true, 8723, ConnectionPolicy::BlockAll}).has_value());
    ::umask(022);
    struct stat info {};
    ASSERT_EQ(::stat(store_path.c_str(), &info), 0);
    // st_mode also holds the file type, and the mask 0777 leaves just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"store.json"});
}

TEST_F(SettingsStoreTest, ReplacesARepeatedKeyWithTheOneWritten) {
    fs::create_directories(data);
    // Read as it is, a file with a repeated settings key gives the defaults. Saving has to remove
    // both copies: three members go in, and two are expected out, x and a single settings.
    write(store_path, R"({"settings":{"tray":true},"x":1,"settings":{"tray":false}})");
    ASSERT_TRUE(settings.write({true, 1, ConnectionPolicy::AllowAll}).has_value());
    const json::Object members = stored_members();
    EXPECT_EQ(members.size(), 2u);
    EXPECT_EQ(JsonSettingsStore(open_store_file(data)).read(),
              (Settings{true, 1, ConnectionPolicy::AllowAll}));
}

TEST_F(SettingsStoreTest, KeepsAnUnreadableFileAsideBeforeTheFirstSave) {
    // The first text lacks its last closing brace, the second is valid JSON but not an object, and
    // the third has a UTF-8 byte order mark before the object.
    const std::vector<std::string> unreadable = {"{\"settings\":{\"tray\":true}", "[1,2]", "\xEF\xBB\xBF{}",
                                                 ""};
    for (std::size_t round = 0; round < unreadable.size(); ++round) {
        fs::create_directories(data);
        write(store_path, unreadable[round]);
        auto fresh = open_store_file(data);
        log::CaptureSink capture;
        EXPECT_EQ(JsonSettingsStore(fresh).read(), Settings{}) << round;
        EXPECT_TRUE(
            capture.contains(log::Level::Warn, target, "Store file does not read; using the defaults"));
        // The first save moves the unreadable file aside, and the second goes through the same
        // store and must not set anything aside again. The count after the loop would show an
        // extra copy.
        ASSERT_TRUE(JsonPersistentStateStore(fresh).set({1, 2, 3}).has_value());
        ASSERT_TRUE(JsonSettingsStore(fresh).write({true, 2, ConnectionPolicy::AllowAll}).has_value());

        // Copies from earlier rounds stay in the folder, so each new one needs a free name: round
        // 0 gives "store.json.unreadable", round 1 "store.json.unreadable-2", round 2
        // "store.json.unreadable-3".
        const std::string kept =
            round == 0 ? "store.json.unreadable" : "store.json.unreadable-" + std::to_string(round + 1);
        EXPECT_EQ(read(data / kept), unreadable[round]) << kept;
        EXPECT_EQ(JsonPersistentStateStore(open_store_file(data)).get(), (PersistentState{1, 2, 3}));
    }
    // One current store.json plus one kept copy per round, so 1 + 4 = 5 names.
    EXPECT_EQ(folder_names().size(), 1 + unreadable.size());
}

TEST_F(SettingsStoreTest, AFileThatCannotBeOpenedGivesDefaultsAndIsNotWritten) {
    fs::create_directories(store_path);  // a folder where the file should be
    log::CaptureSink capture;
    EXPECT_EQ(settings.read(), Settings{});
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].level, log::Level::Warn);
    EXPECT_TRUE(capture.events()[0].message.starts_with("Failed to open store for read: cannot read "))
        << capture.events()[0].message;

    // Content that does not parse is set aside and replaced, but a path that cannot be read at all
    // refuses the save. Otherwise the defaults could take the place of data that was never seen.
    auto written = settings.write({true, 1, ConnectionPolicy::AllowAll});
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().text().starts_with("Infrastructure error: cannot read "))
        << written.error().text();
    EXPECT_TRUE(fs::is_directory(store_path));
    // The folder keeps its name and nothing is added beside it, neither a set-aside copy nor a
    // temporary file.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"store.json"});
}

TEST_F(SettingsStoreTest, AFailedSaveLeavesTheValueInMemoryAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> break_saving;
        const char* error_start;
    };
    // Each entry breaks the disk after one good save. The first makes it impossible to create the
    // data folder, the second puts a folder where store.json has to go.
    const std::vector<Case> cases = {
        {"a file where the folder should be",
         [&] {
             fs::remove_all(data);
             write(data, "a file where the folder should be");
         },
         "Infrastructure error: cannot create "},
        {"a folder where the file should be",
         [&] {
             fs::remove(store_path);
             fs::create_directories(store_path);
         },
         "Infrastructure error: "},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The first case leaves a plain file named "data", so everything is removed before the
        // folder is created again.
        fs::remove_all(root);
        fs::create_directories(data);
        auto fresh = open_store_file(data);
        JsonSettingsStore store(fresh);
        ASSERT_TRUE(store.write({true, 4, ConnectionPolicy::AskFirst}).has_value());
        entry.break_saving();
        auto written = store.write({true, 5, ConnectionPolicy::BlockAll});
        ASSERT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().text().starts_with(entry.error_start)) << written.error().text();
        // The earlier file is gone in both cases, so port 4 can come just from memory. Port 5 here
        // would mean that the value was changed before the save had succeeded.
        EXPECT_EQ(store.read(), (Settings{true, 4, ConnectionPolicy::AskFirst}));
    }
}

// The editor's current state over the real store: a state that could not be saved is not
// reported either, so the state, the file and the client's row keep agreeing.
TEST_F(SettingsStoreTest, TheClientStateKeepsWhatWasSavedWhenASaveFails) {
    testing::ClientServicesWorld world;
    const std::int32_t profile_id = world.add_profile();
    const std::int32_t page = world.first_board(profile_id);
    const std::int32_t folder = must(world.boards.create_board(profile_id));
    const auto client = world.add_client(profile_id, page);
    // The service gets its own adapter over the fixture's store file, so the fixture's state
    // adapter sees what the service saves.
    application::ClientStateService service(world.client_repository, world.profile_repository,
                                            world.board_repository, world.fallback, world.database.database(),
                                            std::make_shared<JsonPersistentStateStore>(file), world.notifier);
    must(world.runner.run(service.set_current_client_id(client.id)));
    ASSERT_EQ(state.get(), (PersistentState{client.id, profile_id, page}));

    // From here on saving fails, while the state already loaded, with page as the board, is still
    // held in memory.
    fs::remove(store_path);
    fs::create_directories(store_path);
    EXPECT_TRUE(world.runner.run(service.set_current_board_id(folder))
                    .error()
                    .is<domain::DomainError::Infrastructure>());

    const auto reported = must(world.runner.run(service.get_client_state()));
    // Reported state, database row and announcements are checked in turn: the refused move to
    // folder must not show in any of them.
    EXPECT_EQ(reported.board_id, page);
    EXPECT_EQ(world.client_row(client.id).board_id, page);
    EXPECT_TRUE(world.announcements().empty());
}

// Each writer owns one member and the fourth thread just reads. If two saves overlapped, one could
// write back an old copy of another's member, and the final values would then not all be those of
// round 40.
TEST_F(SettingsStoreTest, SerializesWritersOnSeveralThreads) {
    constexpr int rounds = 40;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i)
            EXPECT_TRUE(settings.write({true, static_cast<std::uint16_t>(i)}).has_value());
    });
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i) EXPECT_TRUE(state.set({i, std::nullopt, std::nullopt}).has_value());
    });
    threads.emplace_back([&] {
        for (int i = 1; i <= rounds; ++i) {
            EXPECT_TRUE(links.set({{"p" + std::to_string(i), "/s", "/b"}}).has_value());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            (void)settings.read();
            (void)links.get();
        }
    });
    for (auto& thread : threads) thread.join();

    auto fresh = open_store_file(data);
    // The constant 40 may be narrowed to the 16-bit port inside braces because its value is known
    // at compile time; the loop variable above needs the cast.
    EXPECT_EQ(JsonSettingsStore(fresh).read(), (Settings{true, rounds}));
    EXPECT_EQ(JsonPersistentStateStore(fresh).get(), (PersistentState{rounds, std::nullopt, std::nullopt}));
    EXPECT_EQ(JsonDevelopmentLinkStore(fresh).get(),
              (std::vector<DevelopmentLink>{{"p" + std::to_string(rounds), "/s", "/b"}}));
    // After 3 * 40 = 120 saves, no temporary file may be left.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"store.json"});
}

}  // namespace
}  // namespace quorvane::desktop
