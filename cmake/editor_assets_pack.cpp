// Packs the editor's frontend build into a C++ table: every file one brotli stream, a perfect
// hash over the request paths, the SHA-256 hashes of the scripts, and the page's script and
// module-preload tags given integrity attributes so a hash-only script policy admits them.
//
// editor_assets_pack <dist folder> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/window/editor/asset_table.hpp"

namespace fs = std::filesystem;
using quorvane::desktop::editor::asset_slot_hash;

namespace {

struct File {
    std::string key;
    std::string bytes;
    std::string content_type;
    std::string packed;
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t index = 0; index < size; index += 3) {
        std::uint32_t block = static_cast<std::uint32_t>(data[index]) << 16;
        if (index + 1 < size) block |= static_cast<std::uint32_t>(data[index + 1]) << 8;
        if (index + 2 < size) block |= data[index + 2];
        out.push_back(digits[(block >> 18) & 63]);
        out.push_back(digits[(block >> 12) & 63]);
        out.push_back(index + 1 < size ? digits[(block >> 6) & 63] : '=');
        out.push_back(index + 2 < size ? digits[block & 63] : '=');
    }
    return out;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return "sha256-" + base64(digest, length);
}

std::string content_type_of(const std::string& key) {
    const auto extension = fs::path(key).extension().string();
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},         {".map", "application/json"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
        {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
        {".woff", "font/woff"},                {".txt", "text/plain; charset=utf-8"},
        {".webp", "image/webp"},               {".jpg", "image/jpeg"},
    };
    const auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// The value of attribute `name` inside one tag, or nothing.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    const auto at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + name.size() + 3;
    const auto end = tag.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return tag.substr(start, end - start);
}

std::string add_integrity(const std::string& html, const std::map<std::string, std::string>& hashes) {
    std::string out;
    std::size_t cursor = 0;
    while (true) {
        const auto open = html.find('<', cursor);
        if (open == std::string::npos) break;
        const auto close = html.find('>', open);
        if (close == std::string::npos) break;
        std::string tag = html.substr(open, close - open);
        std::optional<std::string> target;
        if (tag.starts_with("<script")) target = attribute(tag, "src");
        if (tag.starts_with("<link") && attribute(tag, "rel") == "modulepreload") target = attribute(tag, "href");
        if (target && !attribute(tag, "integrity")) {
            const auto hash = hashes.find(*target);
            if (hash != hashes.end()) {
                if (tag.ends_with("/")) tag.pop_back();
                tag += " integrity=\"" + hash->second + "\"";
            }
        }
        out.append(html, cursor, open - cursor);
        out += tag;
        cursor = close;
    }
    out.append(html, cursor);
    return out;
}

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor_assets_pack <dist folder> <output .cpp>\n");
        return 2;
    }
    const fs::path dist = argv[1];
    std::vector<File> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        auto bytes = read_file(it->path());
        if (!bytes) {
            std::fprintf(stderr, "editor_assets_pack: cannot read %s\n", it->path().c_str());
            return 1;
        }
        const auto key = "/" + fs::relative(it->path(), dist).generic_string();
        files.push_back({key, std::move(*bytes), content_type_of(key), {}});
    }
    if (error) {
        std::fprintf(stderr, "editor_assets_pack: cannot list %s: %s\n", dist.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; })) {
        std::fprintf(stderr, "editor_assets_pack: %s has no index.html\n", dist.c_str());
        return 1;
    }

    std::map<std::string, std::string> hashes;
    for (const auto& file : files) {
        if (is_script(file.key)) hashes[file.key] = sha256_source(file.bytes);
    }
    for (auto& file : files) {
        if (file.key.ends_with(".html")) file.bytes = add_integrity(file.bytes, hashes);
        file.packed = brotli(file.bytes);
        if (file.packed.empty()) {
            std::fprintf(stderr, "editor_assets_pack: cannot compress %s\n", file.key.c_str());
            return 1;
        }
    }

    // The smallest table, then the first seed, with no two keys in one slot.
    std::size_t slot_count = files.size();
    std::uint32_t seed = 0;
    std::vector<int> slots;
    for (bool found = false; !found; ++slot_count) {
        for (seed = 0; seed < 20000 && !found; ++seed) {
            slots.assign(slot_count, -1);
            found = true;
            for (std::size_t index = 0; index < files.size() && found; ++index) {
                auto& slot = slots[asset_slot_hash(files[index].key, seed) % slot_count];
                if (slot != -1) found = false;
                slot = static_cast<int>(index);
            }
        }
        if (found) {
            --seed;
            break;
        }
    }

    std::ostringstream out;
    out << "// Generated by editor_assets_pack from the editor's frontend build. Do not edit.\n"
        << "#include \"desktop/window/editor/asset_table.hpp\"\n\n"
        << "#include <array>\n\nnamespace quorvane::desktop::editor {\nnamespace {\n\n";
    for (std::size_t index = 0; index < files.size(); ++index) {
        out << "// " << files[index].key << "\nalignas(16) const unsigned char packed_" << index << "[] = {";
        const auto& packed = files[index].packed;
        for (std::size_t byte = 0; byte < packed.size(); ++byte) {
            if (byte % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(packed[byte])) << ",";
        }
        out << "\n};\n";
    }
    out << "\nconst std::array<AssetEntry, " << files.size() << "> entries = {{\n";
    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& file = files[index];
        out << "    {" << quoted(file.key) << ", " << quoted(file.content_type) << ", packed_" << index << ", "
            << file.packed.size() << ", " << file.bytes.size() << "},\n";
    }
    out << "}};\n\nconstexpr std::uint32_t seed = " << seed << ";\n"
        << "const std::array<int, " << slots.size() << "> slots = {";
    for (const int slot : slots) out << slot << ",";
    out << "};\n\nconst std::array<std::string_view, " << hashes.size() << "> hashes = {";
    for (const auto& [key, hash] : hashes) out << quoted("'" + hash + "'") << ",";
    out << "};\n\n}  // namespace\n\n"
        << "const AssetEntry* find_asset(std::string_view path) {\n"
        << "    const int slot = slots[asset_slot_hash(path, seed) % slots.size()];\n"
        << "    if (slot < 0 || entries[static_cast<std::size_t>(slot)].path != path) return nullptr;\n"
        << "    return &entries[static_cast<std::size_t>(slot)];\n}\n\n"
        << "std::span<const AssetEntry> all_assets() { return entries; }\n\n"
        << "std::span<const std::string_view> script_hashes() { return hashes; }\n\n"
        << "}  // namespace quorvane::desktop::editor\n";

    const fs::path output = argv[2];
    const auto text = out.str();
    // Leave an unchanged table alone so nothing recompiles.
    if (const auto old = read_file(output); old && *old == text) return 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    return file.good() ? 0 : 1;
}
