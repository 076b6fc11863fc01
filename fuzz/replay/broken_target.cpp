// A fuzz target whose property breaks on inputs that start with "break": the replay of its seeds
// must fail and name the seed that broke it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quorvane::fuzz::check(!text.starts_with("break"), "the input does not start with break");
    return 0;
}
