/*
 * Picks a content type from a file name's extension alone; the file is never opened. The picture
 * variant filters the general lookup, so both share one table.
 */
#include "kit/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quorvane {

std::string_view content_type_for(const std::filesystem::path& file) {
    // Keep the size equal to the number of rows: a larger one adds empty pairs, and an empty key
    // would match files without an extension.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
    }};
    // Just the last suffix counts: "a.tar.gz" gives ".gz", which has no row, and a file named
    // ".png" has no extension at all.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        if (extension == known) return type;
    }
    return opaque_content_type;
}

std::string_view picture_content_type_for(const std::filesystem::path& file) {
    const auto type = content_type_for(file);
    // "photo.JPG" keeps image/jpeg, while "clip.mp4" falls back to the opaque type.
    return type.starts_with("image/") ? type : opaque_content_type;
}

}  // namespace quorvane
