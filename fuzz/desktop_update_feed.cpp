// The update feed's release document on any text and any platform target (the first line of the
// input is the target, the rest the document): a refusal names the feed, and an accepted release
// has a valid version that is no update over itself, a package address and a signature, and
// reads the same every time.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/config/update_check.hpp"
#include "domain/version.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const std::string_view target = input.substr(0, line_end);
    const std::string_view text =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    const auto release = desktop::read_release_document(text, target);
    if (!release) {
        fuzz::check(release.error().starts_with("failed to deserialize update response: "),
                    "a refusal names the feed");
        return 0;
    }
    fuzz::check(domain::is_valid_version(release->version), "the version is a version");
    fuzz::check(domain::compare_versions(release->version, release->version) == std::strong_ordering::equal,
                "a version equals itself");
    fuzz::check(!desktop::is_update(*release, release->version), "a release is no update over itself");
    fuzz::check(desktop::is_update(*release, "not a version"), "a release is newer than a non-version");

    const auto again = desktop::read_release_document(text, target);
    fuzz::check(again.has_value() && again->version == release->version && again->url == release->url &&
                    again->signature == release->signature && again->notes == release->notes &&
                    again->pub_date == release->pub_date,
                "a document reads the same twice");
    return 0;
}
