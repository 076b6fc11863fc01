/*
 * Follows WebSocket frames through a byte stream that may be cut at any point, and rewrites
 * forbidden close codes in place. Head bytes are collected until the head is complete, then the
 * payload is counted down across calls until the next head begins. Because this state carries
 * over, each stream needs its own guard and must pass through it without gaps.
 */
#include "desktop/window/editor/close_code_guard.hpp"

#include <algorithm>

namespace quorvane::desktop::editor {

namespace {
constexpr std::uint8_t close_opcode = 0x8;
// Refused by the WebSocket library, which then fails the connection with 1002.
constexpr std::uint16_t refused_code = 999;
}  // namespace

bool CloseCodeGuard::code_allowed(std::uint16_t code) {
    if (code < 1000 || code >= 5000) return false;
    if (code >= 1004 && code <= 1006) return false;
    return code < 1015 || code >= 3000;
}

// Needs the first two head bytes. A second byte of 0xFE means length 126 with a mask, so the head
// has 2 + 2 + 4 = 8 bytes.
std::size_t CloseCodeGuard::head_length() const {
    const std::uint8_t length = head_[1] & 0x7f;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    return 2 + extended + ((head_[1] & 0x80) != 0 ? 4 : 0);
}

void CloseCodeGuard::start_payload() {
    const std::uint8_t length = head_[1] & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
        remaining_ = (std::uint64_t{head_[2]} << 8) | head_[3];
        at = 4;
    } else if (length == 127) {
        remaining_ = 0;
        for (std::size_t index = 2; index < 10; ++index) remaining_ = (remaining_ << 8) | head_[index];
        at = 10;
    } else {
        remaining_ = length;
    }
    masked_ = (head_[1] & 0x80) != 0;
    if (masked_) std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(at), 4, mask_.begin());
    close_ = (head_[0] & 0x0f) == close_opcode;
    offset_ = 0;
    head_size_ = 0;
    // A frame without payload is already finished, so the next byte starts a new head.
    stage_ = remaining_ == 0 ? Stage::Head : Stage::Payload;
}

void CloseCodeGuard::scan(std::span<std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (stage_ == Stage::Head) {
            head_[head_size_++] = bytes[at++];
            // The length is known only from the second byte on, hence the check for two bytes
            // first.
            if (head_size_ >= 2 && head_size_ == head_length()) start_payload();
            continue;
        }
        const auto available = static_cast<std::uint64_t>(bytes.size() - at);
        const auto taken = static_cast<std::size_t>(std::min(remaining_, available));
        // Both code bytes in this piece: a code split over two reads is left to the library.
        if (close_ && offset_ == 0 && taken >= 2) {
            const auto key = [&](std::size_t index) -> std::uint8_t { return masked_ ? mask_[index % 4] : 0; };
            const auto code = static_cast<std::uint16_t>(((bytes[at] ^ key(0)) << 8) | (bytes[at + 1] ^ key(1)));
            if (!code_allowed(code)) {
                // Code 5000, unmasked 0x13 0x88, becomes 0x03 0xE7. Applying the same key bytes
                // again lets the receiver unmask exactly 999.
                bytes[at] = static_cast<std::uint8_t>((refused_code >> 8) ^ key(0));
                bytes[at + 1] = static_cast<std::uint8_t>((refused_code & 0xff) ^ key(1));
            }
        }
        at += taken;
        offset_ += taken;
        remaining_ -= taken;
        if (remaining_ == 0) stage_ = Stage::Head;
    }
}

}  // namespace quorvane::desktop::editor
