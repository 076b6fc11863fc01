// The condition reader on any bytes: it reads a condition or names its fault, and on text that
// is JSON it agrees with the reader from a parsed value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/condition.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"

using quorvane::fuzz::check;
namespace domain = quorvane::domain;
namespace json = quorvane::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto from_text = domain::parse_raw_condition(text);
    if (!from_text) {
        check(!from_text.error().message.empty(), "a failed read names its fault");
        check(!from_text.error().position || from_text.error().position->line >= 1,
              "a position has a line");
    }

    const auto value = json::parse(text, {.depth_budget = 128, .duplicate_keys = json::DuplicateKeys::Keep});
    if (!value) {
        check(!from_text.has_value(), "text that is not JSON does not read");
        return 0;
    }
    const auto from_value = domain::deserialize_raw_condition_from_value(*value);
    check(from_text.has_value() == from_value.has_value(), "both readers accept the same documents");
    if (from_text) {
        check(*from_text == *from_value, "both readers read the same condition");
    } else {
        check(from_text.error().message == from_value.error().message, "both readers name the same fault");
        check(!from_value.error().position.has_value(), "the value reader gives no position");
    }
    return 0;
}
