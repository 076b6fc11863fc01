// A process group record from the data folder, and a /proc status line, on any bytes: either is
// refused or read into values that hold what the sweep relies on, and a record read back writes
// out to the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "plugin/process_groups.hpp"

using quorvane::fuzz::check;
namespace plugin = quorvane::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto record = plugin::parse_group_record(text)) {
        check(record->group > 1 && record->session >= 0, "a recorded group is never init's, nor a session below 0");
        check(!record->boot.empty(), "a record names its boot");
        const auto again = plugin::parse_group_record(plugin::format_group_record(*record));
        check(again && again->plugin == record->plugin && again->group == record->group &&
                  again->session == record->session && again->leader_start == record->leader_start &&
                  again->boot == record->boot && again->alive == record->alive,
              "a record read back writes out to the same record");
    }
    (void)plugin::parse_process_stat(text);
    return 0;
}
