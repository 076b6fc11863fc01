#pragma once

// What the HTTP routes need to map a request path onto files: decoding it once, and checking that
// a resolved file stays inside the folder it was looked up in; and the pieces of a header value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Decodes every "%XX"; nothing when an escape is cut short or not hex. "+" stays as it is.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text);

// True when `path` lies strictly below `base`; both canonical.
[[nodiscard]] bool lies_below(const std::filesystem::path& base, const std::filesystem::path& path);

// The piece of a header value without the spaces and tabs around it (HTTP's optional whitespace).
[[nodiscard]] std::string_view trim_blanks(std::string_view piece);

}  // namespace quorvane
