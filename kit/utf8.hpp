#pragma once

// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::utf8 {

enum class Fault { None, Invalid, Truncated };

struct Sequence {
    Fault fault = Fault::None;
    // Bytes of the sequence when well formed; otherwise the bytes before the faulty one.
    std::size_t length = 0;
};

// Checks the one sequence that starts at `begin` (before `end`, which it does not pass).
[[nodiscard]] Sequence check_sequence(const char* begin, const char* end);

[[nodiscard]] bool is_valid(std::string_view text);

// The text with each ill-formed sequence (its longest valid start, or one stray byte) replaced by
// U+FFFD, as lossy decoders do.
[[nodiscard]] std::string to_valid(std::string_view text);

// One character of `text` starting at byte `at` (< size): its scalar and byte length; no scalar
// for an ill-formed sequence, whose length is then its valid start (at least one byte).
struct Decoded {
    std::optional<char32_t> scalar;
    std::size_t length = 1;
};
[[nodiscard]] Decoded decode_at(std::string_view text, std::size_t at);

// Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without White_Space characters at either end; ill-formed bytes are never space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace quorvane::utf8
