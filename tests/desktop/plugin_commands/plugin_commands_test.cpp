// The plugin, grant, source-option and marketplace commands as the editor page sends them: over
// the editor host's IPC WebSocket into the bootstrapped application, with real Node.js plugin
// processes and a registry served on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/marketplace/package_archive.hpp"
#include "plugin/marketplace/zip_builder.hpp"
#include "tests/desktop/editor_ipc/loopback_editor.hpp"
#include "tests/desktop/registry_client/loopback_registry.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EditorPage;
using testing::LoopbackEditor;
using testing::LoopbackRegistry;
using testing::Reply;

// Taken from the path given to the compiler, so the fixtures are read from the source tree, which
// must still be there when the test runs.
const fs::path fixtures = fs::path(__FILE__).parent_path() / "fixtures";

// An answer has two layers. This one and failure build the inner layer, the command's own outcome;
// resolved and rejected build the outer one. The data goes in as raw JSON, so
// resolved(envelope("null")) becomes
// {"ok":true,"result":{"success":true,"data":null,"error":null}}.
std::string envelope(const std::string& data) {
    return R"({"success":true,"data":)" + data + R"(,"error":null})";
}
std::string failure(const std::string& text) {
    return R"({"success":false,"data":null,"error":")" + text + R"("})";
}
std::string resolved(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}
// Used where a command's arguments could not be read. A command that ran and failed is
// resolved(failure(...)) instead. The text is inserted without escaping, so it must not hold
// quotes.
std::string rejected(const std::string& text) {
    return R"({"ok":false,"error":")" + text + R"("})";
}

// A page that keeps the events it hears between answers.
class RecordingPage {
public:
    explicit RecordingPage(std::unique_ptr<EditorPage> page) : page_(std::move(page)) {}

    // The answer frame without its id, as EditorPage::call gives it.
    std::string call(const std::string& cmd, const std::string& args = "{}") {
        const int id = send(cmd, args);
        return answer(id);
    }
    int send(const std::string& cmd, const std::string& args = "{}") {
        // Ids are never reused within a page, so a kept answer cannot be taken for that of a later
        // call.
        const int id = next_id_++;
        page_->send_call(id, cmd, args);
        return id;
    }
    // Looks among the kept answers first, then reads on and keeps those with other ids. Answers
    // can therefore be taken in another order than they arrive.
    std::string answer(int id) {
        // The closing comma belongs to the prefix: without it, id 100 would also match the answer
        // to id 1000.
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        for (auto at = pending_.begin(); at != pending_.end(); ++at) {
            if (!at->starts_with(prefix)) continue;
            std::string frame = std::move(*at);
            pending_.erase(at);
            // Puts back the brace that was cut off with the id, so {"id":1000,"ok":true... becomes
            // {"ok":true... and compares equal to the helpers above.
            return "{" + frame.substr(prefix.size());
        }
        while (true) {
            auto frame = next_answer();
            if (frame.starts_with(prefix)) return "{" + frame.substr(prefix.size());
            pending_.push_back(std::move(frame));
        }
    }
    // The id of the first answer that arrived and is not yet taken.
    int next_answer_id() {
        // The frame stays in the list, so answer still finds it afterwards.
        if (pending_.empty()) pending_.push_back(next_answer());
        // Skips the six characters of {"id": and lets stoi stop at the comma after the number.
        return std::stoi(pending_.front().substr(6));
    }

    // The phases announced for the package so far, waiting until one is `until`.
    std::vector<std::string> phases_until(const std::string& package_id, const std::string& until) {
        // Looks at the kept events before reading, because the awaited phase may have arrived
        // while an answer was being read. Only the latest phase is compared with until, so the
        // result is the complete sequence up to it. Answers read on the way are kept for answer.
        while (true) {
            const auto kinds = phases(package_id);
            if (!kinds.empty() && kinds.back() == until) return kinds;
            auto frame = page_->read();
            if (frame.starts_with("{\"event\":")) {
                events_.push_back(std::move(frame));
            } else {
                pending_.push_back(std::move(frame));
            }
        }
    }
    // Called before a package is installed a second time: the last phase of the earlier run would
    // otherwise end phases_until at once.
    void forget_events() { events_.clear(); }
    [[nodiscard]] const std::vector<std::string>& events() const { return events_; }

private:
    // The next frame that is not an event; the events before it are kept.
    std::string next_answer() {
        while (true) {
            auto frame = page_->read();
            if (!frame.starts_with("{\"event\":")) return frame;
            events_.push_back(std::move(frame));
        }
    }
    std::vector<std::string> phases(const std::string& package_id) const {
        std::vector<std::string> kinds;
        // Compares the frame's text from its start, so the field order is part of what is checked.
        // The kind is whatever stands between this head and the next quote.
        const std::string head = R"({"event":"marketplace:installation-phase","payload":{"packageId":")" +
                                 package_id + R"(","phase":{"kind":")";
        for (const auto& event : events_) {
            if (!event.starts_with(head)) continue;
            kinds.push_back(event.substr(head.size(), event.find('"', head.size()) - head.size()));
        }
        return kinds;
    }

    std::unique_ptr<EditorPage> page_;
    std::vector<std::string> events_;
    std::vector<std::string> pending_;
    int next_id_ = 1000;
};

// The extra text goes in unchanged before the closing brace, so it has to begin with a comma.
std::string manifest(const std::string& id, const std::string& version, const std::string& more = "") {
    return R"({"name":")" + id + R"(","title":"T","version":")" + version +
           R"(","description":"D","actions":[],"apiVersion":1,"main":"main.js")" + more + "}";
}

// Lays a plugin out under plugins/<id> in the data folder, with the script copied as main.js, the
// name that the manifest gives as its main file.
void install_plugin(const fs::path& data, const std::string& id, const std::string& manifest_text,
                    const fs::path& script) {
    const fs::path folder = data / "plugins" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << manifest_text;
    fs::copy_file(script, folder / "main.js");
}

// Waits (bounded) until get_plugins shows the plugin with this status.
bool reaches_status(RecordingPage& page, const std::string& id, const std::string& status) {
    // At most 300 rounds with a pause of 50 ms, so about 15 s plus the time of the calls. A plugin
    // that is not listed yet counts as a round without success.
    for (int round = 0; round < 300; ++round) {
        const std::string listed = page.call("get_plugins");
        const auto at = listed.find("{\"name\":\"" + id + "\"");
        if (at != std::string::npos) {
            // Cuts the listing down to this plugin's entry, so that the status of the next one is
            // not taken for its own. Entries begin with "name" while the sources inside them begin
            // with "key", so a source does not end the entry early.
            const auto next = listed.find("{\"name\":", at + 1);
            const std::string entry =
                listed.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (entry.find("\"status\":\"" + status + "\"") != std::string::npos) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Goes into manifest as its extra text, hence the leading comma. It declares two option lists:
// "colors", which the tests expect to be answered, and "silent", which they expect to stay without
// an answer.
constexpr auto options_source = R"(,"sources":[{"key":"color","name":"Color","type":"string","params":[)"
                                R"({"key":"c","name":"C","editor":"select","options":"colors"},)"
                                R"({"key":"s","name":"S","editor":"select","options":"silent"}]}])";

class PluginCommandsTest : public ::testing::Test {
protected:
    // The callback receives the data folder and puts the plugin into it, so the application has
    // one installed without going through the registry.
    PluginCommandsTest()
        : editor("", [](const fs::path& data) {
              install_plugin(data, "options.plugin", manifest("options.plugin", "1.0.0", options_source),
                             fixtures / "options_plugin.js");
          }) {}

    void SetUp() override {
        page = std::make_unique<RecordingPage>(editor.open_page());
        // A null error shows that the server came up, so a later failure is not a hidden start-up
        // problem.
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
    }

    LoopbackEditor editor;
    // Declared after the editor, so the page is destroyed before the application it is connected
    // to.
    std::unique_ptr<RecordingPage> page;
};

TEST_F(PluginCommandsTest, ArgumentsAreReadByTheirKeysAndMissingOnesAreRejected) {
    struct Case {
        std::string cmd;
        std::string args;
        std::string answer;
    };
    // Rejected rows never reach the command itself; resolved rows do, even where it then fails.
    // Keys are matched exactly, so "packageid" counts as missing. Revoking an unknown session
    // succeeds, whereas removing an unknown package fails, and "../plugins" is answered like any
    // other unknown id.
    const std::vector<Case> cases = {
        {"issue_editor_grant", "{}", rejected("command issue_editor_grant missing required key pluginId")},
        {"issue_editor_grant", R"({"pluginId":7})",
         rejected("invalid args `pluginId` for command `issue_editor_grant`: invalid type: integer `7`, "
                  "expected a "
                  "string")},
        {"revoke_editor_grant", "{}", rejected("command revoke_editor_grant missing required key sessionId")},
        {"get_source_options", R"({"group":"g","key":"k"})",
         rejected("command get_source_options missing required key args")},
        {"get_source_options", R"({"key":"k","args":null})",
         rejected("command get_source_options missing required key group")},
        {"install_package", "{}", rejected("command install_package missing required key packageId")},
        {"remove_package", R"({"packageid":"x"})",
         rejected("command remove_package missing required key packageId")},
        // Unknown keys are ignored.
        {"get_plugin_errors", R"({"extra":1})", resolved(envelope("[]"))},
        {"issue_editor_grant", R"({"pluginId":"System","other":true})",
         resolved(failure("Plugin not found: System"))},
        {"revoke_editor_grant", R"({"sessionId":""})", resolved(envelope("null"))},
        {"revoke_editor_grant", R"({"sessionId":"never-issued"})", resolved(envelope("null"))},
        {"remove_package", R"({"packageId":"nobody"})", resolved(failure("Plugin not found: nobody"))},
        {"remove_package", R"({"packageId":"../plugins"})",
         resolved(failure("Plugin not found: ../plugins"))},
    };
    for (const auto& c : cases) EXPECT_EQ(page->call(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
}

TEST_F(PluginCommandsTest, PluginsAreListedWithTheirStatusAndGrantsAreIssuedOnlyForListedIds) {
    // The listing compared below contains the status, so the plugin process has to be up first.
    ASSERT_TRUE(reaches_status(*page, "options.plugin", "running"));
    const std::string listed = page->call("get_plugins");
    // The manifest leaves out operand, events, icon, editor and editorPlacement; the listing gives
    // them as null, an empty list or "settings". The entry is compared as text, including its
    // field order.
    EXPECT_NE(
        listed.find(
            R"({"name":"options.plugin","title":"T","version":"1.0.0","description":"D","actions":[],)"
            R"("sources":[{"key":"color","name":"Color","type":"string","params":[)"
            R"({"key":"c","name":"C","editor":"select","options":"colors"},)"
            R"({"key":"s","name":"S","editor":"select","options":"silent"}],"operand":null}],)"
            R"("events":[],"icon":null,"editor":null,"editorPlacement":"settings","origin":"installed",)"
            R"("status":"running"})"),
        std::string::npos)
        << listed;

    // The session id must have the form of a random version 4 UUID: a 4 opens the third group and
    // 8, 9, a or b the fourth. The token is 64 lowercase hex digits. regex_match covers the whole
    // answer, so an additional field would fail.
    const std::regex grant(
        R"re(\{"ok":true,"result":\{"success":true,"data":\{"sessionId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-)re"
        R"re([89ab][0-9a-f]{3}-[0-9a-f]{12})","token":"([0-9a-f]{64})"\},"error":null\}\})re");
    std::smatch first;
    std::smatch second;
    const std::string one = page->call("issue_editor_grant", R"({"pluginId":"options.plugin"})");
    const std::string two = page->call("issue_editor_grant", R"({"pluginId":"options.plugin"})");
    ASSERT_TRUE(std::regex_match(one, first, grant)) << one;
    ASSERT_TRUE(std::regex_match(two, second, grant)) << two;
    // Two grants for the same plugin share neither session nor token.
    EXPECT_NE(first[1], second[1]);
    EXPECT_NE(first[2], second[2]);
    // Ids are compared with their case: a capital P makes it another plugin, which is not listed.
    EXPECT_EQ(page->call("issue_editor_grant", R"({"pluginId":"options.Plugin"})"),
              resolved(failure("Plugin not found: options.Plugin")));
}

TEST_F(PluginCommandsTest, RevokingAGrantClosesThePanelThatHoldsIt) {
    const std::string issued = page->call("issue_editor_grant", R"({"pluginId":"options.plugin"})");
    // 13 is the length of "sessionId":" with its quotes, and 36 that of a UUID. The token below
    // follows 9 characters of "token":" and is 64 long.
    const auto session_at = issued.find("\"sessionId\":\"") + 13;
    const std::string session_id = issued.substr(session_at, 36);
    const std::string token = issued.substr(issued.find("\"token\":\"") + 9, 64);

    namespace websocket = testing::websocket;
    testing::net::io_context io;
    websocket::stream<testing::beast::tcp_stream> panel(io);
    testing::beast::get_lowest_layer(panel).connect(
        testing::tcp::endpoint(testing::net::ip::address_v4::loopback(), editor.lan_port()));
    // The token travels as the second entry of the WebSocket subprotocol header, after the
    // protocol's name. The decorator changes the handshake request, so it has to be set before the
    // handshake.
    panel.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        request.set(testing::http::field::sec_websocket_protocol, "quorvane-editor-v1, " + token);
    }));
    panel.handshake("127.0.0.1", "/ws/editor");
    testing::beast::flat_buffer buffer;
    // The panel's first frame: it was admitted.
    testing::beast::get_lowest_layer(panel).expires_after(30s);
    panel.read(buffer);

    EXPECT_EQ(page->call("revoke_editor_grant", "{\"sessionId\":\"" + session_id + "\"}"),
              resolved(envelope("null")));
    testing::beast::error_code error;
    // Frames already under way may arrive before the close, so they are read and dropped until a
    // read fails.
    while (!error) {
        buffer.clear();
        panel.read(buffer, error);
    }
    // Tells an orderly close from a broken connection; the code and the reason are then those the
    // server sent.
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(panel.reason().code, 4004);
    EXPECT_EQ(panel.reason().reason, "RevokedGrant");
}

TEST_F(PluginCommandsTest, SourceOptionsComeFromThePluginAndASilentOneHoldsUpNothingElse) {
    ASSERT_TRUE(reaches_status(*page, "options.plugin", "running"));
    struct Case {
        std::string args;
        std::string data;
    };
    // The second option of "colors" returns the arguments under "sent", which shows that the
    // plugin gets them unchanged. An args of null is passed on as null, whereas the earlier test
    // has a missing args key rejected.
    const std::vector<Case> cases = {
        {R"({"group":"options.plugin","key":"colors","args":{"c":"red"}})",
         R"([{"value":1,"label":"One"},{"value":{"sent":{"c":"red"}},"label":"Args"}])"},
        {R"({"group":"options.plugin","key":"colors","args":null})",
         R"([{"value":1,"label":"One"},{"value":{"sent":null},"label":"Args"}])"},
        // Not declared: nothing is asked.
        {R"({"group":"options.plugin","key":"sizes","args":{}})", "[]"},
        {R"({"group":"item","key":"colors","args":{}})", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page->call("get_source_options", c.args), resolved(envelope(c.data))) << c.args;

    // Taken before both requests, so the upper limit for the listing and the lower one for the
    // silent list count from the same moment.
    const auto started = std::chrono::steady_clock::now();
    const int silent =
        page->send("get_source_options", R"({"group":"options.plugin","key":"silent","args":{}})");
    const int listing = page->send("get_plugin_errors");
    // The listing was sent second but is answered first, so the open question to the plugin does
    // not block the page's other commands.
    EXPECT_EQ(page->next_answer_id(), listing);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(page->answer(listing), resolved(envelope("[]")));
    EXPECT_EQ(page->answer(silent), resolved(envelope("[]")));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The empty list must come from waiting in vain, not from a quick refusal as for the
    // undeclared key above, so it may not arrive before 950 ms. The 5 s leave room for a slow
    // machine.
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 5s);
}

// A registry on 127.0.0.1 that offers one package, "market.plugin", in the versions given.
class MarketplaceTest : public ::testing::Test {
protected:
    MarketplaceTest() : editor(R"(,"registry":{"url":")" + registry.base_url() + R"("})") {}

    void SetUp() override {
        page = std::make_unique<RecordingPage>(editor.open_page());
        ASSERT_EQ(page->call("get_server_start_error"), resolved(envelope("null")));
    }

    // Offers the versions, the last one recommended; the listing is held `delay` long.
    void offer(const std::vector<std::string>& versions, std::chrono::milliseconds delay = 0ms) {
        // Builds one listing entry for each version from the same bytes that its download route
        // serves, so checksum and size agree with the archive. The list must not be empty, because
        // its last element becomes the recommended version.
        std::string listed;
        for (const auto& version : versions) {
            const std::string archive = package(version);
            const std::vector<std::uint8_t> bytes(archive.begin(), archive.end());
            if (!listed.empty()) listed += ',';
            listed += R"({"version":")" + version +
                      R"(","status":"published","artifact":{"objectKey":"k","checksum":")" +
                      plugin::sha256_hex(bytes) + R"(","size":)" + std::to_string(bytes.size()) +
                      R"(,"sourceCommit":"c","publishedAt":"t"}})";
            registry.route("/v1/download/market.plugin/" + version, Reply{.status = 200, .body = archive});
        }
        registry.route(
            "/v1/plugins",
            Reply{.status = 200,
                  .body =
                      R"({"packages":[{"name":"market.plugin","recommendedVersion":")" + versions.back() +
                      R"(","downloadCount":3,"manifest":{"title":"Market","description":"M","apiVersion":1},)"
                      R"("versions":[)" +
                      listed + "]}]}",
                  .delay = delay});
    }

    static std::string package(const std::string& version) {
        // The archive holds one top folder named after the package. The script's timer keeps the
        // Node.js process alive; without it the plugin would end as soon as its script had run.
        const auto bytes = plugin::testing::make_zip(
            {{"market.plugin/", "", std::nullopt, true},
             {"market.plugin/manifest.json", manifest("market.plugin", version), std::nullopt, true},
             {"market.plugin/main.js", "setInterval(() => {}, 1000);\n", std::nullopt, true}});
        return {bytes.begin(), bytes.end()};
    }

    [[nodiscard]] fs::path installed() const { return editor.data_folder() / "plugins" / "market.plugin"; }

    // Has to stay above the editor: members are initialised in this order, and the editor's
    // settings already contain the registry's address.
    LoopbackRegistry registry{nullptr};
    LoopbackEditor editor;
    std::unique_ptr<RecordingPage> page;
};

// The argument is the rest of the listing, starting with the value of recommendedVersion, and has
// to close the object and the array itself.
std::string package_view(const std::string& install) {
    return R"([{"name":"market.plugin","title":"Market","description":"M","author":null,"license":null,)"
           R"("homepage":null,"repository":null,"recommendedVersion":)" +
           install;
}

TEST_F(MarketplaceTest, InstallUpdateAndRemoveAnnounceTheirPhasesInOrder) {
    offer({"1.0.0"});
    EXPECT_EQ(page->call("browse_registry"),
              resolved(envelope(
                  package_view(R"("1.0.0","downloadCount":3,"compatibility":{"kind":"compatible"},)"
                               R"("install":{"kind":"notInstalled"},"developmentLinkOverlay":false}])"))));
    // The package is offered but not installed, so there is nothing to report. After the
    // installation the same command returns an entry for it.
    EXPECT_EQ(page->call("check_marketplace_updates"), resolved(envelope("[]")));

    const std::vector<std::string> phases = {"downloading", "verifying", "extracting", "activating",
                                             "completed"};
    // The null answer means that the installation was admitted. How it ends is told by the phases,
    // so the files are looked at only after "completed".
    EXPECT_EQ(page->call("install_package", R"({"packageId":"market.plugin"})"), resolved(envelope("null")));
    EXPECT_EQ(page->phases_until("market.plugin", "completed"), phases);
    EXPECT_TRUE(fs::exists(installed() / "manifest.json"));
    EXPECT_EQ(page->call("check_marketplace_updates"),
              resolved(envelope(
                  R"([{"packageId":"market.plugin","installedVersion":"1.0.0","recommendedVersion":"1.0.0",)"
                  R"("updateAvailable":false,"compatibility":{"kind":"compatible"},"yanked":null}])")));

    // The update: while its listing is held, the package can neither be installed again nor removed.
    offer({"1.0.0", "2.0.0"}, 1500ms);
    // Without this, "completed" from the first installation would satisfy the wait further down
    // before the update has run.
    page->forget_events();
    // Two frames sent together may start in either order: exactly one is admitted.
    const int update = page->send("install_package", R"({"packageId":"market.plugin"})");
    const int again = page->send("install_package", R"({"packageId":"market.plugin"})");
    const std::string busy = "An Installation is already in progress for package: market.plugin";
    // The answers are collected by id and both lists are sorted, so the comparison holds whichever
    // of the two requests was admitted.
    std::vector<std::string> answers = {page->answer(update), page->answer(again)};
    std::sort(answers.begin(), answers.end());
    std::vector<std::string> expected = {resolved(envelope("null")), resolved(failure(busy))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answers, expected);
    // Relies on the listing still being held for its 1500 ms: the update is in progress, and the
    // removal is refused with the same message as the second installation.
    EXPECT_EQ(page->call("remove_package", R"({"packageId":"market.plugin"})"), resolved(failure(busy)));
    EXPECT_EQ(page->phases_until("market.plugin", "completed"), phases);
    // The update has replaced the installed manifest, and the application lists the new version as
    // well.
    EXPECT_NE(testing::read_file(installed() / "manifest.json").find("\"2.0.0\""), std::string::npos);
    EXPECT_NE(page->call("get_plugins").find(R"({"name":"market.plugin","title":"T","version":"2.0.0")"),
              std::string::npos);

    EXPECT_EQ(page->call("remove_package", R"({"packageId":"market.plugin"})"), resolved(envelope("null")));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_EQ(page->call("get_plugins").find("market.plugin"), std::string::npos);
    // The first removal also made the application forget the package, so a second one finds
    // nothing.
    EXPECT_EQ(page->call("remove_package", R"({"packageId":"market.plugin"})"),
              resolved(failure("Plugin not found: market.plugin")));
}

TEST_F(MarketplaceTest, AnUnlistedPackageIsAdmittedAndThenFailsWithItsReason) {
    // The delay keeps the first request in progress until the second has arrived; a quick failure
    // could let both be admitted.
    offer({"1.0.0"}, 1000ms);
    const int first = page->send("install_package", R"({"packageId":"elsewhere"})");
    const int second = page->send("install_package", R"({"packageId":"elsewhere"})");
    std::vector<std::string> answers = {page->answer(first), page->answer(second)};
    std::vector<std::string> expected = {
        resolved(envelope("null")),
        resolved(failure("An Installation is already in progress for package: elsewhere"))};
    std::sort(answers.begin(), answers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answers, expected);
    // The sequence ends straight after "downloading": with no version to fetch, nothing is
    // verified or extracted.
    EXPECT_EQ(page->phases_until("elsewhere", "failed"), (std::vector<std::string>{"downloading", "failed"}));
    // Searches for the complete event frame, so the category and the wording of the failure are
    // part of the check.
    EXPECT_NE(
        std::find(page->events().begin(), page->events().end(),
                  R"({"event":"marketplace:installation-phase","payload":{"packageId":"elsewhere","phase":)"
                  R"({"kind":"failed","failure":{"category":"internal","message":)"
                  R"("package 'elsewhere' has no installable version on the Registry"}}}})"),
        page->events().end());
    // Once it ended, a new request is admitted.
    EXPECT_EQ(page->call("install_package", R"({"packageId":"elsewhere"})"), resolved(envelope("null")));
    (void)page->phases_until("elsewhere", "failed");
}

TEST_F(MarketplaceTest, AnUnreachableRegistryFailsBothViews) {
    // The registry does answer here, with status 200, but with a body that cannot be parsed.
    registry.route("/v1/plugins", Reply{.status = 200, .body = "not json"});
    const std::string browsed = page->call("browse_registry");
    // Compares only the beginning, since the rest of the message carries the details of the
    // failure.
    EXPECT_TRUE(browsed.starts_with(
        R"({"ok":true,"result":{"success":false,"data":null,"error":"Infrastructure error: )"))
        << browsed;
    // Both commands have to report the failure with the same text, and an unreadable listing must
    // not pass as "no updates".
    EXPECT_EQ(page->call("check_marketplace_updates"), browsed);
}

}  // namespace
}  // namespace quorvane::desktop
