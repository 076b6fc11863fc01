/*
 * Parses minisign key and signature text into fixed-size arrays and checks a message against them
 * with libsodium. Text goes through file_text, which undoes an optional outer base64, then
 * split_lines, then decode_base64 for each payload line; its exact length is checked before bytes
 * are copied from fixed offsets. The text overload of verify_minisign runs both readers and hands
 * their results to the struct overload, which compares key ids, then checks the message signature
 * and last the global one. Failures come back as text in the Result.
 */
#include "desktop/config/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvane::desktop {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    // A function-local static runs sodium_init once, even when threads arrive together. It returns
    // 1 when the library was already started, hence >= 0; a failure is remembered and repeated to
    // later callers.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 covers a partial last group: 56
    // characters give room for 45 bytes, enough for a 42-byte key.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With a null end pointer libsodium rejects text that it cannot consume whole, so trailing
    // junk fails instead of being cut off. The listed whitespace is skipped.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The views point into the given text, which must outlive them. Blank lines at the end are dropped
// but inner ones count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(trim_line_end(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The file text itself, or the text that a base64 form decodes to.
std::optional<std::string> file_text(std::string_view text) {
    if (text.starts_with(untrusted_prefix)) return std::string(text);
    auto decoded = decode_base64(text);
    if (!decoded) return std::nullopt;
    std::string out(decoded->begin(), decoded->end());
    // A bare key line is valid base64 too, but decodes to binary without the prefix; the empty
    // result sends the key reader to its bare-line branch.
    if (!out.starts_with(untrusted_prefix)) return std::nullopt;
    return out;
}

}  // namespace

Result<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view text) {
    if (!sodium_ready()) return fail(std::string("the signature library could not start"));
    std::string key_line;
    if (auto file = file_text(text)) {
        const auto lines = split_lines(*file);
        if (lines.size() != 2) return fail(std::string("the public key file must have two lines"));
        // Copied, because the lines view into file, which ends with this if statement.
        key_line = lines[1];
    } else {
        key_line = trim_line_end(text);
    }
    const auto bytes = decode_base64(key_line);
    // 2 algorithm bytes, 8 of key id and 32 of key make 42. The copies below rely on this length.
    if (!bytes || bytes->size() != 42) return fail(std::string("the public key is not a minisign key"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(std::string("the public key's algorithm is not Ed25519"));
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignSignature, std::string> read_minisign_signature(std::string_view text) {
    if (!sodium_ready()) return fail(std::string("the signature library could not start"));
    const auto file = file_text(text);
    if (!file) return fail(std::string("the signature is neither a signature file nor its base64"));
    const auto lines = split_lines(*file);
    if (lines.size() != 4) return fail(std::string("the signature file must have four lines"));
    if (!lines[2].starts_with(trusted_prefix))
        return fail(std::string("the signature has no trusted comment"));

    const auto signature_bytes = decode_base64(lines[1]);
    // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
    if (!signature_bytes || signature_bytes->size() != 74)
        return fail(std::string("the signature is malformed"));
    MinisignSignature signature;
    const std::uint8_t first = (*signature_bytes)[0];
    const std::uint8_t second = (*signature_bytes)[1];
    if (first != 'E' || (second != 'D' && second != 'd')) {
        return fail(std::string("the signature's algorithm is not supported"));
    }
    signature.prehashed = second == 'D';
    std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());
    // The prefix is cut off because the global signature covers only the text after it.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));

    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return fail(std::string("the signature's global signature is malformed"));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

Result<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::span<const std::uint8_t> message) {
    if (!sodium_ready()) return fail(std::string("the signature library could not start"));
    // The id is only a label that gives a clearer error for a mismatched key; the cryptographic
    // checks below decide.
    if (signature.key_id != key.key_id) return fail(std::string("the signature was made with another key"));

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const std::uint8_t* signed_bytes = message.data();
    std::size_t signed_length = message.size();
    if (signature.prehashed) {
        // The digest fills all 64 bytes and uses no key, since the signer signed exactly that
        // form; another length would make verification fail.
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        signed_bytes = digest.data();
        signed_length = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length,
                                    key.key.data()) != 0) {
        return fail(std::string("the signature does not match the file"));
    }

    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this signature. A 20-byte comment gives 84 bytes to check.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return fail(std::string("the signature's trusted comment does not match"));
    }
    return {};
}

Result<void, std::string> verify_minisign(std::string_view public_key_text, std::string_view signature_text,
                                          std::span<const std::uint8_t> message) {
    auto key = read_minisign_public_key(public_key_text);
    if (!key) return fail(std::move(key.error()));
    auto signature = read_minisign_signature(signature_text);
    if (!signature) return fail(std::move(signature.error()));
    return verify_minisign(*key, *signature, message);
}

}  // namespace quorvane::desktop
