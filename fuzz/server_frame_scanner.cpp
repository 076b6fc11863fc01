// A client's incoming WebSocket bytes, cut into pieces as reads deliver them: the scanner never
// reads or writes outside a piece, and it changes at most the two code bytes of a close frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.hpp"
#include "server/socket/frame_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size == 0) return 0;
    // The first byte sets the piece size.
    const std::size_t piece = static_cast<std::size_t>(data[0] % 32) + 1;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    server::FrameScanner scanner;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        std::vector<std::uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        const auto original = chunk;
        const bool goes_on = scanner.feed(chunk);
        std::size_t changed = 0;
        for (std::size_t index = 0; index < length; ++index)
            changed += chunk[index] != original[index] ? 1 : 0;
        fuzz::check(changed <= 2, "at most the two code bytes change");
        // A stream that must be cut is not read any further.
        if (!goes_on) break;
    }
    return 0;
}
