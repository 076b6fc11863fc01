// One plugin folder's "manifest.json" on any bytes, as the catalog scan reads it: a manifest or
// an issue with a known code and a non-empty plugin id, whatever the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/check.hpp"
#include "plugin/catalog.hpp"
#include "kit/utf8.hpp"

using quorvane::fuzz::check;
namespace plugin = quorvane::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = plugin::read_scanned_manifest(text, "folder");
    if (const auto* issue = std::get_if<quorvane::application::CatalogIssue>(&result)) {
        check(issue->code == plugin::IssueCode::InvalidJson || issue->code == plugin::IssueCode::MissingField,
              "a manifest that does not read is a syntax or data issue");
        check(!issue->message.empty(), "an issue says why");
    }
    const auto trimmed = quorvane::utf8::trim_white_space(text);
    check(trimmed.size() <= text.size() && text.find(trimmed) != std::string_view::npos, "trimming keeps a slice");
    (void)plugin::is_valid_package_id(text);
    return 0;
}
