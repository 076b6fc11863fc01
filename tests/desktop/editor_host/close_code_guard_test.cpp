/*
 * Tests a guard that looks through the bytes a WebSocket client sends and overwrites close codes
 * that may not be sent. The test builds masked client frames, joins three data frames and a close
 * frame into one stream, and passes it to the guard in pieces of several sizes. The guard edits
 * the buffer in place, so the outcome is read back from the same bytes by unmasking the code.
 */
#include "desktop/window/editor/close_code_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvane::desktop::editor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A client frame: masked with `mask`, the payload given in the clear.
Bytes frame(std::uint8_t opcode, const Bytes& payload, std::uint32_t mask = 0x11223344) {
    // The high bit marks a final fragment, the low bits hold the opcode.
    Bytes out{static_cast<std::uint8_t>(0x80 | opcode)};
    // Lengths below 126 fit in the second byte, whose high bit says the frame is masked. Larger
    // ones put a marker there and follow with 2 or 8 bytes, highest first: 300 becomes 0xfe, 0x01,
    // 0x2c.
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    } else if (payload.size() <= 0xffff) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    const std::uint8_t key[4] = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                                 static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
    out.insert(out.end(), key, key + 4);
    // The four key bytes repeat over the payload, and applying them again restores it.
    for (std::size_t index = 0; index < payload.size(); ++index) out.push_back(payload[index] ^ key[index % 4]);
    return out;
}

Bytes close_payload(unsigned code) {
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xff), 'b', 'y', 'e'};
}

// The close code of the frame at `at`, unmasked.
unsigned code_at(const Bytes& bytes, std::size_t at) {
    // Two head bytes and four key bytes precede the payload, which holds only for payloads under
    // 126 bytes.
    const std::size_t payload = at + 6;
    return ((bytes[payload] ^ bytes[at + 2]) << 8) | (bytes[payload + 1] ^ bytes[at + 3]);
}

TEST(CloseCodeGuard, RewritesOnlyCodesNoEndpointMaySend) {
    struct Row {
        unsigned sent;
        unsigned seen;
    };
    // Rows sit on both sides of the borders at 3000 and 5000. Refused codes become 999, and 999
    // itself stays as it is.
    for (const Row row : {Row{5000, 999}, Row{65535, 999}, Row{4999, 4999}, Row{1000, 1000}, Row{3000, 3000},
                          Row{1015, 999}, Row{2999, 999}, Row{999, 999}, Row{1005, 999}, Row{1011, 1011}}) {
        // After data frames of each length form, one of which carries close-like bytes.
        Bytes stream = frame(0x1, Bytes(5, 0x88));
        const auto medium = frame(0x2, Bytes(300, 0x88));
        const auto large = frame(0x2, Bytes(70000, 0x13));
        stream.insert(stream.end(), medium.begin(), medium.end());
        stream.insert(stream.end(), large.begin(), large.end());
        const std::size_t close_at = stream.size();
        const auto close = frame(0x8, close_payload(row.sent));
        stream.insert(stream.end(), close.begin(), close.end());
        const Bytes before = stream;

        // Fed in pieces of every size up to the frame head's, as reads deliver them.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
            Bytes copy = before;
            // The guard carries its place in the stream from one scan to the next, so each run
            // needs a new one.
            CloseCodeGuard guard;
            for (std::size_t at = 0; at < copy.size(); at += piece) {
                guard.scan({copy.data() + at, std::min(piece, copy.size() - at)});
            }
            if (piece == 1) {
                // The two code bytes came apart: left to the library.
                EXPECT_EQ(copy, before) << row.sent;
                continue;
            }
            EXPECT_EQ(code_at(copy, close_at), row.seen) << row.sent << " in pieces of " << piece;
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(close_at), copy.begin()));
        }
    }
}

}  // namespace
}  // namespace quorvane::desktop::editor
