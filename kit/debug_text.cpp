#include "kit/debug_text.hpp"

namespace quorvane {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

void append_control(std::string& out, unsigned char byte) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    switch (byte) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case '\0': out += "\\0"; return;
        default:
            out += "\\u{";
            if (byte >= 0x10) out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0f];
            out += '}';
    }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_control(byte)) {
            append_control(out, byte);
        } else {
            out += character;
        }
    }
}

void append_debug_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            out += '\\';
            out += character;
        } else if (is_control(byte)) {
            append_control(out, byte);
        } else {
            out += character;
        }
    }
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

}  // namespace quorvane
