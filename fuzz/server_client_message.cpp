// The client route's frame reader on any bytes: it reads a message or names its fault, and a
// fault without a position is only found in a message that was read whole.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "server/messages/client_messages.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace server = quorvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = server::parse_client_message(text);
    const auto tree = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    if (message) {
        check(tree.has_value(), "a message is JSON text");
        check(!message->if_event()->event.name().empty(), "an event has its tag");
        return 0;
    }
    const auto& error = message.error();
    check(!error.message.empty(), "a failed read names its fault");
    if (error.position) {
        check(error.position->line >= 1, "a position has a line");
    } else {
        check(tree.has_value() || tree.error().message == "trailing characters",
              "a fault of the fields comes from a message read whole");
    }
    check(server::parse_client_message(text) == message, "reading is a function of the text");
    return 0;
}
