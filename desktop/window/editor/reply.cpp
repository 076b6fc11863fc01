/*
 * Percent-decodes part of a request target; a failed decoding and a NUL give the same empty
 * optional.
 */
#include "desktop/window/editor/reply.hpp"

#include "kit/request_path.hpp"

namespace quorvane::desktop::editor {

std::optional<std::string> decode_target(std::string_view text) {
    auto decoded = percent_decode(text);
    if (decoded && decoded->find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

}  // namespace quorvane::desktop::editor
