// Profile export and import as the editor page runs them: the save dialog's path, the export
// command, the download, the upload through the open dialog's route and the import command, over
// the editor host's IPC WebSocket into the bootstrapped application.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <string>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using testing::LoopbackEditor;

// The data is inserted as raw JSON, so callers pass "null" or "2" and would have to quote a string
// themselves. The tests compare whole answers, so the order of the keys matters too.
std::string envelope(const std::string& data) {
    return R"({"success":true,"data":)" + data + R"(,"error":null})";
}
// Unlike envelope, this takes plain text and quotes it, so paths with special characters come out
// as valid JSON.
std::string failure(const std::string& error) {
    return R"({"success":false,"data":null,"error":)" + json::quote(error) + "}";
}
// The outer layer says that the command ran, not that it succeeded: a command that fails by itself
// is resolved(failure(...)).
std::string resolved(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}
// Used when the arguments are refused before the command's own work, in which case there is no
// inner envelope.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":)" + json::quote(text) + "}";
}

class TransferCommandsTest : public ::testing::Test {
protected:
    // Asking for the start error first makes each test stop here if the server did not come up.
    void SetUp() override {
        page = editor.open_page();
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
    }

    // What the save dialog hands out for a wanted name.
    std::string save_dialog(const std::string& name) {
        // The name goes into the JSON unescaped, so it must not contain quotes or backslashes.
        const auto answer =
            json::parse(page->call("plugin:dialog|save", R"({"options":{"defaultPath":")" + name + "\"}}"));
        // The dialog's result is a bare string without the success envelope that the profile
        // commands use.
        return *answer->if_object()->find("result")->if_string();
    }

    // One request to the editor host with the page's cookie.
    http::response<http::string_body> request(http::verb verb, const std::string& target,
                                              std::string body = {}) {
        // All calls below are synchronous, so the context is never run and exists only for the
        // stream.
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), editor.editor_port()));
        http::request<http::string_body> out(verb, target, 11);
        out.set(http::field::host, editor.editor_host());
        out.set(http::field::cookie, page->cookie());
        out.body() = std::move(body);
        // Sets the content length from the body, so it has to come after the body has been
        // assigned.
        out.prepare_payload();
        http::write(stream, out);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }

    // Uploads the bytes as the open dialog does; gives the path it hands out.
    std::string open_dialog(const std::string& name, const std::string& bytes) {
        // The name is placed in the query as it stands, so only characters that need no URL
        // encoding may be used.
        const auto response = request(http::verb::post, "/upload?name=" + name, bytes);
        const auto body = json::parse(response.body());
        return *body->if_object()->find("path")->if_string();
    }

    // Reads the file again on each call and gives the "state" value as text, or "none" if there is
    // no such key, so two moments can be compared directly.
    std::string stored_state() {
        const auto store = json::parse(testing::read_file(editor.data_folder() / "store.json"));
        const auto* state = store->if_object()->find("state");
        return state ? json::write(*state) : "none";
    }

    // The page is declared after the editor it connects to, so it is destroyed first.
    LoopbackEditor editor;
    std::unique_ptr<testing::EditorPage> page;
};

TEST_F(TransferCommandsTest, AProfileLeavesThroughTheSaveDialogAndComesBackAsTheCurrentOne) {
    // The wanted name has no extension, which lets the test see that the export writes to exactly
    // the path that was handed out.
    const std::string destination = save_dialog("backup");
    EXPECT_EQ(fs::path(destination).parent_path(), editor.data_folder() / "editor-exports");
    ASSERT_EQ(page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(destination) + "}"),
              resolved(envelope("null")));
    // Exactly that file, no extension added; the page downloads it from there.
    const std::string archive = testing::read_file(destination);
    // These four bytes open a Zip archive that has at least one entry, so an empty or partial file
    // fails here.
    ASSERT_TRUE(archive.starts_with("PK\x03\x04"));
    const auto download = request(http::verb::get, "/download/" + fs::path(destination).filename().string());
    EXPECT_EQ(download.result(), http::status::ok);
    EXPECT_EQ(download.body(), archive);

    const std::string upload = open_dialog("backup.zip", archive);
    const std::string before = stored_state();
    // Profile 1 already exists, so the import answers with the new id 2, and the stored state has
    // to name that profile as the current one.
    ASSERT_EQ(page->call("import_profile", R"({"path":)" + json::quote(upload) + "}"),
              resolved(envelope("2")));
    const std::string after = stored_state();
    EXPECT_NE(after, before);
    EXPECT_NE(after.find(R"("profile_id":2)"), std::string::npos) << after;
    // The same archive again is a third profile.
    EXPECT_EQ(page->call("import_profile", R"({"path":)" + json::quote(upload) + "}"),
              resolved(envelope("3")));

    // A file that is no archive changes nothing.
    const std::string text = open_dialog("notes.zip", "plain text");
    // Taken after the second successful import, so the later comparison covers the failed import
    // alone.
    const std::string current = stored_state();
    const std::string answer = page->call("import_profile", R"({"path":)" + json::quote(text) + "}");
    // Only the beginning is compared, because what follows the colon is the detail of the archive
    // error.
    EXPECT_TRUE(answer.starts_with(
        R"({"ok":true,"result":{"success":false,"data":null,"error":"Infrastructure error: invalid Zip archive: )"))
        << answer;
    EXPECT_EQ(stored_state(), current);
}

TEST_F(TransferCommandsTest, OnlyTheDialogsFoldersAreAcceptedAndBadArgumentsAreRejected) {
    const fs::path data = editor.data_folder();
    const std::string exported = save_dialog("p.zip");
    ASSERT_EQ(page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(exported) + "}"),
              resolved(envelope("null")));
    // Some of the refused paths lead to the database file, so its bytes are kept to show that no
    // export wrote over it.
    const std::string db_before = testing::read_file(data / "db.sqlite");
    const std::string refusal = "Infrastructure error: not a file the editor's dialogs gave out: ";
    // Each path breaks the rule in its own way: outside the folder, climbing out through "..",
    // inside a subfolder, relative, in the upload folder, and the folder itself with no file name.
    // The refusal repeats the path exactly as it was sent.
    for (const std::string path :
         {(data / "elsewhere.zip").string(), (data / "editor-exports" / ".." / "db.sqlite").string(),
          (data / "editor-exports" / "sub" / "p.zip").string(), std::string("editor-exports/p.zip"),
          (data / "editor-uploads" / "p.zip").string(), (data / "editor-exports").string() + "/"}) {
        EXPECT_EQ(page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(path) + "}"),
                  resolved(failure(refusal + path)))
            << path;
    }
    EXPECT_FALSE(fs::exists(data / "elsewhere.zip"));
    EXPECT_EQ(testing::read_file(data / "db.sqlite"), db_before);
    // The save dialog's file is not one the open dialog gave out, and a link planted there is refused.
    EXPECT_EQ(page->call("import_profile", R"({"path":)" + json::quote(exported) + "}"),
              resolved(failure(refusal + exported)));
    const fs::path planted = data / "editor-exports" / "planted.zip";
    // The link's own path lies directly in the permitted folder, so a check of the path text alone
    // would accept it and the export would write through to the database.
    fs::create_symlink(data / "db.sqlite", planted);
    EXPECT_EQ(page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(planted.string()) + "}"),
              resolved(failure(refusal + planted.string())));
    EXPECT_EQ(testing::read_file(data / "db.sqlite"), db_before);

    // The path is a valid one here, so the error comes from the profile lookup, and no empty file
    // may be left behind.
    const std::string missing = save_dialog("missing.zip");
    EXPECT_EQ(page->call("export_profile", R"({"profileId":999,"path":)" + json::quote(missing) + "}"),
              resolved(failure("Profile not found: 999")));
    EXPECT_FALSE(fs::exists(missing));

    // The path "x" would be refused as well, but the answer names the missing key, so the
    // arguments are checked before the path is.
    EXPECT_EQ(page->call("export_profile", R"({"path":"x"})"),
              rejected("command export_profile missing required key profileId"));
    EXPECT_EQ(page->call("export_profile", R"({"profileId":1})"),
              rejected("command export_profile missing required key path"));
    EXPECT_EQ(page->call("export_profile", R"({"profileId":"1","path":"x"})"),
              rejected("invalid args `profileId` for command `export_profile`: invalid type: string \"1\", "
                       "expected i32"));
    EXPECT_EQ(
        page->call("export_profile", R"({"profileId":1.5,"path":"x"})"),
        rejected("invalid args `profileId` for command `export_profile`: invalid type: floating point `1.5`, "
                 "expected i32"));
    EXPECT_EQ(page->call("import_profile", "{}"),
              rejected("command import_profile missing required key path"));
}

TEST_F(TransferCommandsTest, AFifoOrAPathWithANulIsRefusedAndTheNextExportStillRuns) {
    const fs::path data = editor.data_folder();
    // The open dialog's folder exists once it has handed out a file.
    open_dialog("first.zip", "x");
    const fs::path fifo = data / "editor-uploads" / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the import wait on the FIFO, this plays its writer, so the test fails instead of hanging.
    std::atomic<bool> answered{false};
    // Waits up to 100 ticks of 100 ms, about 10 seconds, for the answer. Opening and closing the
    // write end then releases an import blocked on the FIFO, which sees the end of the file.
    std::thread writer([&] {
        for (int tick = 0; tick < 100 && !answered; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (answered) return;
        // Without O_NONBLOCK this open would itself block while nobody reads; with it the call
        // fails at once and the thread can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = page->call("import_profile", R"({"path":)" + json::quote(fifo.string()) + "}");
    // Has to be set before the join, otherwise the writer would sit out its full wait.
    answered = true;
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "the import waited on a FIFO";
    EXPECT_EQ(answer, resolved(failure("Infrastructure error: invalid Zip archive: not a regular file")));

    const std::string wanted = save_dialog("x.zip");
    // The NUL is built separately because a string literal converted to std::string ends at its
    // first NUL. Were the path cut there, the export would write to the permitted name, so the
    // test checks that this file does not exist.
    const std::string with_nul = wanted + std::string(1, '\0') + ".txt";
    EXPECT_EQ(
        page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(with_nul) + "}"),
        resolved(failure("Infrastructure error: not a file the editor's dialogs gave out: " + with_nul)));
    EXPECT_FALSE(fs::exists(wanted));
    // The same path without the NUL still works, so the refusals before it have not blocked later
    // commands.
    EXPECT_EQ(page->call("export_profile", R"({"profileId":1,"path":)" + json::quote(wanted) + "}"),
              resolved(envelope("null")));
    EXPECT_TRUE(fs::exists(wanted));
}

TEST_F(TransferCommandsTest, TwoExportsStartedAtOnceBothAnswer) {
    const std::string first = save_dialog("one.zip");
    const std::string second = save_dialog("two.zip");
    // send_call does not wait for an answer, so the second export is sent before the first answer
    // has been read. The ids 900 and 901 tell the answers apart in whichever order they arrive.
    page->send_call(900, "export_profile", R"({"profileId":1,"path":)" + json::quote(first) + "}");
    page->send_call(901, "export_profile", R"({"profileId":1,"path":)" + json::quote(second) + "}");
    int answered = 0;
    while (answered < 2) {
        const std::string frame = page->read();
        // Frames with another beginning are skipped, so unrelated messages on the socket do not
        // count as answers.
        if (frame.starts_with(R"({"id":900,)") || frame.starts_with(R"({"id":901,)")) {
            EXPECT_NE(frame.find(envelope("null")), std::string::npos) << frame;
            ++answered;
        }
    }
    // Both archives hold the same profile, so a different size would mean that one export was cut
    // short or disturbed the other.
    EXPECT_EQ(testing::read_file(first).size(), testing::read_file(second).size());
}

}  // namespace
}  // namespace quorvane::desktop
