/*
 * Draws random bytes, writes bytes as hex and compares secrets; random_hex chains the first two
 * over a temporary buffer.
 */
#include "kit/secrets.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quorvane {
namespace {

// Falls back to the device when the system call is missing (old kernels, some sandboxes).
bool read_urandom(std::uint8_t* out, std::size_t size) {
    std::FILE* device = std::fopen("/dev/urandom", "rb");
    if (device == nullptr) return false;
    const bool complete = std::fread(out, 1, size, device) == size;
    std::fclose(device);
    return complete;
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may deliver fewer bytes than asked, so `filled` tracks the progress and each
        // round asks for the rest. An empty span does not enter the loop.
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        // An interrupted call is retried; otherwise the device fills what is left, and the bytes
        // already drawn are kept.
        if (got < 0 && errno == EINTR) continue;
        if (read_urandom(out.data() + filled, out.size() - filled)) return;
        std::fputs("fatal: no random source\n", stderr);
        std::abort();
    }
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0x3f becomes "3f".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    fill_random(buffer);
    return hex_text(buffer);
}

bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t index = 0; index < given.size(); ++index) {
        // Differences are gathered with OR and judged after the last byte, so the loop runs its
        // full length wherever the texts differ.
        difference |= static_cast<unsigned char>(given[index] ^ expected[index]);
    }
    return difference == 0;
}

}  // namespace quorvane
