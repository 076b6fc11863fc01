// The profile archive reader on any bytes, as the import reads an uploaded file: it either fails
// with one of its texts or gives a document and assets that an archive built from them gives back
// unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/services/transfer_service/profile_archive.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;
namespace application = quorvane::application;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small caps keep each run quick; the reader must refuse past them, not slow down.
    application::ArchiveLimits limits;
    limits.max_archive_bytes = 1 << 20;
    limits.max_entries = 64;
    limits.max_entry_bytes = 1 << 20;
    limits.max_total_bytes = 2 << 20;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = application::read_profile_archive(bytes, limits);
    if (!read) {
        const std::string text = read.error().text();
        check(text == "Unsupported archive format" || text.starts_with("Infrastructure error: "),
              "a refusal is one of the reader's texts");
        return 0;
    }
    std::vector<application::ArchiveAsset> assets;
    for (const auto& [reference, content] : read->assets) {
        check(application::is_file_reference(reference), "every asset key is a file reference");
        assets.push_back({reference, content});
    }
    auto rebuilt = application::build_profile_archive(read->document, assets);
    check(rebuilt.has_value(), "a read archive can be written again");
    auto again = application::read_profile_archive(*rebuilt);
    check(again.has_value(), "a written archive reads");
    check(again->document == read->document, "the document survives a rewrite");
    check(again->assets == read->assets, "the assets survive a rewrite");
    return 0;
}
