/*
 * Tests the protocol version header that control requests must carry, and the body checks of the
 * link creation route that come before it. The header is tried on each route, then with many
 * values over a socket, and finally by calling the check directly with header fields that a normal
 * client would not send. Version faults come back as JSON and body faults as plain text, so the
 * format of an answer tells which check refused the request.
 */
#include <gtest/gtest.h>

#include "server/control/control_routes.hpp"
#include "tests/server/control/control_world.hpp"

namespace quorvane::testing {
namespace {

// The same answer serves an absent header and a value that is not a number in range.
const std::string missing_message =
    R"({"error":{"code":"UNSUPPORTED_PROTOCOL_VERSION","message":"missing control protocol version header 'x-quorvane-control-version'; expected 1"}})";

// The number is the parsed value, not the text that was sent: "+02" is reported as 2.
std::string unsupported_message(const std::string& number) {
    return R"({"error":{"code":"UNSUPPORTED_PROTOCOL_VERSION","message":"unsupported control protocol version )" +
           number + R"(; supported: 1"}})";
}

TEST(ControlVersionHeader, EveryRouteRefusesARequestWithoutTheHeader) {
    ControlWorld world;
    world.plugins.catalog->set_entries({catalog_entry("clock", "index.js")});
    struct Case {
        http::verb method;
        std::string path;
    };
    // The link "p" does not exist, yet its routes must answer 400 and not 404, so the version is
    // checked before any lookup. The creation route follows separately because it needs a body.
    for (const Case& row : {Case{http::verb::get, "/development-links"}, Case{http::verb::get, "/development-links/p"},
                            Case{http::verb::delete_, "/development-links/p"}, Case{http::verb::post, "/plugins/clock/start"},
                            Case{http::verb::post, "/plugins/clock/stop"}, Case{http::verb::post, "/plugins/clock/restart"},
                            Case{http::verb::get, "/plugins/clock/status"}}) {
        const auto reply = world.send({.method = row.method, .target = "/control" + row.path, .version = std::nullopt});
        EXPECT_EQ(reply.result_int(), 400) << row.path;
        EXPECT_EQ(header_of(reply, http::field::content_type), "application/json");
        EXPECT_EQ(reply.body(), missing_message) << row.path;
    }
    // The body is well formed, since a faulty one would be answered before the version is looked
    // at.
    const auto created = world.create(R"({"packageId":"p","sourcePath":"/s","builtPath":"/b"})", std::nullopt);
    EXPECT_EQ(created.result_int(), 400);
    EXPECT_EQ(created.body(), missing_message);
    // Neither the runtime nor the catalog may show a trace of the refused requests.
    EXPECT_TRUE(world.plugins.runtime->calls().empty());
    EXPECT_TRUE(world.plugins.catalog->development_links().empty());
}

TEST(ControlVersionHeader, ValuesOverTheWire) {
    ControlWorld world;
    struct Case {
        std::string value;
        unsigned status;
        std::string body;
    };
    const std::string links = "[]";
    // The value is read as an unsigned 32-bit decimal with an optional single plus and leading
    // zeros, so "01" and "+1" are both 1. 4294967295 is the largest that fits and is merely
    // unsupported; 4294967296 no longer parses and counts as missing.
    for (const Case& row : {Case{"1", 200, links}, Case{"01", 200, links}, Case{"+1", 200, links},
                            Case{"2", 400, unsupported_message("2")}, Case{"+02", 400, unsupported_message("2")},
                            Case{"0", 400, unsupported_message("0")},
                            Case{"4294967295", 400, unsupported_message("4294967295")},
                            Case{"one", 400, missing_message}, Case{"1.0", 400, missing_message},
                            Case{"-1", 400, missing_message}, Case{"", 400, missing_message},
                            Case{"4294967296", 400, missing_message}, Case{"++1", 400, missing_message},
                            Case{"1 1", 400, missing_message}, Case{"0x1", 400, missing_message}}) {
        const auto reply = world.send({.target = "/control/development-links", .version = row.value});
        EXPECT_EQ(reply.result_int(), row.status) << "'" << row.value << "'";
        EXPECT_EQ(reply.body(), row.body) << "'" << row.value << "'";
    }
}

TEST(ControlVersionHeader, TheCheckReadsTheFirstValueByteForByte) {
    struct Case {
        // These are the values of repeated headers in order. Only the first counts: 1 then 2
        // passes, while 2 then 1 fails and names 2.
        std::vector<std::string> values;
        std::optional<std::string> failure;
    };
    // The check returns the bare text; the JSON around it in missing_message is added when the
    // error is rendered.
    const std::string missing =
        "missing control protocol version header 'x-quorvane-control-version'; expected 1";
    for (const Case& row : {Case{{"1"}, std::nullopt}, Case{{"1", "2"}, std::nullopt},
                            Case{{"2", "1"}, "unsupported control protocol version 2; supported: 1"},
                            // Beast trims surrounding white space from field values, so none reaches the check.
                            Case{{"1\t1"}, missing},
                            Case{{"1\xc3\xa9"}, missing}, Case{{}, missing}}) {
        boost::beast::http::fields headers;
        // insert adds another field of the same name, where set would replace the earlier one. The
        // name is written in capitals here because field names match without regard to case.
        for (const auto& value : row.values) headers.insert("X-Quorvane-Control-Version", value);
        const auto checked = server::check_control_version_header(headers);
        if (!row.failure) {
            // GoogleTest evaluates the streamed text only when the expectation fails, so the error
            // is read only when there is one.
            EXPECT_TRUE(checked.has_value()) << checked.error().text;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind, server::ControlError::Kind::UnsupportedProtocolVersion);
        EXPECT_EQ(checked.error().text, *row.failure);
    }
}

TEST(ControlCreateBody, BodyFaultsAreAnsweredInPlainTextBeforeTheVersionCheck) {
    ControlWorld world;
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        unsigned status;
        std::string begins;
    };
    // Broken JSON gives 400, a missing or different content type gives 415, and valid JSON of the
    // wrong shape gives 422.
    for (const Case& row : {
             Case{"application/json", "{not json", 400, "Failed to parse the request body as JSON: "},
             Case{"application/json", "", 400, "Failed to parse the request body as JSON: "},
             Case{"text/plain", R"({"packageId":"p","sourcePath":"/s","builtPath":"/b"})", 415,
                  "Expected request with `Content-Type: application/json`"},
             Case{std::nullopt, R"({"packageId":"p","sourcePath":"/s","builtPath":"/b"})", 415,
                  "Expected request with `Content-Type: application/json`"},
             Case{"application/json", R"({"packageId":"p","sourcePath":"/s"})", 422,
                  "Failed to deserialize the JSON body into the target type: missing field `builtPath`"},
             Case{"application/json", R"({"packageId":"p","packageId":"q","sourcePath":"/s","builtPath":"/b"})", 422,
                  "Failed to deserialize the JSON body into the target type: duplicate field `packageId`"},
             Case{"application/json", R"({"packageId":5,"sourcePath":"/s","builtPath":"/b"})", 422,
                  "Failed to deserialize the JSON body into the target type: invalid type: integer `5`"},
         }) {
        // The version header is left out on purpose. If it were checked first, the rows would get
        // its JSON error instead of the plain text expected here.
        ControlRequest request{.method = http::verb::post,
                               .target = "/control/development-links",
                               .version = std::nullopt,
                               .body = row.body,
                               .content_type = row.content_type};
        const auto reply = world.send(request);
        EXPECT_EQ(reply.result_int(), row.status) << row.body;
        EXPECT_EQ(header_of(reply, http::field::content_type), "text/plain; charset=utf-8") << row.body;
        // Only the beginning is compared, because the reader's own details can follow the prefix.
        EXPECT_TRUE(reply.body().starts_with(row.begins)) << reply.body();
    }
    EXPECT_TRUE(world.plugins.catalog->development_links().empty());
}

TEST(ControlCreateBody, ExtraKeysAreIgnoredAndJsonSuffixTypesAccepted) {
    ControlWorld world;
    // A parameter after the type, a "+json" suffix and capital letters must all be accepted. The
    // body repeats the key "a" inside an ignored value, which is allowed, unlike a repeated key at
    // the top level.
    for (const std::string type : {"application/json; charset=utf-8", "application/vnd.tool+json", "Application/JSON"}) {
        const auto reply = world.send({.method = http::verb::post,
                                       .target = "/control/development-links",
                                       .body = R"({"packageId":"p","extra":{"a":1,"a":2},"sourcePath":"/s","builtPath":"/b"})",
                                       .content_type = type});
        EXPECT_EQ(reply.result_int(), 200) << type << ": " << reply.body();
    }
    const auto links = world.plugins.catalog->development_links();
    // The three requests use the same package id and leave one link, not three. The assertion also
    // guards the index below.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].link, (domain::DevelopmentLink{"p", "/s", "/b"}));
}

}  // namespace
}  // namespace quorvane::testing
