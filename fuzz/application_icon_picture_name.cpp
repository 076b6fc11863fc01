// File names found in icon packs, judged by name: the check never crashes, a name it takes is
// valid UTF-8 with a dot that is not its first character, and upper-casing ASCII letters of the
// extension does not change the verdict.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/services/icon_folders.hpp"
#include "fuzz/check.hpp"
#include "kit/utf8.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const bool picture = quorvane::application::is_picture_name(name);
    if (!picture) return 0;
    check(quorvane::utf8::is_valid(name), "a picture name is valid UTF-8");
    const std::size_t dot = name.rfind('.');
    check(dot != std::string_view::npos && dot > 0, "a picture name has an extension after a leading part");
    std::string shouted(name);
    for (std::size_t index = dot + 1; index < shouted.size(); ++index) {
        if (shouted[index] >= 'a' && shouted[index] <= 'z') shouted[index] = static_cast<char>(shouted[index] - 'a' + 'A');
    }
    check(quorvane::application::is_picture_name(shouted), "the extension's letter case does not matter");
    return 0;
}
