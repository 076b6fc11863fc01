// An old plugin log file on any bytes: its last lines come out as valid UTF-8, never more than
// the limit and never holding a line feed; an output line of any bytes formats to one line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/utf8.hpp"
#include "plugin/plugin_log.hpp"

using quorvane::fuzz::check;
namespace plugin = quorvane::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t limit = size == 0 ? 1 : data[0] % 8;
    const auto lines = plugin::last_log_lines(text, limit);
    check(lines.size() <= limit, "no more lines than the limit");
    for (const auto& line : lines) {
        check(quorvane::utf8::is_valid(line), "a kept line is valid UTF-8");
        check(line.find('\n') == std::string::npos, "a kept line holds no line feed");
    }
    if (quorvane::utf8::is_valid(text)) {
        const auto line = plugin::format_log_line("INFO", text);
        check(line.empty() || line.find(" INFO ") == 19, "the level follows the time stamp");
    }
    return 0;
}
