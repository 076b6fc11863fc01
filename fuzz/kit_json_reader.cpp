// The strict JSON reader on any bytes, and the writers behind it: whatever reads is written as
// valid UTF-8 and reads back as the same tree, which is written as the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "kit/utf8.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;

namespace {

void round_trip(std::string_view text, const json::ReadOptions& options) {
    const auto value = json::parse(text, options);
    if (!value) {
        check(!value.error().message.empty(), "a failed read names its fault");
        check(value.error().position.line >= 1, "a failed read has a line");
        return;
    }
    check(json::nesting_depth(*value, options.depth_budget) < options.depth_budget,
          "a read value stays within the nesting limit");
    const std::string written = json::write(*value);
    check(quorvane::utf8::is_valid(written), "the writer emits valid UTF-8");
    const auto again = json::parse(written, options);
    check(again.has_value(), "written text reads again");
    check(*again == *value, "written text reads as the same tree");
    check(json::write(*again) == written, "the tree read again is written as the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Reject});
    round_trip(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    round_trip(text, {.depth_budget = 4, .duplicate_keys = json::DuplicateKeys::Keep});

    // Any bytes at all, written as one string, give a JSON string that reads and writes back.
    const std::string quoted = json::quote(text);
    const auto string = json::parse(quoted);
    check(string.has_value() && string->is_string(), "any bytes quote to a JSON string");
    check(json::quote(*string->if_string()) == quoted, "a quoted string writes back the same");
    if (quorvane::utf8::is_valid(text)) {
        check(*string->if_string() == text, "valid UTF-8 survives quoting unchanged");
    }
    return 0;
}
