// Board names typed in the editor, read for their folder number: the reader never crashes, a name
// it numbers starts with "Folder ", and the canonical name of that number reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/services/board_service.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto number = quorvane::application::folder_number(name);
    if (!number) return 0;
    check(name.starts_with("Folder "), "a numbered folder's name starts with the prefix");
    const auto again = quorvane::application::folder_number("Folder " + std::to_string(*number));
    check(again && *again == *number, "the canonical name of a number reads back the same number");
    return 0;
}
