// The profile layout and style argument readers on any JSON value: each read either yields a
// record or a failure text; a record read and written back as its view reads the same, in the
// object form and in the array form of its values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/look_args.hpp"
#include "domain/views.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"

using quorvane::fuzz::check;
namespace desktop = quorvane::desktop;
namespace json = quorvane::json;

namespace {

// The object's values in member order, as the array form lists them.
std::string as_array(const json::Value& object) {
    json::Array values;
    for (const auto& member : object.if_object()->members) values.push_back(member.value);
    return json::write(json::Value(std::move(values)));
}

template <typename Record, typename Reader>
void check_reader(const json::Value& args, std::string_view key, Reader reader) {
    const desktop::CommandArgs call("fuzz_command", args, false);
    const auto read = call.record<Record>(key, reader);
    if (!read) {
        check(read.error().find("fuzz_command") != std::string::npos, "a rejection names the command");
        check(read.error().find(key) != std::string::npos, "a rejection names the key");
        return;
    }
    const auto written = json::parse(quorvane::domain::view::to_json(*read));
    check(written.has_value() && written->is_object(), "a read record writes as an object");
    const auto again = reader(*written);
    check(again.has_value() && *again == *read, "a record survives its view");
    const auto array = json::parse(as_array(*written));
    check(array.has_value(), "the array form is JSON");
    const auto listed = reader(*array);
    check(listed.has_value() && *listed == *read, "the array form reads the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto args = json::parse(text);
    if (!args) return 0;
    check_reader<quorvane::application::GetLayoutDto>(*args, "layout", &desktop::read_layout_dto);
    check_reader<quorvane::application::GetStyleDto>(*args, "style", &desktop::read_style_dto);
    return 0;
}
