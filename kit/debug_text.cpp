#include "kit/debug_text.hpp"

#include <cstdint>

namespace quorvane {

namespace {

// The length of the character at `cursor` when it is one that must be shown escaped (0 when it
// is not), and its code point. Besides the ASCII controls these are the C1 controls, the line and
// paragraph separators and the bidi controls: each can break a line or reorder what a reader sees.
struct Hidden {
    std::size_t length = 0;
    std::uint32_t code_point = 0;
};

Hidden hidden_at(const char* cursor, const char* end) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(cursor[index]); };
    const auto available = static_cast<std::size_t>(end - cursor);
    const unsigned char lead = byte(0);
    if (lead < 0x20 || lead == 0x7f) return {1, lead};
    if (lead == 0xc2 && available >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return {2, byte(1)};
    if (lead == 0xe2 && available >= 3) {
        // U+2028..U+202E are E2 80 A8..AE; U+2066..U+2069 are E2 81 A6..A9.
        if (byte(1) == 0x80 && byte(2) >= 0xa8 && byte(2) <= 0xae) return {3, 0x2000u + (byte(2) - 0x80u)};
        if (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) return {3, 0x2040u + (byte(2) - 0x80u)};
    }
    return {};
}

void append_hidden(std::string& out, std::uint32_t code_point) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    switch (code_point) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const std::uint32_t digit = (code_point >> shift) & 0x0f;
        if (digit != 0 || started || shift == 0) {
            out += hex_digits[digit];
            started = true;
        }
    }
    out += '}';
}

// Appends the text with hidden characters escaped, and `quote` and the backslash too when asked.
void append_text(std::string& out, std::string_view text, bool quoted) {
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    const char* run_start = cursor;
    while (cursor != end) {
        if (quoted && (*cursor == '"' || *cursor == '\\')) {
            out.append(run_start, cursor);
            out += '\\';
            run_start = cursor;  // the character itself follows the backslash
            ++cursor;
            continue;
        }
        const Hidden hidden = hidden_at(cursor, end);
        if (hidden.length == 0) {
            ++cursor;
            continue;
        }
        out.append(run_start, cursor);
        append_hidden(out, hidden.code_point);
        cursor += hidden.length;
        run_start = cursor;
    }
    out.append(run_start, cursor);
}

}  // namespace

bool has_hidden_characters(std::string_view text) {
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    for (; cursor != end; ++cursor) {
        if (hidden_at(cursor, end).length != 0) return true;
    }
    return false;
}

void append_escaped(std::string& out, std::string_view text) {
    append_text(out, text, false);
}

void append_debug_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    append_text(out, text, true);
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

}  // namespace quorvane
