/*
 * Produces key and signature texts in minisign's layout, so that a verifier can be tested without
 * stored secrets. A TestKey draws a random key pair and key id. signature_file signs the message
 * and then signs that signature together with the trusted comment. Both texts carry the key id, so
 * a file made before replace_key or change_key_id no longer fits the key.
 */
#pragma once

// A minisign key pair made for a test, and signature files made with it as minisign writes them.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::desktop::testing {

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    // The length includes a terminating zero: 3 bytes give 5 characters here and 4 after the last
    // is dropped.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}
inline std::string base64(const std::string& text) {
    return base64(std::vector<std::uint8_t>(text.begin(), text.end()));
}

class TestKey {
public:
    TestKey() {
        // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key_, secret_key_);
        randombytes_buf(key_id_, sizeof key_id_);
    }

    [[nodiscard]] std::string public_key_file() const {
        // The line holds 2 + 8 + 32 = 42 bytes, which become 56 base64 characters without padding.
        std::vector<std::uint8_t> line = {'E', 'd'};
        line.insert(line.end(), key_id_, key_id_ + 8);
        line.insert(line.end(), public_key_, public_key_ + 32);
        return "untrusted comment: minisign public key: TEST\n" + base64(line) + "\n";
    }

    [[nodiscard]] std::string signature_file(
        const std::vector<std::uint8_t>& message, bool prehashed = true,
        const std::string& trusted_comment = "timestamp:1 file:setup.msi",
        const std::string& signed_comment = "") const {
        std::vector<std::uint8_t> signed_bytes = message;
        // In this form the signature covers a 64-byte BLAKE2b hash instead of the message, and the
        // second algorithm letter below must agree with it.
        if (prehashed) {
            signed_bytes.assign(crypto_generichash_BYTES_MAX, 0);
            crypto_generichash(signed_bytes.data(), signed_bytes.size(), message.data(), message.size(),
                               nullptr, 0);
        }
        std::uint8_t signature[64];
        crypto_sign_detached(signature, nullptr, signed_bytes.data(), signed_bytes.size(), secret_key_);
        std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), key_id_, key_id_ + 8);
        line.insert(line.end(), signature, signature + 64);

        // A signed_comment that is not empty is signed in place of the one shown, which gives a
        // file whose comment does not match its signature.
        const std::string& covered = signed_comment.empty() ? trusted_comment : signed_comment;
        std::vector<std::uint8_t> global_message(signature, signature + 64);
        global_message.insert(global_message.end(), covered.begin(), covered.end());
        std::uint8_t global[64];
        crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), secret_key_);
        return "untrusted comment: signature from minisign secret key\n" + base64(line) +
               "\ntrusted comment: " + trusted_comment + "\n" +
               base64(std::vector<std::uint8_t>(global, global + 64)) + "\n";
    }

    // The key id stays the same, so only the signature check can notice the change.
    void replace_key() { crypto_sign_keypair(public_key_, secret_key_); }
    // Flips one bit, so a second call restores the old id.
    void change_key_id() { key_id_[0] ^= 1; }

private:
    std::uint8_t public_key_[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t secret_key_[crypto_sign_SECRETKEYBYTES];
    std::uint8_t key_id_[8];
};

}  // namespace quorvane::desktop::testing
