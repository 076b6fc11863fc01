// The profile document and manifest readers on any text: a read document, written indented and
// read again, is the same document; a failure carries its position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/services/transfer_service/profile_document.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;
namespace application = quorvane::application;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = application::read_transfer_document(text);
    if (document) {
        const std::string written = application::write_transfer_document(*document);
        auto again = application::read_transfer_document(written);
        check(again.has_value(), "a written document reads");
        check(*again == *document, "a document survives writing and reading");
    } else {
        check(document.error().find(" at line ") != std::string::npos, "a failure names its position");
    }
    auto manifest = application::read_transfer_manifest(text);
    if (manifest) {
        auto again = application::read_transfer_manifest(application::write_transfer_manifest(*manifest));
        check(again.has_value() && *again == *manifest, "a manifest survives writing and reading");
    }
    return 0;
}
