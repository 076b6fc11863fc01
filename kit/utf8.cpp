/*
 * Judges UTF-8 one sequence at a time: check_sequence reads the lead byte, then the continuation
 * bytes, and the other walkers move on by the length it reports. On a fault that length may be 0,
 * so to_valid and decode_at step at least one byte, which keeps their loops from standing still.
 */
#include "kit/utf8.hpp"

namespace quorvane::utf8 {

// `begin` must be before `end`, since the lead byte is read unchecked. E2 82 AC is well formed
// with length 3; E2 82 at the end of the text is Truncated with length 2; E0 80 is Invalid with
// length 1, as E0 needs A0 or more next.
Sequence check_sequence(const char* begin, const char* end) {
    const auto lead = static_cast<unsigned char>(*begin);
    if (lead < 0x80) return {Fault::None, 1};
    std::size_t continuation = 0;
    // The first continuation byte's range excludes overlong forms, surrogates and values past
    // U+10FFFF; the others are always 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
        return {Fault::Invalid, 0};
    }
    for (std::size_t index = 1; index <= continuation; ++index) {
        if (begin + index >= end) return {Fault::Truncated, index};
        const auto byte = static_cast<unsigned char>(begin[index]);
        if (byte < low || byte > high) return {Fault::Invalid, index};
        low = 0x80;
        high = 0xBF;
    }
    return {Fault::None, continuation + 1};
}

bool is_valid(std::string_view text) {
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor != end) {
        const Sequence sequence = check_sequence(cursor, end);
        if (sequence.fault != Fault::None) return false;
        cursor += sequence.length;
    }
    return true;
}

std::string to_valid(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    while (cursor != end) {
        const Sequence sequence = check_sequence(cursor, end);
        if (sequence.fault == Fault::None) {
            valid.append(cursor, sequence.length);
            cursor += sequence.length;
        } else {
            valid.append("\xEF\xBF\xBD");
            // After a valid start the faulty byte itself is not skipped: E2 82 41 gives U+FFFD and
            // then the letter A.
            cursor += sequence.length == 0 ? 1 : sequence.length;
        }
    }
    return valid;
}

Decoded decode_at(std::string_view text, std::size_t at) {
    const char* begin = text.data() + at;
    const auto sequence = check_sequence(begin, text.data() + text.size());
    if (sequence.fault != Fault::None) return {std::nullopt, sequence.length == 0 ? 1 : sequence.length};
    const auto lead = static_cast<unsigned char>(begin[0]);
    char32_t scalar = 0;
    switch (sequence.length) {
        case 1: scalar = lead; break;
        case 2: scalar = lead & 0x1fu; break;
        case 3: scalar = lead & 0x0fu; break;
        default: scalar = lead & 0x07u; break;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, which is U+20AC.
    for (std::size_t index = 1; index < sequence.length; ++index) {
        scalar = (scalar << 6) | (static_cast<unsigned char>(begin[index]) & 0x3fu);
    }
    return {scalar, sequence.length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // One pass: the bounds of the text between leading and trailing white space.
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_at(text, at);
        if (!decoded.scalar || !is_white_space(*decoded.scalar)) {
            // A start still at the size means nothing but white space so far. "  a b " ends with
            // start 2 and end 5, so the inner space stays; a text of white space alone leaves end
            // at 0 and gives an empty view.
            if (start == text.size()) start = at;
            end = at + decoded.length;
        }
        at += decoded.length;
    }
    if (start >= end) return text.substr(0, 0);
    return text.substr(start, end - start);
}

}  // namespace quorvane::utf8
