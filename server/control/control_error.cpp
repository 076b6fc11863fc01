/*
 * Carries a failure from the plugin service to the wire in two steps. control_error_from picks the
 * kind and keeps just the text that varies; control_error_code then combines the kind's code,
 * status and message into a JSON reply.
 */
#include "server/control/control_error.hpp"

#include "domain/error.hpp"
#include "kit/json/object_writer.hpp"

namespace quorvane::server {

std::string_view ControlError::code() const {
    switch (kind) {
        case Kind::UnsupportedProtocolVersion: return "UNSUPPORTED_PROTOCOL_VERSION";
        case Kind::PluginNotFound: return "PLUGIN_NOT_FOUND";
        case Kind::RuntimeFailure: return "RUNTIME_FAILURE";
        case Kind::InvalidDevelopmentLink: return "INVALID_DEVELOPMENT_LINK";
        case Kind::DevelopmentLinkNotFound: return "DEVELOPMENT_LINK_NOT_FOUND";
    }
    // Reached only by a value outside the enum, which is then reported like RuntimeFailure, as in
    // status() with 500.
    return "RUNTIME_FAILURE";
}

unsigned ControlError::status() const {
    switch (kind) {
        case Kind::UnsupportedProtocolVersion: return 400;
        case Kind::PluginNotFound: return 404;
        case Kind::RuntimeFailure: return 500;
        case Kind::InvalidDevelopmentLink: return 422;
        case Kind::DevelopmentLinkNotFound: return 404;
    }
    return 500;
}

std::string ControlError::message() const {
    switch (kind) {
        case Kind::PluginNotFound: return "Plugin not found: " + text;
        case Kind::DevelopmentLinkNotFound: return "Development Link not found: " + text;
        default: return text;
    }
}

ControlError control_error_from(const domain::DomainError& error) {
    using domain::DomainError;
    // Only the name is kept, since message() puts the prefix before it: "abc" becomes "Plugin not
    // found: abc".
    if (const auto* plugin = error.as<DomainError::PluginNotFound>()) {
        return {ControlError::Kind::PluginNotFound, plugin->name};
    }
    if (const auto* link = error.as<DomainError::DevelopmentLinkNotFound>()) {
        return {ControlError::Kind::DevelopmentLinkNotFound, link->name};
    }
    if (const auto* invalid = error.as<DomainError::InvalidDevelopmentLink>()) {
        return {ControlError::Kind::InvalidDevelopmentLink, invalid->reason};
    }
    return {ControlError::Kind::RuntimeFailure, error.text()};
}

ControlReply control_error_code(const ControlError& error) {
    ControlReply reply{error.status(), {}};
    {
        // The writers close their objects when destroyed, inner before outer, and the block ends
        // both before the reply is returned. A RuntimeFailure with text "x" gives
        // {"error":{"code":"RUNTIME_FAILURE","message":"x"}}.
        json::ObjectWriter outer(reply.body);
        json::ObjectWriter inner(outer.key("error"));
        inner.text("code", error.code());
        inner.text("message", error.message());
    }
    return reply;
}

}  // namespace quorvane::server
