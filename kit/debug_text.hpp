#pragma once

// Texts as debugging renderings and log lines show them: one line, control characters visible.

#include <string>
#include <string_view>

namespace quorvane {

// Appends the text with its control characters escaped: \t \r \n \0, others as \u{hex}.
void append_escaped(std::string& out, std::string_view text);

// Appends the text between double quotes, escaped as append_escaped and with the quote and the
// backslash behind a backslash.
void append_debug_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace quorvane
