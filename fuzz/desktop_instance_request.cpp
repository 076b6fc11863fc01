// The single-instance socket's reader on any bytes: only the exact reveal line is accepted.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/platform/single_instance.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;
namespace desktop = quorvane::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = desktop::parse_instance_request(bytes);
    check(request.has_value() == (bytes == "reveal\n"), "only the reveal line is a request");
    return 0;
}
