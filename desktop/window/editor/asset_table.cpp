/*
 * Maps a requested path to a packed page file through a series of fallbacks, and unpacks such a
 * file into memory in one call.
 */
#include "desktop/window/editor/asset_table.hpp"

#include <brotli/decode.h>

namespace quorvane::desktop::editor {

// For "help" the keys tried are "/help", "/help.html", "/help/index.html" and finally
// "/index.html", so an unknown path gets the page.
const AssetEntry* resolve_page_request(std::string_view path) {
    if (path.empty() || path == "/") return find_asset("/index.html");
    std::string key;
    if (path.front() != '/') key.push_back('/');
    key.append(path);
    if (const auto* entry = find_asset(key)) return entry;
    if (const auto* entry = find_asset(key + ".html")) return entry;
    if (key.back() != '/') key.push_back('/');
    if (const auto* entry = find_asset(key + "index.html")) return entry;
    return find_asset("/index.html");
}

Result<std::string, std::string> unpack_asset(const AssetEntry& entry) {
    std::string bytes(entry.unpacked_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes produced; a stream shorter than
    // the recorded size is also an error.
    std::size_t written = bytes.size();
    const auto status = BrotliDecoderDecompress(entry.packed_size, entry.packed, &written,
                                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || written != entry.unpacked_size) {
        return fail(std::string("asset could not be unpacked"));
    }
    return bytes;
}

}  // namespace quorvane::desktop::editor
