// The item state column reader on any bytes: a text that reads gives a snapshot whose written
// form reads back equal; any other gives the default snapshot and one warning that names the item
// and the fault at its position, but quotes none of the text's values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/state_snapshot.hpp"
#include "fuzz/check.hpp"
#include "kit/log/log.hpp"

using quorvane::fuzz::check;
namespace domain = quorvane::domain;
namespace log = quorvane::log;

// The capture sink records every event whatever the filter says; the console stays quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log::set_filter("off");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = domain::parse_state_snapshot(text);

    log::CaptureSink capture;
    const auto read = domain::read_state_snapshot(std::optional<std::string_view>(text), 17);
    check(read.has_value(), "a text always gives a snapshot");
    const auto events = capture.events();

    const auto written = domain::read_written_snapshot(text);
    check(!written || (parsed && *written == *parsed), "the one-pass reader agrees with the full one");
    if (parsed) {
        check(*read == *parsed, "the column reader gives the parsed snapshot");
        check(events.empty(), "a snapshot that reads logs nothing");
        const std::string form = domain::to_json(*parsed);
        const auto again = domain::parse_state_snapshot(form);
        check(again.has_value() && *again == *parsed, "the written form reads back equal");
        const auto quick = domain::read_written_snapshot(form);
        check(quick.has_value() == (form.find('\\') == std::string::npos) && (!quick || *quick == *parsed),
              "the written form without escapes reads in one pass");
        return 0;
    }

    check(*read == domain::StateSnapshot{}, "a text that does not read gives the default snapshot");
    check(events.size() == 1, "one warning");
    const std::string* item = events.front().field("item_id");
    check(item != nullptr && *item == "17", "the warning names the item");
    const std::string* logged = events.front().field("error");
    check(logged != nullptr && !logged->empty(), "the warning names the fault");
    // Found strings are quoted in the reader's texts; none of them may reach the log.
    check(logged->find('"') == std::string::npos, "the warning quotes no string of the text");
    check(logged->size() <= parsed.error().size(), "the warning adds nothing to the fault");
    const std::size_t at = parsed.error().rfind(" at line ");
    check(at != std::string::npos && logged->ends_with(parsed.error().substr(at)),
          "the warning keeps the fault's position");
    return 0;
}
