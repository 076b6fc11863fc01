// The editor page's call frames: any text gives a frame or a short reason, never a crash; an
// accepted frame has a non-empty command and an object of arguments, and the answer frames built
// from it are JSON again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/window/editor/ipc_frame.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto frame = desktop::editor::read_ipc_frame(text);
    if (!frame) {
        fuzz::check(frame.error().text.starts_with("invalid call frame: "), "a refusal names itself");
        fuzz::check(frame.error().text.size() <= 512, "a refusal never repeats much of the frame");
        if (frame.error().id) {
            fuzz::check(json::parse(desktop::editor::refusal_frame(frame.error())).has_value(),
                        "a rejection is JSON");
        }
        return 0;
    }
    fuzz::check(!frame->cmd.empty(), "a command is named");
    fuzz::check(frame->args.is_object(), "arguments are an object");
    fuzz::check(frame->id >= 0 && static_cast<std::uint64_t>(frame->id) <= desktop::editor::max_call_id,
                "the id fits a page's number");
    fuzz::check(json::parse(desktop::editor::rejection_frame(frame->id, frame->cmd)).has_value(),
                "a rejection is JSON");
    return 0;
}
