#pragma once

// Version texts MAJOR.MINOR.PATCH[-PRE][+BUILD], ordered by semantic-version precedence made
// total: texts that are not versions are ordered too.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::domain {

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The text after the first "-" up to the next "+"; may be present and empty.
    std::optional<std::string> pre_release;

    friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};

// The parsed version, or nothing when the text is not a version. Build metadata is dropped.
[[nodiscard]] std::optional<ParsedVersion> parse_version(std::string_view text);

// a against b. Versions by precedence; a version is greater than any non-version; two
// non-versions compare byte by byte.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

[[nodiscard]] bool is_valid_version(std::string_view text);

}  // namespace quorvane::domain
