#pragma once

// Minisign signatures over Ed25519 (libsodium): the public key and signature files, either as
// their text or as the base64 of that text, as update feeds carry them. Both the pre-hashed
// ("ED", BLAKE2b-512) and the plain ("Ed") algorithms verify; the trusted comment is covered by
// the global signature.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace quorvane::desktop {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text, its base64, or the bare key line.
[[nodiscard]] Result<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text);
// The signature file's text or its base64.
[[nodiscard]] Result<MinisignSignature, std::string> read_minisign_signature(std::string_view text);

// Succeeds only when the signature was made by that key over exactly these bytes.
[[nodiscard]] Result<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        std::span<const std::uint8_t> message);
// Reads both texts, then verifies.
[[nodiscard]] Result<void, std::string> verify_minisign(std::string_view public_key_text,
                                                        std::string_view signature_text,
                                                        std::span<const std::uint8_t> message);

}  // namespace quorvane::desktop
