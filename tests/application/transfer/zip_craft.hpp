/*
 * Builds ZIP archives in memory and then reads or patches their raw bytes. craft_zip returns a
 * finished archive as a string; central_directory parses such a string, and its records give
 * stored_data and set_declared_size the offsets they work from. The two patching functions
 * overwrite bytes in place and keep the string's length, so offsets found before a patch still
 * hold after it.
 */
#pragma once

// Archives built entry by entry with libzip, for the cases an export never writes (other
// methods, encryption, damaged data), and a reader of the central directory's raw fields.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

struct CraftedEntry {
    std::string name;
    std::string content;
    bool deflate = true;
    std::optional<std::string> password;  // AES-256 when set
};

inline std::string craft_zip(const std::vector<CraftedEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Opening the archive hands the source over to it, and zip_close would drop the last
    // reference. The extra one taken here keeps the buffer readable afterwards, until
    // zip_source_free below releases it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip open");
    for (const CraftedEntry& entry : entries) {
        // libzip does not free an empty buffer, so none is handed over for an empty entry.
        char* copy = nullptr;
        if (!entry.content.empty()) {
            copy = static_cast<char*>(std::malloc(entry.content.size()));
            std::memcpy(copy, entry.content.data(), entry.content.size());
        }
        // A last argument of 1 makes libzip release the copy with free(), which is why it comes
        // from malloc. The data is read when zip_close writes the archive, not here.
        zip_source_t* source = zip_source_buffer(archive, copy, entry.content.size(), copy != nullptr ? 1 : 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip add " + entry.name);
        const auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, at, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (entry.password) zip_file_set_encryption(archive, at, ZIP_EM_AES_256, entry.password->c_str());
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    zip_source_open(buffer);
    // Seeking to the end makes tell give the archive's length; the seek back to 0 lets the read
    // start at the first byte.
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

// One central directory record as written.
struct CentralRecord {
    std::string name;
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t extra_length = 0;
    std::uint32_t external = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t local_offset = 0;
};

inline std::vector<CentralRecord> central_directory(const std::string& bytes) {
    const auto u16 = [&](std::size_t at) {
        // The bytes go through unsigned char because a signed char of 0xff would widen to -1 and
        // set all the upper bits. Low byte first: 50 4b gives 0x50 | 0x4b00 = 0x4b50.
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at) | std::uint32_t{u16(at + 2)} << 16);
    };
    // The end record follows the entries and the directory, so searching from the back passes over
    // the same four bytes inside entry data.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end of central directory");
    std::size_t at = u32(end + 16);
    const std::uint16_t count = u16(end + 10);
    std::vector<CentralRecord> records;
    for (std::uint16_t index = 0; index < count; ++index) {
        if (u32(at) != 0x02014b50) throw std::runtime_error("bad central record");
        CentralRecord record;
        record.made_by = u16(at + 4);
        record.flags = u16(at + 8);
        record.method = u16(at + 10);
        record.time = u16(at + 12);
        record.date = u16(at + 14);
        const std::uint16_t name_length = u16(at + 28);
        record.extra_length = u16(at + 30);
        const std::uint16_t comment_length = u16(at + 32);
        record.compressed_size = u32(at + 20);
        record.external = u32(at + 38);
        record.local_offset = u32(at + 42);
        record.name = bytes.substr(at + 46, name_length);
        records.push_back(record);
        // A record has 46 fixed bytes, then name, extra field and comment. A 5-byte name with
        // neither of the others puts the next record 51 bytes on.
        at += 46 + name_length + record.extra_length + comment_length;
    }
    return records;
}

// The entry's data as stored (compressed when deflated).
inline std::string stored_data(const std::string& bytes, const CentralRecord& record) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // The local header has its own name and extra lengths, and its extra field can differ from the
    // central one, so both are read here. With a 5-byte name and no extra field the data starts 35
    // bytes in.
    const std::size_t at = record.local_offset;
    return bytes.substr(at + 30 + u16(at + 26) + u16(at + 28), record.compressed_size);
}

// Makes the entry declare another unpacked size, in its local header and its central record.
inline void set_declared_size(std::string& bytes, const std::string& name, std::uint32_t size) {
    const auto put = [&](std::size_t at) {
        // Low byte first: 258 is written as 02 01 00 00.
        for (int shift = 0; shift < 4; ++shift)
            bytes[at + shift] = static_cast<char>((size >> (8 * shift)) & 0xff);
    };
    for (const auto& record : central_directory(bytes)) {
        if (record.name == name) put(record.local_offset + 22);
    }
    const std::string central_signature("PK\x01\x02", 4);
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // CentralRecord does not keep its own position, so the records are found again by signature;
    // comparing the name filters out signatures that occur elsewhere.
    for (std::size_t at = bytes.find(central_signature); at != std::string::npos;
         at = bytes.find(central_signature, at + 4)) {
        if (bytes.compare(at + 46, u16(at + 28), name) == 0 && u16(at + 28) == name.size()) put(at + 24);
    }
}

// Renames every entry `from` to `to` (the same length), so that an archive can hold two entries
// of one name, which libzip does not write.
inline void rename_entries(std::string& bytes, const std::string& from, const std::string& to) {
    // Equal lengths keep the stored name lengths and all offsets right.
    if (from.size() != to.size()) throw std::runtime_error("names of different lengths");
    // The search covers the whole archive, so both headers change, and so does stored content that
    // holds `from`. Going on one byte later ends the loop even when both names are equal.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
        bytes.replace(at, to.size(), to);
}

}  // namespace quorvane::testing
