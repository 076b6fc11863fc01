/*
 * Lower-cases UTF-8 text through ICU's case map, growing the output buffer at most once, and gives
 * the input back unchanged if ICU reports a failure.
 */
#include "state/repositories/name_folding.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace quorvane::state {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string full_lower_case(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian special rules, only the standard's own.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);

    // A mapping can lengthen the text: seventeen U+0130 take 34 bytes, so the buffer has 50, but
    // each becomes three bytes and 51 are needed.
    std::string lowered(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length =
            ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU still reports the full length, so the second attempt has exactly
            // enough room.
            lowered.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        lowered.resize(static_cast<std::size_t>(length));
        return lowered;
    }
    return std::string(text);
}

}  // namespace quorvane::state
