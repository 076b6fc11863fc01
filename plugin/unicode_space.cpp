/*
 * Decodes the text in one forward pass, noting where the first non-space character starts and the
 * last one ends, and returns a view into the caller's bytes.
 */
#include "plugin/unicode_space.hpp"

#include "kit/utf8.hpp"

namespace quorvane::plugin {

std::string_view trim_unicode(std::string_view text) {
    const auto is_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
               c == 0x3000;
    };
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char* begin = text.data() + at;
        const auto sequence = utf8::check_sequence(begin, text.data() + text.size());
        // A reported length of 0 counts as one byte, so the loop moves forward on malformed input
        // too.
        std::size_t length = sequence.length == 0 ? 1 : sequence.length;
        bool space = false;
        if (sequence.fault == utf8::Fault::None) {
            const auto lead = static_cast<unsigned char>(begin[0]);
            // The mask drops the lead byte's length bits, then each further byte adds six: E3 80
            // 80 gives 0x3, 0xC0, then 0x3000, a space.
            char32_t scalar = length == 1 ? lead : length == 2 ? (lead & 0x1fu) : length == 3 ? (lead & 0x0fu) : (lead & 0x07u);
            for (std::size_t index = 1; index < length; ++index) {
                scalar = (scalar << 6) | (static_cast<unsigned char>(begin[index]) & 0x3fu);
            }
            space = is_space(scalar);
        }
        if (!space) {
            if (start == text.size()) start = at;
            end = at + length;
        }
        at += length;
    }
    // Empty or all-space text leaves end at 0.
    if (start >= end) return text.substr(0, 0);
    return text.substr(start, end - start);
}

}  // namespace quorvane::plugin
