/*
 * Parses versions of the form major.minor.patch with an optional pre-release, and orders them.
 * compare_versions parses both texts, compares the three numbers, and looks at the pre-releases
 * only when those are equal. Build metadata after a "+" is dropped and does not affect the order.
 * Texts that do not parse still get a place, below those that do.
 */
#include "domain/version.hpp"

#include <charconv>
#include <vector>

namespace quorvane::domain {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Digits only, parsed as an unsigned 64-bit number; nothing when empty, not all digits or too big.
std::optional<std::uint64_t> parse_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 18446744073709551615 makes from_chars report an error, so it is refused and
    // does not wrap around.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_number_piece(std::string_view piece) {
    // One leading plus is allowed, so "+1" reads as 1, while "+" and "++1" fail in parse_digits.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    return parse_digits(piece);
}

// Bytes compare as unsigned, because char may be signed and would then put bytes above 127 before
// ASCII. If one text is a prefix of the other, the shorter comes first.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t index = 0; index < length; ++index) {
        const auto left = static_cast<unsigned char>(a[index]);
        const auto right = static_cast<unsigned char>(b[index]);
        if (left != right) return left <=> right;
    }
    return a.size() <=> b.size();
}

// An empty identifier counts as numeric because the loop finds nothing to reject.
bool is_numeric_identifier(std::string_view identifier) {
    for (char c : identifier) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// The first differing identifier decides. For "alpha.2" and "alpha.10" the first pair is equal,
// then 2 < 10 as numbers, although "10" would come first as text.
std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> left = split_dots(a);
    const std::vector<std::string_view> right = split_dots(b);
    const std::size_t length = std::min(left.size(), right.size());
    for (std::size_t index = 0; index < length; ++index) {
        const bool left_numeric = is_numeric_identifier(left[index]);
        const bool right_numeric = is_numeric_identifier(right[index]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (left_numeric && right_numeric) {
            // The empty identifier, and one too big for 64 bits, count as 0.
            order = parse_digits(left[index]).value_or(0) <=> parse_digits(right[index]).value_or(0);
        } else if (left_numeric != right_numeric) {
            // A numeric identifier sorts below one with other characters, so "1" comes before
            // "alpha".
            order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = compare_bytes(left[index], right[index]);
        }
        if (order != 0) return order;
    }
    // With all shared identifiers equal, the longer list is greater: "alpha" comes before
    // "alpha.1".
    return left.size() <=> right.size();
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
    std::string_view main_part;
    std::optional<std::string> pre_release;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        // A "-" anywhere, even inside build metadata, starts the pre-release.
        main_part = text.substr(0, dash);
        std::string_view rest = text.substr(dash + 1);
        // Without a plus, find gives npos and substr takes the whole rest. "1.2.3-rc.1+5" yields
        // "rc.1", and "1.2.3-" yields a pre-release that is present but empty.
        pre_release = std::string(rest.substr(0, rest.find('+')));
    } else {
        main_part = text.substr(0, text.find('+'));
    }
    const std::vector<std::string_view> pieces = split_dots(main_part);
    if (pieces.size() != 3) return std::nullopt;
    auto major = parse_number_piece(pieces[0]);
    auto minor = parse_number_piece(pieces[1]);
    auto patch = parse_number_piece(pieces[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return ParsedVersion{*major, *minor, *patch, std::move(pre_release)};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    const std::optional<ParsedVersion> left = parse_version(a);
    const std::optional<ParsedVersion> right = parse_version(b);
    // Two unparsable texts fall back to byte order, so they are equal only when identical.
    if (!left && !right) return compare_bytes(a, b);
    if (!left) return std::strong_ordering::less;
    if (!right) return std::strong_ordering::greater;
    if (auto order = left->major <=> right->major; order != 0) return order;
    if (auto order = left->minor <=> right->minor; order != 0) return order;
    if (auto order = left->patch <=> right->patch; order != 0) return order;
    if (!left->pre_release && !right->pre_release) return std::strong_ordering::equal;
    // A release ranks above its own pre-releases, so 1.0.0 is greater than 1.0.0-rc.1. Past these
    // checks both pre-releases are present and can be dereferenced.
    if (!left->pre_release) return std::strong_ordering::greater;
    if (!right->pre_release) return std::strong_ordering::less;
    return compare_pre_releases(*left->pre_release, *right->pre_release);
}

bool is_valid_version(std::string_view text) {
    return parse_version(text).has_value();
}

}  // namespace quorvane::domain
