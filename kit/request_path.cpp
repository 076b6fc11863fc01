/*
 * Turns request text into forms that can be compared: escapes are decoded in one pass, paths are
 * matched part by part, and header pieces are narrowed in place.
 */
#include "kit/request_path.hpp"

namespace quorvane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 and decoding fails, while "%41"
        // gives 4 * 16 + 1, the letter A.
        if (index + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[index + 1]);
        const int low = hex_value(text[index + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
    }
    return decoded;
}

bool lies_below(const std::filesystem::path& base, const std::filesystem::path& path) {
    auto base_part = base.begin();
    auto path_part = path.begin();
    // Whole parts are compared, so "/srv/ab" is not below "/srv/a". An equal path runs out
    // together with the base and is refused at the end.
    for (; base_part != base.end(); ++base_part, ++path_part) {
        if (path_part == path.end() || *base_part != *path_part) return false;
    }
    return path_part != path.end();
}

std::string_view trim_blanks(std::string_view piece) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!piece.empty() && is_blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
    return piece;
}

}  // namespace quorvane
