#pragma once

// The editor page's files, packed into the executable at build time: each one brotli stream,
// found through a perfect hash over the request paths, with the SHA-256 hashes of the scripts for
// the content security policy. The table itself is generated (see cmake/editor_assets.cmake).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/result.hpp"

namespace quorvane::desktop::editor {

struct AssetEntry {
    // The request path, starting with "/".
    std::string_view path;
    std::string_view content_type;
    // One brotli stream of the file.
    const unsigned char* packed = nullptr;
    std::size_t packed_size = 0;
    std::size_t unpacked_size = 0;
};

// The hash both the generator and the lookup use: FNV-1a over the key, started from the seed.
[[nodiscard]] constexpr std::uint32_t asset_slot_hash(std::string_view key, std::uint32_t seed) {
    std::uint32_t hash = 2166136261u ^ seed;
    for (const char byte : key) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return hash;
}

// The entry stored under exactly this path, or nullptr: one hash, one comparison.
[[nodiscard]] const AssetEntry* find_asset(std::string_view path);

// Every entry, in path order.
[[nodiscard]] std::span<const AssetEntry> all_assets();

// "'sha256-<base64>'" of every script file, in path order.
[[nodiscard]] std::span<const std::string_view> script_hashes();

// The entry a page request is answered with: "" and "/" are the page, then the path itself, the
// path with ".html", the path with "/index.html", and last the page. Null only when the table has
// no page at all.
[[nodiscard]] const AssetEntry* resolve_page_request(std::string_view path);

// The file's bytes, unpacked.
[[nodiscard]] Result<std::string, std::string> unpack_asset(const AssetEntry& entry);

}  // namespace quorvane::desktop::editor
