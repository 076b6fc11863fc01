#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/socket/frame_watch.hpp"

namespace quorvane::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A client frame: masked with `mask`, the payload given in the clear.
Bytes frame(std::uint8_t opcode, const Bytes& payload, std::uint32_t mask = 0x11223344) {
    Bytes out{static_cast<std::uint8_t>(0x80 | opcode)};
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    } else if (payload.size() <= 0xffff) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    const std::uint8_t key[4] = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                                 static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
    out.insert(out.end(), key, key + 4);
    for (std::size_t index = 0; index < payload.size(); ++index)
        out.push_back(payload[index] ^ key[index % 4]);
    return out;
}

// The close code of the frame at `at`, unmasked.
unsigned code_at(const Bytes& bytes, std::size_t at) {
    const std::size_t payload = at + 6;
    return ((bytes[payload] ^ bytes[at + 2]) << 8) | (bytes[payload + 1] ^ bytes[at + 3]);
}

// Fed in pieces of every size, as reads deliver them, after data frames of each length form
// whose payloads look like close frames: only a code no endpoint may send is touched, and one
// whose two bytes come apart cuts the stream instead.
TEST(FrameScanner, RewritesOnlyCloseCodesNoEndpointMaySend) {
    struct Row {
        unsigned sent;
        unsigned seen;
    };
    for (const Row row :
         {Row{5000, 1002}, Row{65535, 1002}, Row{4999, 4999}, Row{1000, 1000}, Row{3000, 3000}}) {
        Bytes stream = frame(0x1, Bytes(5, 0x88));
        for (const auto& data : {frame(0x2, Bytes(300, 0x88)), frame(0x2, Bytes(70000, 0x13))})
            stream.insert(stream.end(), data.begin(), data.end());
        const std::size_t close_at = stream.size();
        const auto close = frame(0x8, {static_cast<std::uint8_t>(row.sent >> 8),
                                       static_cast<std::uint8_t>(row.sent & 0xff), 'b', 'y', 'e'});
        stream.insert(stream.end(), close.begin(), close.end());
        const Bytes before = stream;

        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
            SCOPED_TRACE(::testing::Message() << row.sent << " in pieces of " << piece);
            Bytes copy = before;
            FrameScanner scanner;
            bool goes_on = true;
            for (std::size_t at = 0; goes_on && at < copy.size(); at += piece)
                goes_on = scanner.feed({copy.data() + at, std::min(piece, copy.size() - at)});
            const bool rewritten = row.seen != row.sent;
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(close_at),
                                   copy.begin()));
            if (piece == 1 && rewritten) {
                EXPECT_FALSE(goes_on);
                continue;
            }
            EXPECT_TRUE(goes_on);
            EXPECT_EQ(code_at(copy, close_at), row.seen);
            EXPECT_TRUE(scanner.message_seen());
            EXPECT_FALSE(scanner.mid_frame());
        }
    }
}

}  // namespace
}  // namespace quorvane::server
