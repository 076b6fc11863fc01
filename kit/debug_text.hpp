#pragma once

// Texts as debugging renderings and log lines show them: one line, control characters visible.

#include <string>
#include <string_view>

namespace quorvane {

// Characters that are shown escaped because they could break a line or change how it reads: the
// ASCII controls (below 0x20 and 0x7f), the C1 controls (U+0080..U+009F), the line and paragraph
// separators (U+2028, U+2029) and the bidi controls (U+202A..U+202E, U+2066..U+2069).
[[nodiscard]] bool has_hidden_characters(std::string_view text);

// Appends the text with those characters escaped: \t \r \n \0, others as \u{hex}.
void append_escaped(std::string& out, std::string_view text);

// Appends the text between double quotes, escaped as append_escaped and with the quote and the
// backslash behind a backslash.
void append_debug_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace quorvane
