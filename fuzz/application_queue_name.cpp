// Event, group and queue names typed in the editor: the checks never crash, trimming gives a
// part of the input that trims to itself, and a queue name that is accepted is accepted again
// unchanged and is never the reserved one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/services/event_names.hpp"
#include "kit/utf8.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const std::string_view trimmed = quorvane::utf8::trim_white_space(typed);
    check(trimmed.data() >= typed.data() && trimmed.data() + trimmed.size() <= typed.data() + typed.size(),
          "the trimmed name lies inside the typed one");
    check(quorvane::utf8::trim_white_space(trimmed) == trimmed, "trimming is idempotent");
    check(quorvane::application::check_event_name(typed).has_value() == !trimmed.empty(),
          "an event name is refused exactly when nothing is left after trimming");

    const auto group = quorvane::application::validate_group_name(typed);
    check(group.has_value() == !trimmed.empty() && (!group || *group == trimmed), "a group name is the trimmed text");

    const auto queue = quorvane::application::validate_queue_name(typed);
    if (!queue) return 0;
    const auto again = quorvane::application::validate_queue_name(*queue);
    check(again && *again == *queue, "an accepted queue name is accepted again unchanged");
    std::string folded(*queue);
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    check(folded != "default", "the reserved name is never accepted");
    return 0;
}
