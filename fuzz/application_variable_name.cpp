// Variable names typed in the editor: the check never crashes, and a name it accepts is accepted
// again unchanged (trimming is idempotent) and never longer than what was typed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/variable_views.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const auto checked = quorvane::application::validate_name(typed);
    if (!checked) return 0;
    check(!checked->empty() && checked->size() <= typed.size(), "an accepted name is a non-empty part of the input");
    const auto again = quorvane::application::validate_name(*checked);
    check(again && *again == *checked, "an accepted name is accepted again unchanged");
    return 0;
}
