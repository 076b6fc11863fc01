/*
 * The entries go through libzip into a growing buffer source, and the finished bytes are read back
 * from that same source. make_package puts a folder and a small manifest in front of the caller's
 * entries and leaves the rest to make_zip. The libzip failures it checks while building surface as
 * std::runtime_error.
 */
#pragma once

// Builds real zip archives in memory with libzip, entry by entry, for the archive and installer
// tests.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::plugin::testing {

// A name that ends in "/" makes a folder, for which content and deflate are ignored; the mode
// applies to folders and files alike.
struct ZipEntry {
    std::string name;
    std::string content;
    // Written as a Unix mode in the external attributes when set.
    std::optional<std::uint32_t> unix_mode;
    bool deflate = true;
};

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) throw std::runtime_error("zip buffer");
    // ZIP_TRUNCATE starts a new archive whatever the source holds, which here is nothing.
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip open");
    // zip_close gives up the archive's hold on the source. This extra reference keeps the buffer
    // alive for reading afterwards.
    zip_source_keep(buffer);
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        // back() is undefined on an empty string, so emptiness is tested first.
        const bool folder = !entry.name.empty() && (entry.name.back() == '/');
        if (folder) {
            // zip_dir_add appends the slash itself, so "deck/" is passed as "deck".
            index = zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The archive copies the content when it is closed, so each source owns its copy.
            auto* copy = static_cast<char*>(std::malloc(entry.content.size() + 1));
            std::memcpy(copy, entry.content.data(), entry.content.size());
            // The final 1 makes libzip release the copy with free(), so it has to come from
            // malloc. The spare byte avoids a zero-sized allocation for empty content.
            zip_source_t* source = zip_source_buffer(archive, copy, entry.content.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // A successful add takes over the source; after a failed one it still belongs to the
            // caller.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("zip add " + entry.name + ": " + zip_strerror(archive));
        if (!folder) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        }
        if (entry.unix_mode) {
            // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             *entry.unix_mode << 16);
        }
    }
    // libzip does the compressing and writing here, so the buffer holds no archive before this
    // call.
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    std::vector<std::uint8_t> bytes;
    if (zip_source_open(buffer) == 0) {
        char chunk[4096];
        zip_int64_t count = 0;
        while ((count = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + count);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// A package archive "<id>/manifest.json" (+ extra entries) with the given name and version.
inline std::vector<std::uint8_t> make_package(const std::string& folder, const std::string& name,
                                              const std::string& version, std::vector<ZipEntry> extra = {}) {
    // Name and version are spliced into the JSON unescaped, so they must not contain quotes or
    // backslashes. An extra entry named like the manifest replaces it, because make_zip overwrites
    // equal names.
    std::vector<ZipEntry> entries{{folder + "/", "", std::nullopt, true},
                                  {folder + "/manifest.json",
                                   R"({"name":")" + name + R"(","version":")" + version + R"(","title":"T"})",
                                   std::nullopt, true}};
    for (auto& entry : extra) entries.push_back(std::move(entry));
    return make_zip(entries);
}

}  // namespace quorvane::plugin::testing
