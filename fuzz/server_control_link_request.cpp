// The create-link body reader on any bytes: it reads the three texts or names its fault, a syntax
// fault exactly when the bytes are not JSON, and a link only from a JSON object holding them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "server/control/link_request.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace server = quorvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = server::read_link_request(text);
    const auto tree = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep});
    if (read) {
        check(tree.has_value() && tree->is_object(), "a link comes from a JSON object");
        const auto* object = tree->if_object();
        const auto* package = object->find("packageId");
        check(package != nullptr && package->if_string() != nullptr && *package->if_string() == read->package_id,
              "the package id is the object's text");
        return 0;
    }
    check(!read.error().message.empty(), "a failed read names its fault");
    check((read.error().kind == server::LinkRequestError::Kind::Syntax) == !tree.has_value(),
          "a syntax fault is exactly a body that is not JSON");
    check(server::read_link_request(text) == read, "reading is a function of the text");
    return 0;
}
