/*
 * Turns the accepted UUID spellings into one canonical text and passes the editor's yes or no on a
 * connecting device to the approval registry under that text. Parsing strips the wrapping,
 * collects 32 digits, checks them and then rebuilds the text with hyphens, so each accepted
 * spelling of a UUID gives the same key.
 */
#include "desktop/commands/client_approval.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "desktop/app_state.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_result.hpp"
#include "desktop/commands/commands.hpp"
#include "kit/log/log.hpp"
#include "server/approval/approval_registry.hpp"

namespace quorvane::desktop {

namespace {

constexpr std::string_view log_target = "desktop_lib::commands::client_approval";
// Offsets in the finished 36-character text, earlier hyphens counted: 8, then 8+1+4 = 13, 18 and
// 23. The parsing loop spells out the same four numbers, so both places must change together.
constexpr std::array<std::size_t, 4> hyphen_at{8, 13, 18, 23};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters beyond F are left alone, which is enough because is_hex has already passed each digit.
char lower(char c) {
    return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Result<std::string, std::string> parse_uuid_text(std::string_view text) {
    std::string_view body = text;
    // The prefix must be lower case and excludes braces: a braced UUID after it leaves 38
    // characters and fails on its length.
    if (body.starts_with("urn:uuid:")) {
        body.remove_prefix(9);
    } else if (body.starts_with('{')) {
        if (!body.ends_with('}') || body.size() < 2) return fail(std::string("unbalanced braces"));
        body = body.substr(1, body.size() - 2);
    }
    std::string digits;
    if (body.size() == 36) {
        for (std::size_t index = 0; index < body.size(); ++index) {
            const bool hyphen_here = index == 8 || index == 13 || index == 18 || index == 23;
            if (hyphen_here) {
                if (body[index] != '-') {
                    // Positions in the text count from 1 and start after the prefix or brace, so a
                    // wrong character at index 8 is reported as position 9.
                    return fail("expected '-' at position " + std::to_string(index + 1));
                }
                continue;
            }
            // A hyphen in any other place is collected like a digit and refused by the hexadecimal
            // check below.
            digits += body[index];
        }
    } else if (body.size() == 32) {
        digits = std::string(body);
    } else {
        return fail("invalid length: expected 32 hexadecimal digits, with or without hyphens, found " +
                    std::to_string(body.size()) + " characters");
    }
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (!is_hex(digits[index]))
            return fail(std::string("invalid character: expected a hexadecimal digit"));
    }
    std::string canonical;
    canonical.reserve(36);
    std::size_t next_hyphen = 0;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        // The size includes hyphens already written: after 8 digits it is 8 and a hyphen makes it
        // 9, then four more digits bring it to 13. The first test stops reads past the array after
        // the fourth hyphen.
        if (next_hyphen < hyphen_at.size() && canonical.size() == hyphen_at[next_hyphen]) {
            canonical += '-';
            ++next_hyphen;
        }
        canonical += lower(digits[index]);
    }
    return canonical;
}

namespace commands {

boost::asio::awaitable<void> respond_to_client_connection(CommandContext context, IpcCall call) {
    const CommandArgs args(call.command, call.args, call.raw_payload);
    auto uuid = args.text("uuid");
    if (!uuid) co_return call.responder->reject(std::move(uuid).error());
    auto approved = args.boolean("approved");
    if (!approved) co_return call.responder->reject(std::move(approved).error());

    // Questions are kept under the canonical text, so any standard spelling reaches its device.
    auto parsed = parse_uuid_text(*uuid);
    if (!parsed) {
        // A text that is no UUID is only logged, and the call still resolves as success; rejection
        // is kept for missing or wrongly typed arguments.
        log::warn(log_target, "Invalid client approval uuid " + *uuid + ": " + parsed.error());
    } else {
        context.runtime->approvals->respond(*parsed, *approved);
    }
    call.responder->resolve(success_envelope("null"));
}

}  // namespace commands
}  // namespace quorvane::desktop
