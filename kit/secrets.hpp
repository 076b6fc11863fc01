#pragma once

// Random secrets from the operating system's generator, and comparing them without leaking
// where they differ.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// Fills `out` from getrandom, or /dev/urandom where the call is missing. The process cannot go on
// without randomness (identifiers would collide, tokens could be guessed), so a generator that
// fails for good is fatal.
void fill_random(std::span<std::uint8_t> out);

// The bytes as lower-case hex, two digits each.
[[nodiscard]] std::string hex_text(std::span<const std::uint8_t> bytes);

// `bytes` fresh random bytes as lower-case hex.
[[nodiscard]] std::string random_hex(std::size_t bytes);

// Compares in time that depends only on the lengths, which are not secret.
[[nodiscard]] bool same_secret(std::string_view given, std::string_view expected);

}  // namespace quorvane
