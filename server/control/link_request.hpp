#pragma once

// Reading the body of the create-link request: a JSON object whose "packageId", "sourcePath" and
// "builtPath" are required texts. Other members are ignored; a member that occurs twice is an
// error. A body that is not JSON is a syntax fault, a JSON body of the wrong shape a data fault;
// the two are answered with different statuses.

#include <cstdint>
#include <string>
#include <string_view>

#include "application/ports/plugin_catalog_port.hpp"
#include "kit/result.hpp"

namespace quorvane::server {

struct LinkRequestError {
    enum class Kind : std::uint8_t {
        Syntax,  // not JSON text
        Data,    // JSON, but a field is missing, repeated or not a text, or it is no object
    };
    Kind kind = Kind::Syntax;
    // The reader's text with its position: "missing field `builtPath` at line 1 column 40".
    std::string message;

    friend bool operator==(const LinkRequestError&, const LinkRequestError&) = default;
};

[[nodiscard]] Result<application::LinkRequest, LinkRequestError> read_link_request(std::string_view body);

}  // namespace quorvane::server
