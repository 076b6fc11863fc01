#pragma once

// Watches the bytes a page sends on its WebSocket for close frames whose status code no endpoint
// may send (RFC 6455 7.4: below 1000, 1004-1006, 1015-2999, 5000 and above). The WebSocket
// library refuses most of them with 1002 but takes 5000 and above as valid and echoes them, so
// such a code is rewritten, in place and still masked, to 999, which the library refuses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::desktop::editor {

class CloseCodeGuard {
public:
    // Scans the next bytes of the stream, as they arrive, in order; changes only the two code
    // bytes of such a close frame.
    void scan(std::span<std::uint8_t> bytes);

    [[nodiscard]] static bool code_allowed(std::uint16_t code);

private:
    enum class Stage { Head, Payload };
    Stage stage_ = Stage::Head;
    // The frame head read so far: at most 2 + 8 length bytes + 4 mask bytes.
    std::array<std::uint8_t, 14> head_{};
    std::size_t head_size_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint64_t offset_ = 0;
    bool close_ = false;
    bool masked_ = false;
    std::array<std::uint8_t, 4> mask_{};

    [[nodiscard]] std::size_t head_length() const;
    void start_payload();
};

}  // namespace quorvane::desktop::editor
