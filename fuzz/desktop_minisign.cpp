// Minisign keys and signatures on any text, verified over any bytes. The input is the key text,
// a zero byte, the signature text, a zero byte, then the message. A read either gives a value or
// names its fault; a text in file form reads the same from its base64; the two verify entry
// points agree; and a signature that verifies stops verifying once the message or the trusted
// comment changes.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/minisign.hpp"
#include "fuzz/check.hpp"

namespace {

std::string_view take_part(std::string_view& input) {
    const auto end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

std::string base64(std::string_view text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

bool same_key(const quorvane::desktop::MinisignPublicKey& a, const quorvane::desktop::MinisignPublicKey& b) {
    return a.key_id == b.key_id && a.key == b.key;
}

bool same_signature(const quorvane::desktop::MinisignSignature& a,
                    const quorvane::desktop::MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view key_text = take_part(input);
    const std::string_view signature_text = take_part(input);
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                input.size());

    const auto key = desktop::read_minisign_public_key(key_text);
    if (!key) fuzz::check(!key.error().empty(), "a refused key names its fault");
    if (key && key_text.starts_with("untrusted comment:")) {
        const auto encoded = desktop::read_minisign_public_key(base64(key_text));
        fuzz::check(encoded.has_value() && same_key(*encoded, *key),
                    "a key file reads the same from its base64");
    }
    const auto signature = desktop::read_minisign_signature(signature_text);
    if (!signature) fuzz::check(!signature.error().empty(), "a refused signature names its fault");
    if (signature && signature_text.starts_with("untrusted comment:")) {
        const auto encoded = desktop::read_minisign_signature(base64(signature_text));
        fuzz::check(encoded.has_value() && same_signature(*encoded, *signature),
                    "a signature file reads the same from its base64");
    }

    const auto by_text = desktop::verify_minisign(key_text, signature_text, message);
    if (!key || !signature) {
        fuzz::check(!by_text.has_value() && !by_text.error().empty(),
                    "nothing verifies without a key and a signature");
        return 0;
    }
    const auto verified = desktop::verify_minisign(*key, *signature, message);
    fuzz::check(verified.has_value() == by_text.has_value(), "both entry points agree");
    if (!verified) {
        fuzz::check(!verified.error().empty(), "a failed verification names its fault");
        return 0;
    }
    std::vector<std::uint8_t> longer(message.begin(), message.end());
    longer.push_back(0);
    fuzz::check(!desktop::verify_minisign(*key, *signature, longer).has_value(), "a changed message fails");
    auto changed = *signature;
    changed.trusted_comment += 'x';
    fuzz::check(!desktop::verify_minisign(*key, changed, message).has_value(),
                "a changed trusted comment fails");
    return 0;
}
