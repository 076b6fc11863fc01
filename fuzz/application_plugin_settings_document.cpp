// Settings documents sent by plugins: whatever reads as JSON is stored in a form that reads back,
// and storing that again gives the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/services/plugin_settings_service.hpp"
#include "fuzz/check.hpp"
#include "kit/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    using fuzz::check;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Keep});
    if (!document) return 0;
    const auto stored = application::canonical_settings_text(*document);
    if (!stored) return 0;
    const auto read_back = json::parse(*stored);
    check(read_back.has_value(), "the stored text reads back");
    const auto again = application::canonical_settings_text(*read_back);
    check(again && *again == *stored, "storing the read-back document gives the same text");
    return 0;
}
