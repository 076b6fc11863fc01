// The settings store's reader of its file on any bytes: a document that reads is written back to
// text that reads to the same members, and each record read from it survives its own round trip.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/adapters/settings_store.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;
namespace desktop = quorvane::desktop;
namespace domain = quorvane::domain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto members = desktop::read_store_text(text);
    if (!members) {
        check(!members.error().empty(), "a failed read names its fault");
        return 0;
    }
    const auto again = desktop::read_store_text(desktop::write_store_text(*members));
    check(again.has_value() && *again == *members, "the written document reads the same");

    const domain::Settings settings = domain::read_stored_settings(desktop::store_value(*members, "settings"));
    const quorvane::json::Value settings_value = domain::to_stored_value(settings);
    check(domain::read_stored_settings(&settings_value) == settings, "settings survive a round trip");

    const domain::PersistentState state =
        domain::read_stored_persistent_state(desktop::store_value(*members, "state"));
    const quorvane::json::Value state_value = domain::to_stored_value(state);
    check(domain::read_stored_persistent_state(&state_value) == state, "the state survives a round trip");

    const desktop::StoredLinks links = desktop::read_stored_links(desktop::store_value(*members, "developmentLinks"));
    const quorvane::json::Value links_value = domain::to_stored_value(links.links);
    const desktop::StoredLinks links_again = desktop::read_stored_links(&links_value);
    check(links_again.links == links.links && links_again.skipped.empty(), "links survive a round trip");
    return 0;
}
