/*
 * Sends requests to each control route and compares the status and the exact JSON that come back.
 * Behind the channel stand a catalog and a runtime that the tests script: they preset entries,
 * links and failures, then read the recorded runtime calls to see what a request really did. An
 * empty call list is the proof that a refused request never reached a plugin operation. Routing
 * faults, undecodable ids and foreign Host or Origin headers are checked in the same way.
 */
#include <gtest/gtest.h>

#include "tests/server/control/control_world.hpp"

namespace quorvane::testing {
namespace {

using application::PluginRuntimeStatus;
using domain::DomainError;

constexpr auto json_type = "application/json";

class ControlRoutesTest : public ::testing::Test {
protected:
    // The two entries differ in their script: "clock" has one and "static" has none. That
    // difference decides whether plugin routes reach the runtime.
    ControlRoutesTest() {
        world.plugins.catalog->set_entries({catalog_entry("clock", "index.js"), catalog_entry("static", std::nullopt)});
    }

    // Compares the body as bytes, so key order and spacing count. The reply must also lack the
    // allow-origin header, without which a browser keeps a page of another origin from reading it.
    static void expect_json(const Reply& reply, unsigned status, const std::string& body) {
        EXPECT_EQ(reply.result_int(), status) << reply.body();
        EXPECT_EQ(header_of(reply, http::field::content_type), json_type);
        EXPECT_EQ(reply.body(), body);
        EXPECT_EQ(reply.find(http::field::access_control_allow_origin), reply.end());
    }

    // GoogleTest builds a new fixture for each test, so links, recorded calls and preset failures
    // do not carry over.
    ControlWorld world;
};

constexpr auto link_body = R"({"packageId":"p","sourcePath":"/src/p","builtPath":"/build/p"})";
constexpr auto link_view =
    R"({"packageId":"p","sourcePath":"/src/p","builtPath":"/build/p","state":"active","shadowing":false,"installed":false,"error":null})";

// The steps build on each other: the link created here is the one listed, read and finally
// removed.
TEST_F(ControlRoutesTest, DevelopmentLinksAreListedCreatedReadAndRemoved) {
    expect_json(world.get("/development-links"), 200, "[]");
    expect_json(world.create(link_body), 200, link_view);
    expect_json(world.get("/development-links"), 200, std::string("[") + link_view + "]");
    expect_json(world.get("/development-links/p"), 200, link_view);
    // The fake catalog reports a removed link as inactive.
    expect_json(world.remove("/development-links/p"), 200,
                R"({"packageId":"p","sourcePath":"/src/p","builtPath":"/build/p","state":"inactive","shadowing":false,"installed":false,"error":null})");
    // The removal still answered with a view of the link, but the list no longer holds it.
    expect_json(world.get("/development-links"), 200, "[]");
}

TEST_F(ControlRoutesTest, ALinkViewCopiesTheCatalogsFlagsStateAndError) {
    application::DevelopmentLinkStatus broken;
    // The flags, state and error all differ from link_view, so a view filled with fixed values
    // would fail here.
    broken.link = {"b", "/s", "/b"};
    broken.error = "manifest.json is missing";
    broken.shadowing = true;
    broken.installed = true;
    broken.state = application::LinkState::Broken;
    world.plugins.catalog->set_links({broken});
    expect_json(world.get("/development-links/b"), 200,
                R"({"packageId":"b","sourcePath":"/s","builtPath":"/b","state":"broken","shadowing":true,"installed":true,"error":"manifest.json is missing"})");
}

TEST_F(ControlRoutesTest, AnUnknownLinkIsNotFoundForReadAndRemove) {
    const std::string body =
        R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: nope"}})";
    expect_json(world.get("/development-links/nope"), 404, body);
    expect_json(world.remove("/development-links/nope"), 404, body);
}

TEST_F(ControlRoutesTest, ALinkRefusedByTheCatalogIs422WithTheCatalogsText) {
    world.catalog->refusal = DomainError(DomainError::InvalidDevelopmentLink{"builtPath does not exist"});
    expect_json(world.create(link_body), 422,
                R"({"error":{"code":"INVALID_DEVELOPMENT_LINK","message":"builtPath does not exist"}})");
    // An infrastructure error has no control kind of its own, so the same request now ends as a
    // 500 with the error's display text.
    world.catalog->refusal = DomainError::infrastructure("disk full");
    expect_json(world.create(link_body), 500,
                R"({"error":{"code":"RUNTIME_FAILURE","message":"Infrastructure error: disk full"}})");
}

TEST_F(ControlRoutesTest, PluginRoutesAnswerTheRuntimeStateAfterTheirOperation) {
    expect_json(world.post("/plugins/clock/start"), 200, R"({"pluginId":"clock","status":"starting","error":null})");
    expect_json(world.get("/plugins/clock/status"), 200, R"({"pluginId":"clock","status":"starting","error":null})");
    expect_json(world.post("/plugins/clock/stop"), 200, R"({"pluginId":"clock","status":"stopped","error":null})");
    expect_json(world.post("/plugins/clock/restart"), 200, R"({"pluginId":"clock","status":"starting","error":null})");
    // The start and the stop each add one call, the status read adds none, and the restart adds a
    // stop followed by a start, which makes four.
    EXPECT_EQ(world.plugins.runtime->calls(),
              (std::vector<std::string>{"start:clock", "stop:clock", "stop:clock", "start:clock"}));
}

TEST_F(ControlRoutesTest, ARestartWhoseStopFailsStillStarts) {
    world.plugins.runtime->fail_stop("clock", DomainError::infrastructure("no such process"));
    expect_json(world.post("/plugins/clock/restart"), 200, R"({"pluginId":"clock","status":"starting","error":null})");
    // The failed stop is recorded, and the start still follows it.
    EXPECT_EQ(world.plugins.runtime->calls(), (std::vector<std::string>{"stop:clock", "start:clock"}));
}

TEST_F(ControlRoutesTest, APluginWithoutAScriptIsAvailableAndNoProcessIsTouched) {
    const std::string available = R"({"pluginId":"static","status":"available","error":null})";
    expect_json(world.post("/plugins/static/start"), 200, available);
    expect_json(world.post("/plugins/static/stop"), 200, available);
    expect_json(world.post("/plugins/static/restart"), 200, available);
    expect_json(world.get("/plugins/static/status"), 200, available);
    // Without a script there is nothing to start or stop, so even the restart leaves the runtime
    // alone and reports "available".
    EXPECT_TRUE(world.plugins.runtime->calls().empty());
}

TEST_F(ControlRoutesTest, AnUnknownPluginIsNotFoundAndTheIdMatchIsExact) {
    // Ids are compared with case, so "Clock" does not find the entry "clock". The message repeats
    // the id as it was requested.
    for (const std::string path : {"/plugins/Clock/start", "/plugins/Clock/stop", "/plugins/Clock/restart"}) {
        expect_json(world.post(path), 404, R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: Clock"}})");
    }
    expect_json(world.get("/plugins/Clock/status"), 404,
                R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: Clock"}})");
    EXPECT_TRUE(world.plugins.runtime->calls().empty());
}

TEST_F(ControlRoutesTest, TheStatusErrorNeedsBothCodeAndMessage) {
    world.plugins.runtime->set_status("clock", {PluginRuntimeStatus::Error, "SPAWN_FAILED", "node not found"});
    expect_json(world.get("/plugins/clock/status"), 200,
                R"({"pluginId":"clock","status":"error","error":{"code":"SPAWN_FAILED","message":"node not found"}})");
    // With the code missing, the whole error object becomes null. The message is dropped, while
    // the status stays "error".
    world.plugins.runtime->set_status("clock", {PluginRuntimeStatus::Error, std::nullopt, "node not found"});
    expect_json(world.get("/plugins/clock/status"), 200, R"({"pluginId":"clock","status":"error","error":null})");
}

TEST_F(ControlRoutesTest, ARuntimeFailureIs500WithTheErrorsDisplayText) {
    world.plugins.runtime->fail_start("clock", DomainError::infrastructure("spawn failed"));
    expect_json(world.post("/plugins/clock/start"), 500,
                R"({"error":{"code":"RUNTIME_FAILURE","message":"Infrastructure error: spawn failed"}})");
}

TEST_F(ControlRoutesTest, TheIdSegmentIsPercentDecoded) {
    // %2F turns into a slash inside the id, which works only if the path is split into segments
    // before decoding; otherwise the id would fall apart into two segments. %C3%A9 is the UTF-8
    // form of é.
    world.plugins.catalog->set_entries({catalog_entry("my plugin/é", std::nullopt)});
    expect_json(world.get("/plugins/my%20plugin%2F%C3%A9/status"), 200,
                R"({"pluginId":"my plugin/é","status":"available","error":null})");
    // A "%" that starts no escape stays as it is.
    expect_json(world.get("/development-links/50%"), 404,
                R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: 50%"}})");
}

TEST_F(ControlRoutesTest, ASegmentThatIsNotTextIs400BeforeTheHandler) {
    // The bytes FF and FE never occur in UTF-8, so the segment cannot become text. The plain text
    // answer differs from the JSON that the handlers give.
    const auto reply = world.get("/plugins/%FF%FE/status");
    EXPECT_EQ(reply.result_int(), 400);
    EXPECT_EQ(header_of(reply, http::field::content_type), "text/plain; charset=utf-8");
}

TEST_F(ControlRoutesTest, PathsOutsideTheTableAre404WithAnEmptyBodyAndOtherMethods405) {
    // The targets go through send with the full path, so one of them can lack the /control prefix.
    // Others have a trailing slash, a missing or unknown action, or one segment too many.
    for (const std::string target : {"/control/nothing", "/control", "/control/", "/control/development-links/",
                                     "/control/plugins/clock", "/control/plugins/clock/launch", "/development-links",
                                     "/control/development-links/p/more"}) {
        const auto reply = world.send({.method = http::verb::get, .target = target});
        EXPECT_EQ(reply.result_int(), 404) << target;
        EXPECT_EQ(reply.body(), "") << target;
    }
    struct Case {
        http::verb method;
        std::string path;
    };
    // These paths exist for another method, which is why they give 405 and not 404.
    for (const Case& row : {Case{http::verb::put, "/development-links"}, Case{http::verb::post, "/development-links/p"},
                            Case{http::verb::get, "/plugins/clock/start"}, Case{http::verb::post, "/plugins/clock/status"}}) {
        EXPECT_EQ(world.send({.method = row.method, .target = "/control" + row.path}).result_int(), 405) << row.path;
    }
    EXPECT_TRUE(world.plugins.runtime->calls().empty());
}

TEST_F(ControlRoutesTest, OnlyRequestsAddressedToTheChannelWithoutAnOriginAreServed) {
    const std::string port = std::to_string(world.port());
    // Yields a valid port that differs from the real one: 45123 gives 45122, and 1 gives 2 because
    // 0 would be no usable port.
    const std::string other_port = std::to_string(world.port() == 1 ? 2 : world.port() - 1);
    // The Host must match in both name and port, so a right address with no port fails. The last
    // entry begins with "localhost" and would pass a mere prefix comparison.
    for (const std::string& host : std::vector<std::string>{"example.com:" + port, "127.0.0.1:" + other_port, "127.0.0.1", "192.168.1.2:" + port,
                                   "localhost.example.com:" + port}) {
        const auto reply = world.send({.target = "/control/plugins/clock/status", .host = host});
        EXPECT_EQ(reply.result_int(), 403) << host;
        EXPECT_EQ(reply.find(http::field::access_control_allow_origin), reply.end());
    }
    // The presence of an Origin is enough for a refusal, even when it names the channel's own
    // address or is "null".
    for (const std::string& origin : std::vector<std::string>{"http://127.0.0.1:" + port, "null", "http://evil.example"}) {
        const auto reply =
            world.send({.method = http::verb::post, .target = "/control/plugins/clock/start", .headers = {{"Origin", origin}}});
        EXPECT_EQ(reply.result_int(), 403) << origin;
    }
    // The start requests above were refused before their handler, so "clock" was never started.
    EXPECT_TRUE(world.plugins.runtime->calls().empty());
    // "localhost" with the right port is accepted on the same route, so the refusals above came
    // from the headers and not from the path.
    expect_json(world.send({.target = "/control/plugins/clock/status", .host = "localhost:" + port}), 200,
                R"({"pluginId":"clock","status":"available","error":null})");
}

}  // namespace
}  // namespace quorvane::testing
