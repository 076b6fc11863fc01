#include "kit/utf8.hpp"

namespace quorvane::utf8 {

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
            cursor += sequence.length == 0 ? 1 : sequence.length;
        }
    }
    return valid;
}

}  // namespace quorvane::utf8
