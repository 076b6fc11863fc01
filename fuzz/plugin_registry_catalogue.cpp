// The registry catalogue reader on any bytes: it reads a catalogue or names its fault with a
// position; text the strict reader rejects is never a catalogue; the views of a read catalogue are
// always valid JSON.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "plugin/marketplace/registry_catalogue.hpp"
#include "plugin/marketplace/views.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;
namespace plugin = quorvane::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto catalogue = plugin::read_registry_catalogue(text);
    if (!catalogue) {
        check(!catalogue.error().message.empty(), "a failed read names its fault");
        check(catalogue.error().position.line >= 1, "a fault has a line");
        return 0;
    }
    check(json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep}).has_value(),
          "a catalogue is valid JSON");
    for (const auto& package : catalogue->packages) {
        const auto view = plugin::to_json(plugin::build_package_view(package, "1.0.0", false, "1.0.0"));
        check(json::parse(view).has_value(), "a package view is valid JSON");
        const auto update = plugin::to_json(plugin::build_package_update(package, "1.0.0", "1.0.0"));
        check(json::parse(update).has_value(), "a package update is valid JSON");
    }
    return 0;
}
