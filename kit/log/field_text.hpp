#pragma once

// The most of a field's text an event keeps. Outside text (a peer's frame, a file's name) can be
// any size, and one log line must not grow with it.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::log {

inline constexpr std::size_t field_text_limit = 256;

// The text whole when it fits the limit; otherwise its first bytes up to the limit (never half
// a UTF-8 character) and "…(N bytes)", N being the whole text's size.
[[nodiscard]] std::string capped_field_text(std::string_view text);

}  // namespace quorvane::log
