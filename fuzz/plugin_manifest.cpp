// The manifest reader on any bytes: it reads a manifest or names its fault with a position, and
// text that the strict reader rejects never reads as a manifest.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "plugin/manifest.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace plugin = quorvane::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = plugin::parse_manifest(text);
    if (!manifest) {
        check(!manifest.error().message.empty(), "a failed read names its fault");
        check(manifest.error().position.line >= 1, "a fault has a line");
    }
    const auto value = json::parse(text, {.depth_budget = 1024, .duplicate_keys = json::DuplicateKeys::Keep});
    if (!value) {
        check(!manifest && manifest.error().kind == plugin::ManifestErrorKind::Syntax,
              "text that is not JSON fails as a syntax error");
    }
    return 0;
}
