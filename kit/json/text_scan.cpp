/*
 * Finds where JSON values end and converts between byte offsets and line and column positions,
 * without building a tree. skip_value picks scan_string or scan_scalar by the first byte, or
 * counts brackets and leaps over strings. tag_value_fault combines these scans with parse on just
 * the tag's own bytes to decide whether a tag is refused before a known syntax fault is reached.
 * Offsets returned as an end point one past the last byte.
 */
#include "kit/json/text_scan.hpp"

#include <algorithm>

#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::json {
namespace {

bool is_number_character(char character) {
    return (character >= '0' && character <= '9') || character == '-' || character == '+' ||
           character == '.' || character == 'e' || character == 'E';
}

bool is_letter(char character) {
    return character >= 'a' && character <= 'z';
}

}  // namespace

bool is_whitespace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

std::size_t skip_whitespace(std::string_view text, std::size_t offset) {
    while (offset < text.size() && is_whitespace(text[offset])) {
        ++offset;
    }
    return offset;
}

Position position_at(std::string_view text, std::size_t offset) {
    Position position{1, 0};
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < offset && index < text.size(); ++index) {
        if (text[index] == '\n') {
            ++position.line;
            line_start = index + 1;
        }
    }
    position.column = offset - line_start;
    return position;
}

std::size_t offset_of(std::string_view text, Position position) {
    if (position.line == 0) {
        return std::string_view::npos;
    }
    std::size_t line_start = 0;
    for (std::size_t line = 1; line < position.line; ++line) {
        const std::size_t newline = text.find('\n', line_start);
        if (newline == std::string_view::npos) {
            return std::string_view::npos;
        }
        line_start = newline + 1;
    }
    return std::min(line_start + position.column, text.size());
}

std::size_t scan_string(std::string_view text, std::size_t offset) {
    for (std::size_t index = offset + 1; index < text.size(); ++index) {
        if (text[index] == '\\') {
            // Steps over the escaped byte, so an escaped quote does not end the string.
            ++index;
        } else if (text[index] == '"') {
            return index + 1;
        }
    }
    return std::string_view::npos;
}

// The byte at offset is read unchecked, so offset must lie inside the text. It decides which class
// of characters is followed: 1e5, ends at 3, before the comma.
std::size_t scan_scalar(std::string_view text, std::size_t offset) {
    const bool number = is_number_character(text[offset]);
    std::size_t index = offset;
    while (index < text.size() && (number ? is_number_character(text[index]) : is_letter(text[index]))) {
        ++index;
    }
    return index;
}

// The end of any value starting at `offset`, or npos when it does not end in the text. It only
// has to be right on text that the strict reader accepted.
std::size_t skip_value(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return std::string_view::npos;
    }
    const char first = text[offset];
    if (first == '"') {
        return scan_string(text, offset);
    }
    if (first != '[' && first != '{') {
        return scan_scalar(text, offset);
    }
    std::size_t depth = 0;
    for (std::size_t index = offset; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '"') {
            index = scan_string(text, index);
            if (index == std::string_view::npos) {
                return index;
            }
            // scan_string returns the offset after the closing quote and the loop adds one, so
            // without this step the byte behind a string would be missed. In ["]"] that byte is
            // the bracket that ends the array at 5.
            --index;
        } else if (character == '[' || character == '{') {
            ++depth;
        } else if (character == ']' || character == '}') {
            if (--depth == 0) {
                return index + 1;
            }
        }
    }
    return std::string_view::npos;
}

std::optional<TagFault> tag_value_fault(std::string_view text, std::size_t offset, std::size_t limit,
                                        std::string_view expected, const TagCheck& check, bool& valid) {
    // Cleared first, since an empty result can mean either a good tag or one that could not be
    // judged.
    valid = false;
    if (offset >= text.size() || offset > limit) {
        return std::nullopt;
    }
    if (text[offset] == '[' || text[offset] == '{') {
        // An empty container stands in for the real one, as only its kind matters for the message.
        const Value kind = text[offset] == '[' ? Value(Array{}) : Value(Object{});
        return TagFault{invalid_type(kind, expected), position_at(text, offset)};
    }
    const std::size_t end = text[offset] == '"' ? scan_string(text, offset) : scan_scalar(text, offset);
    // A scalar that runs past limit contains the syntax fault, which is then met first. One that
    // ends exactly at limit is still judged.
    if (end == std::string_view::npos || end > limit) {
        return std::nullopt;
    }
    auto tag = parse(text.substr(offset, end - offset));
    if (!tag) {
        return std::nullopt;
    }
    auto refused = check(*tag);
    if (!refused) {
        valid = true;
        return std::nullopt;
    }
    return TagFault{std::move(*refused), position_at(text, end)};
}

}  // namespace quorvane::json
