#pragma once

// The page's call frames on the IPC WebSocket: {"id":<integer>,"cmd":"<name>","args":{...}},
// read strictly (no other keys, no repeated key anywhere, `args` an object or left out), and the answer
// and event frames the host writes back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop::editor {

// The largest id a page's number keeps exactly (2^53 - 1).
inline constexpr std::uint64_t max_call_id = 9007199254740991ull;

struct IpcFrame {
    std::int64_t id = 0;
    std::string cmd;
    json::Value args;
};

struct IpcFrameError {
    // The frame's id as JSON number text when one could be read (even a refused one, such as -1
    // or 1.5, or one in a frame that fails later on), so the page's call is answered; nothing only
    // for a frame without a numeric id.
    std::optional<std::string> id;
    std::string text;
};

[[nodiscard]] Result<IpcFrame, IpcFrameError> read_ipc_frame(std::string_view text);

// {"id":<id>,"ok":true,"result":<result_json>}; `result_json` must be one JSON text.
[[nodiscard]] std::string answer_frame(std::int64_t id, std::string_view result_json);
// {"id":<id>,"ok":false,"error":"<text>"}
[[nodiscard]] std::string rejection_frame(std::int64_t id, std::string_view text);
// {"id":<error.id>,"ok":false,"error":"<error.text>"}; `error.id` must be set.
[[nodiscard]] std::string refusal_frame(const IpcFrameError& error);
// {"event":"<event>","payload":<payload_json>}
[[nodiscard]] std::string event_frame(std::string_view event, std::string_view payload_json);

}  // namespace quorvane::desktop::editor
