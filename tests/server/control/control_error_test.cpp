/*
 * Checks, without starting a server, the functions that turn failures into control answers and
 * request bodies into links. A domain error is first mapped to a control error, which is then
 * rendered as a status and a JSON body. The link reader separately sorts its faults into broken
 * JSON and well-formed JSON of the wrong shape.
 */
#include <gtest/gtest.h>

#include "domain/error.hpp"
#include "server/control/control_error.hpp"
#include "server/control/link_request.hpp"

namespace quorvane::server {
namespace {

using domain::DomainError;

TEST(ControlErrorTable, EachKindHasItsCodeStatusAndMessage) {
    struct Case {
        ControlError error;
        unsigned status;
        std::string body;
    };
    using Kind = ControlError::Kind;
    // For the two not-found kinds the text is just an id and the table adds the sentence, so
    // "clock" becomes "Plugin not found: clock". For the other kinds the text is the whole
    // message. The quoted row shows that the text is escaped for JSON.
    for (const Case& row : {
             Case{{Kind::UnsupportedProtocolVersion, "bad version"}, 400,
                  R"({"error":{"code":"UNSUPPORTED_PROTOCOL_VERSION","message":"bad version"}})"},
             Case{{Kind::PluginNotFound, "clock"}, 404, R"({"error":{"code":"PLUGIN_NOT_FOUND","message":"Plugin not found: clock"}})"},
             Case{{Kind::RuntimeFailure, "it broke \"badly\""}, 500,
                  R"({"error":{"code":"RUNTIME_FAILURE","message":"it broke \"badly\""}})"},
             Case{{Kind::InvalidDevelopmentLink, "no manifest"}, 422,
                  R"({"error":{"code":"INVALID_DEVELOPMENT_LINK","message":"no manifest"}})"},
             Case{{Kind::DevelopmentLinkNotFound, "p"}, 404,
                  R"({"error":{"code":"DEVELOPMENT_LINK_NOT_FOUND","message":"Development Link not found: p"}})"},
         }) {
        EXPECT_EQ(control_error_code(row.error), (ControlReply{row.status, row.body}));
    }
}

TEST(ControlErrorTable, DomainErrorsKeepTheirOwnTextOrBecomeRuntimeFailures) {
    using Kind = ControlError::Kind;
    // Only the bare id is carried over. control_error_code adds the "not found" wording later, so
    // passing the full text here would state it twice.
    EXPECT_EQ(control_error_from(DomainError(DomainError::PluginNotFound{"a"})), (ControlError{Kind::PluginNotFound, "a"}));
    EXPECT_EQ(control_error_from(DomainError(DomainError::DevelopmentLinkNotFound{"b"})),
              (ControlError{Kind::DevelopmentLinkNotFound, "b"}));
    EXPECT_EQ(control_error_from(DomainError(DomainError::InvalidDevelopmentLink{"why"})),
              (ControlError{Kind::InvalidDevelopmentLink, "why"}));
    // This kind has no control counterpart, so it falls back to RuntimeFailure and keeps its
    // complete display text.
    const DomainError other(DomainError::InstallationAlreadyInProgress{"p"});
    EXPECT_EQ(control_error_from(other), (ControlError{Kind::RuntimeFailure, other.text()}));
}

TEST(LinkRequestReader, ReadsTheThreeTextsAndTellsSyntaxFromDataFaults) {
    using Kind = LinkRequestError::Kind;
    struct Case {
        std::string body;
        // No fault means that the body must be read successfully.
        std::optional<Kind> fault;
        std::string message;
    };
    // Unknown keys are skipped whatever their value, yet a repeated top-level key is a fault even
    // when the key is unknown, as with x. An array holding the three texts in order is refused
    // too.
    for (const Case& row : {
             Case{R"({"packageId":"p","sourcePath":"s","builtPath":"b","x":[1,{}]})", std::nullopt, ""},
             Case{R"( {"builtPath":"b","sourcePath":"s","packageId":"p"} )", std::nullopt, ""},
             Case{"", Kind::Syntax, "EOF while parsing a value at line 1 column 0"},
             Case{R"({"packageId":"p",})", Kind::Syntax, ""},
             Case{R"({"packageId":"p"} x)", Kind::Syntax, ""},
             Case{"[\"p\",\"s\",\"b\"]", Kind::Data, "invalid type: sequence, expected struct LinkRequest"},
             Case{"null", Kind::Data, "invalid type: null, expected struct LinkRequest"},
             Case{R"({"packageId":"p","sourcePath":"s"})", Kind::Data, "missing field `builtPath`"},
             Case{R"({"packageId":null,"sourcePath":"s","builtPath":"b"})", Kind::Data, "invalid type: null"},
             Case{R"({"packageId":"p","sourcePath":"s","builtPath":"b","builtPath":"c"})", Kind::Data,
                  "duplicate field `builtPath`"},
             Case{R"({"x":1,"x":2,"packageId":"p","sourcePath":"s","builtPath":"b"})", Kind::Data,
                  "duplicate field `x`"},
         }) {
        const auto read = read_link_request(row.body);
        if (!row.fault) {
            ASSERT_TRUE(read.has_value()) << row.body << ": " << read.error().message;
            // The accepted rows carry the same three texts in different key orders, so one
            // expected value serves them all.
            EXPECT_EQ(*read, (application::LinkRequest{"p", "s", "b"}));
            continue;
        }
        ASSERT_FALSE(read.has_value()) << row.body;
        EXPECT_EQ(read.error().kind, *row.fault) << row.body;
        // The expected message is a prefix, and an empty one matches any text. The check after it
        // still demands a position in each failure message.
        EXPECT_TRUE(read.error().message.starts_with(row.message)) << row.body << ": " << read.error().message;
        EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    }
}

}  // namespace
}  // namespace quorvane::server
