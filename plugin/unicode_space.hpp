#pragma once

#include <string_view>

namespace quorvane::plugin {

// The text without the characters of Unicode's White_Space property at either end; bytes that
// are not UTF-8 count as text.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

}  // namespace quorvane::plugin
