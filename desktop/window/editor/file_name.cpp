/*
 * Turns a suggested name into a single file name, and a name into a download header's value. For a
 * file name the path steps are joined first, then broken or control characters are replaced, and
 * only then is the stem cut to length, because the cut relies on valid UTF-8. Both public
 * functions step through text with decode_one, which takes at least one byte each time, so their
 * loops always end.
 */
#include "desktop/window/editor/file_name.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::desktop::editor {

namespace {

// An extension longer than this is part of the name, not a file type.
constexpr std::size_t extension_limit = 64;

// The defaults are the answer for a broken sequence: not valid, one byte long.
struct Decoded {
    std::uint32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The UTF-8 sequence at the start of `text` (not empty); an overlong form, a surrogate or a cut
// sequence is not valid and takes one byte.
Decoded decode_one(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte from F8 up, cannot start a character.
        return {};
    }
    if (text.size() < length) return {};
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(text[index]);
        if ((next & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives E9,
        // "é".
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // `smallest` exposes overlong forms: C0 AF would decode to 2F, a slash, but two bytes must
    // encode at least 80.
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    return {code_point, length, true};
}

bool is_control(std::uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// The path's own steps joined by "_": a separator inside a name is not a folder.
std::string joined_steps(std::string_view wanted) {
    // "../a//b\c" becomes "a_b_c": empty steps are dropped along with the dotted ones.
    std::string joined;
    while (true) {
        const auto separator = wanted.find_first_of("/\\");
        const auto step = wanted.substr(0, separator);
        if (!step.empty() && step != "." && step != "..") {
            if (!joined.empty()) joined.push_back('_');
            joined.append(step);
        }
        if (separator == std::string_view::npos) break;
        wanted.remove_prefix(separator + 1);
    }
    return joined;
}

// Every character a name cannot hold (controls, broken UTF-8) becomes one "_".
std::string held_characters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decode_one(text);
        if (decoded.valid && !is_control(decoded.code_point)) {
            kept.append(text.substr(0, decoded.length));
        } else {
            kept.push_back('_');
        }
        text.remove_prefix(decoded.length);
    }
    return kept;
}

// The longest start of valid UTF-8 `text` that takes at most `bytes` and ends between characters.
std::string_view whole_characters(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out; if it continues a character, the cut moves back to
    // that character's lead. "aé" cut to 2 bytes gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool ends_with_type(std::string_view name, std::string_view type) {
    // Only the dot must precede the type, so ".json" passes for "json" with an empty stem.
    if (type.empty() || name.size() <= type.size() || name[name.size() - type.size() - 1] != '.') return false;
    const auto tail = name.substr(name.size() - type.size());
    return std::equal(tail.begin(), tail.end(), type.begin(), [](char left, char right) {
        return std::tolower(static_cast<unsigned char>(left)) == std::tolower(static_cast<unsigned char>(right));
    });
}

}  // namespace

std::string portable_file_name(std::string_view wanted, std::string_view fallback, std::size_t limit,
                               const std::vector<std::string>& file_types) {
    const std::string name = held_characters(joined_steps(wanted));
    // Stem and extension are views into `name`, which must stay unchanged until the result is
    // built.
    std::string_view stem = name;
    std::string_view extension;
    const auto split_at = [&](std::size_t dot) {
        stem = std::string_view(name).substr(0, dot);
        extension = std::string_view(name).substr(dot);
    };
    // The first match in list order wins: with "gz" listed before "tar.gz", "a.tar.gz" keeps only
    // ".gz". The size test leaves at least one byte for the stem.
    const auto type = std::find_if(file_types.begin(), file_types.end(), [&](const std::string& candidate) {
        return candidate.size() + 1 < limit && ends_with_type(name, candidate);
    });
    if (type != file_types.end()) {
        split_at(name.size() - type->size() - 1);
    } else if (const auto dot = name.rfind('.');
               // Otherwise a file type is short, has no spaces and does not start the name
               // (".profile" is a hidden file's name).
               dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
               name.size() - dot <= extension_limit && name.find(' ', dot) == std::string::npos) {
        split_at(dot);
    }
    // With a limit of 255, 300 letters and ".json" keep 250 letters. The subtraction is unsigned,
    // so the limit must not be smaller than the extension.
    std::string result(whole_characters(stem.empty() ? fallback : stem, limit - extension.size()));
    // Still empty when the fallback is empty or its first character does not fit.
    if (result.empty()) result = "_";
    // Swaps one byte for one byte, so the length stays within the limit.
    if (result.front() == '.') result.front() = '_';
    result.append(extension);
    return result;
}

std::string attachment_disposition(std::string_view name) {
    std::string plain;
    std::string encoded;
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (std::string_view rest = name; !rest.empty();) {
        const auto decoded = decode_one(rest);
        const char first = rest[0];
        const bool printable = decoded.valid && decoded.code_point >= 0x20 && decoded.code_point < 0x7F;
        // A quote or backslash would end or escape the quoted string. A character outside ASCII
        // becomes one "_", however many bytes it takes.
        plain.push_back(printable && first != '"' && first != '\\' ? first : '_');
        rest.remove_prefix(decoded.length);
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Works on bytes, not characters: "é" becomes %C3%A9. The quote mark ', * and % are
        // encoded too, as they have a meaning in this form of the value.
        const bool attribute_character = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                         (byte >= '0' && byte <= '9') ||
                                         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (attribute_character) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace quorvane::desktop::editor
