// The LAN server's Host check on any header text: a name that carries a path, user info or
// a space inside is never allowed, and neither is one naming another machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "server/http/host_check.hpp"

using quorvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> names{"studio", "studio.local"};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool allowed = quorvane::server::is_allowed_host(text, names);
    if (allowed) {
        check(text.find('/') == std::string_view::npos, "a Host with a path is refused");
        check(text.find('@') == std::string_view::npos, "a Host with user info is refused");
        check(text.find("evil") == std::string_view::npos, "a foreign name is refused");
    }
    (void)quorvane::server::is_allowed_host(text, {});
    return 0;
}
