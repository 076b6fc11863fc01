// The command argument readers on any call arguments: each read either yields a value of its type
// or a rejection text that names the command and the key; a read value written back reads the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/commands/command_args.hpp"
#include "domain/settings.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

using quorvane::fuzz::check;
namespace desktop = quorvane::desktop;
namespace domain = quorvane::domain;
namespace json = quorvane::json;

namespace {

// A read that yields a value passes untouched; only a failure's text is looked at. The command
// name searched for is the literal the target gives to its CommandArgs, so the two must change
// together.
template <typename T>
void check_rejection(const quorvane::Result<T, std::string>& read, std::string_view key) {
    if (read) return;
    const std::string& text = read.error();
    check(text.find("fuzz_command") != std::string::npos, "a rejection names the command");
    check(text.find(key) != std::string::npos, "a rejection names the key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto args = json::parse(text);
    if (!args) return 0;

    // The same parsed value is read twice, first as ordinary arguments and then as a raw payload,
    // so the rejection checks cover both.
    for (const bool raw : {false, true}) {
        const desktop::CommandArgs reader("fuzz_command", *args, raw);
        const auto integer = reader.integer("id");
        check_rejection(integer, "id");
        const auto optional = reader.optional_integer("queueId");
        check_rejection(optional, "queueId");
        const auto port = reader.port("port");
        check_rejection(port, "port");
        check_rejection(reader.text("name"), "name");
        check_rejection(reader.boolean("enabled"), "enabled");
        check_rejection(reader.any("args"), "args");

        const auto settings = reader.record<domain::SettingsDto>("settings", &domain::read_settings_dto);
        check_rejection(settings, "settings");
        if (settings) {
            // The written text is the settings value alone, so it goes straight to
            // read_settings_dto and not through the argument reader. A false check aborts, so each
            // dereference that follows one has a value.
            const auto again = json::parse(domain::to_json(*settings));
            check(again.has_value(), "written settings are JSON");
            const auto reread = domain::read_settings_dto(*again);
            check(reread.has_value() && *reread == *settings, "settings survive a round trip");
        }
        // Only the id and port reads are held to this; nothing here says whether the other reads
        // succeed on a raw payload.
        if (raw) check(!integer && !port, "a raw payload never yields an argument");
    }
    return 0;
}
