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
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto read = application::read_profile_archive(bytes, limits);
    if (!read) {
        const std::string text = read.error().text();
        check(text == "Unsupported archive format" || text.starts_with("Infrastructure error: "),
              "a refusal is one of the reader's texts");
        return 0;
    }
    // The assets were read through once already, so reading them again succeeds.
    auto contents = read->asset_contents();
    check(contents.has_value(), "a read archive's assets read again");
    std::vector<application::ArchiveAsset> assets;
    for (const auto& [reference, content] : *contents) {
        check(application::is_file_reference(reference), "every asset key is a file reference");
        check(read->asset_size(reference) == content.size(), "an asset holds the size its entry declares");
        assets.push_back({reference, content});
    }
    auto rebuilt = application::build_profile_archive(read->document, assets);
    check(rebuilt.has_value(), "a read archive can be written again");
    auto again = application::read_profile_archive(*rebuilt);
    check(again.has_value(), "a written archive reads");
    check(again->document == read->document, "the document survives a rewrite");
    auto rewritten = again->asset_contents();
    check(rewritten.has_value() && *rewritten == *contents, "the assets survive a rewrite");
    return 0;
}
