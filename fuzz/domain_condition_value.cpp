// The condition reader from a parsed value, given values nested far deeper than text may be: it
// refuses the 128th level like the text reader, and within the limit reads what the text reader
// reads from the value's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/condition.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

using quorvane::fuzz::check;
namespace domain = quorvane::domain;
namespace json = quorvane::json;

namespace {
constexpr std::size_t levels_allowed = 127;
constexpr std::size_t deepest_value = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value =
        json::parse(text, {.depth_budget = deepest_value, .duplicate_keys = json::DuplicateKeys::Keep});
    if (!value) {
        return 0;
    }
    const auto from_value = domain::deserialize_raw_condition_from_value(*value);
    if (!from_value) {
        check(!from_value.error().message.empty(), "a failed read names its fault");
        check(!from_value.error().position.has_value(), "the value reader gives no position");
    }
    const std::size_t depth = json::nesting_depth(*value, deepest_value);
    if (depth > levels_allowed) {
        check(!from_value.has_value() && from_value.error().message == "recursion limit exceeded",
              "a value deeper than the limit is refused as too deep");
        return 0;
    }
    const auto from_text = domain::parse_raw_condition(json::write(*value));
    check(from_text.has_value() == from_value.has_value(), "both readers accept the same documents");
    if (from_value) {
        check(*from_text == *from_value, "both readers read the same condition");
    } else {
        check(from_text.error().message == from_value.error().message, "both readers name the same fault");
    }
    return 0;
}
