/*
 * Builds both answer shapes by joining text in a fixed key order.
 */
#include "desktop/commands/command_result.hpp"

#include "kit/json/writer.hpp"

namespace quorvane::desktop {

std::string success_envelope(std::string_view data_json) {
    std::string out = R"({"success":true,"data":)";
    // Inserted unescaped, so invalid JSON here would break the whole answer.
    out += data_json;
    out += R"(,"error":null})";
    return out;
}

std::string failure_envelope(const domain::DomainError& error) {
    std::string out = R"({"success":false,"data":null,"error":)";
    json::append_string(out, error.text());
    out += '}';
    return out;
}

}  // namespace quorvane::desktop
