/*
 * Fetches a release document from the first configured endpoint, decides whether it is newer than
 * the running version, and downloads the package it names. The document that check_for_update
 * returns is the input of download_update; both check the address with check_secure before calling
 * get, which they share with different size caps and time limits. Errors travel as text in the
 * Result, while an empty optional is a success meaning there is nothing to install. Package bytes
 * reach the caller only after verify_minisign accepts them.
 */
#include "desktop/config/update_check.hpp"

#include <curl/curl.h>

#include <mutex>

#include "desktop/adapters/https_get.hpp"
#include "desktop/config/minisign.hpp"
#include "domain/version.hpp"
#include "kit/json/decode.hpp"
#include "kit/json/reader.hpp"

namespace quorvane::desktop {
namespace {

constexpr std::string_view deserialize_prefix = "failed to deserialize update response: ";

bool is_loopback_http(std::string_view url) {
    // Each prefix ends in ":" or "/", so a longer host name that merely begins with localhost does
    // not match. A bare host with neither port nor path is refused as well.
    for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                                    "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

Result<void, std::string> check_secure(std::string_view url, const UpdateFetchOptions& options) {
    // The comparison is case-sensitive: a scheme written in capitals is refused.
    if (url.starts_with("https://")) return {};
    if (options.allow_loopback_http && is_loopback_http(url)) return {};
    return fail(std::string("The configured updater endpoint must use a secure protocol like `https`."));
}

// The feed is small and bounded in time as a whole; a package is bounded by its stalls instead.
enum class Limit { Whole, Stalls };

Result<HttpsAnswer, std::string> get(const std::string& url, const char* accept, std::uint64_t cap,
                                     const UpdateFetchOptions& options, Limit limit) {
    initialise_curl_once();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return fail(std::string("cannot create an HTTP request"));
    // options.timeout bounds the connection in both modes, and then either the whole transfer or a
    // stall, with the other field zero. By default the feed gets 30 s as timeout and 0 as
    // stall_timeout; a package gets the reverse. The abandoned flag is passed as a raw pointer,
    // null when unset, and options keeps it alive during the call.
    auto answer = https_get(handle, HttpsGet{.url = url,
                                             .accept = std::string(accept),
                                             .cap = cap,
                                             .allow_plain_http = options.allow_loopback_http,
                                             .timeout = limit == Limit::Whole ? options.timeout
                                                                              : std::chrono::milliseconds(0),
                                             .connect_timeout = options.timeout,
                                             .stall_timeout = limit == Limit::Stalls ? options.timeout
                                                                                     : std::chrono::milliseconds(0),
                                             .ca_file = options.ca_file,
                                             .abandoned = options.abandoned.get()});
    curl_easy_cleanup(handle);
    return answer;
}

Result<std::optional<std::string>, std::string> optional_text(const json::Object& object,
                                                              std::string_view key) {
    const json::Value* value = object.find(key);
    // An absent key is a success with no value; a key that is present still has to pass the string
    // reader, whose error is returned.
    if (value == nullptr) return std::optional<std::string>{};
    return json::read_optional_string(*value);
}

Result<std::string, std::string> required_text(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr) return fail(json::missing_field(key));
    return json::read_string(*value);
}

// Fields are read in a fixed order and the first problem ends the reading, so a document with
// several faults reports just one. The object pointers refer into parsed and hold only until this
// function returns; the strings are moved into the result.
Result<ReleaseDocument, std::string> read_document(std::string_view text, std::string_view target) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error().text());
    const json::Object* object = parsed->if_object();
    if (object == nullptr) return fail(json::invalid_type(*parsed, "struct RemoteRelease"));

    ReleaseDocument release;
    auto version = required_text(*object, "version");
    if (!version) return fail(std::move(version.error()));
    // Checked here so that is_update later compares a version already known to be well formed.
    if (!domain::is_valid_version(*version)) return fail("invalid version `" + *version + "`");
    release.version = std::move(*version);
    auto notes = optional_text(*object, "notes");
    if (!notes) return fail(std::move(notes.error()));
    release.notes = std::move(*notes);
    auto pub_date = optional_text(*object, "pub_date");
    if (!pub_date) return fail(std::move(pub_date.error()));
    release.pub_date = std::move(*pub_date);

    // Without "platforms" the top-level object itself describes the package. Once that key exists,
    // a top-level url or signature is no longer consulted, even when the target is not listed.
    const json::Object* package = object;
    if (const json::Value* platforms = object->find("platforms")) {
        const json::Object* table = platforms->if_object();
        if (table == nullptr) return fail(json::invalid_type(*platforms, "a map"));
        const json::Value* entry = nullptr;
        // The order is the preference: for windows-x86_64 the "-msi" key is tried first, then
        // "-nsis", then the plain name. The first key found wins; if its value is not an object
        // the reading fails instead of trying the next.
        for (std::string_view kind : {"-msi", "-nsis", ""}) {
            entry = table->find(std::string(target) + std::string(kind));
            if (entry != nullptr) break;
        }
        if (entry == nullptr) {
            return fail("the platform `" + std::string(target) +
                        "` was not found on the response `platforms` object");
        }
        package = entry->if_object();
        if (package == nullptr) return fail(json::invalid_type(*entry, "struct ReleaseManifestPlatform"));
    }
    auto url = required_text(*package, "url");
    if (!url) return fail(std::move(url.error()));
    auto signature = required_text(*package, "signature");
    if (!signature) return fail(std::move(signature.error()));
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace

Result<ReleaseDocument, std::string> read_release_document(std::string_view text, std::string_view target) {
    auto release = read_document(text, target);
    if (!release) return fail(std::string(deserialize_prefix) + release.error());
    return release;
}

bool is_update(const ReleaseDocument& release, std::string_view current_version) {
    // Only a strictly greater release counts, so the running version is not offered again and an
    // older feed causes no downgrade.
    return domain::compare_versions(release.version, current_version) == std::strong_ordering::greater;
}

Result<std::optional<ReleaseDocument>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                     std::string_view current_version,
                                                                     const UpdateFetchOptions& options) {
    // Must come before front(), which is undefined on an empty vector.
    if (settings.endpoints.empty()) return fail(std::string("no updater endpoint is configured"));
    const std::string& endpoint = settings.endpoints.front();
    if (auto secure = check_secure(endpoint, options); !secure) return fail(std::move(secure.error()));
    auto answer = get(endpoint, "Accept: application/json", options.max_feed_bytes, options, Limit::Whole);
    if (!answer) return fail(std::move(answer.error()));
    // Tested before the range below, because 204 lies within 200 to 299 and its empty body would
    // then fail as JSON.
    if (answer->status == 204) return std::optional<ReleaseDocument>{};
    if (answer->status < 200 || answer->status > 299) {
        return fail(std::string("update endpoint did not respond with a successful status code"));
    }
    const std::string document(answer->body.begin(), answer->body.end());
    auto release = read_release_document(document, update_target);
    if (!release) return fail(std::move(release.error()));
    if (!is_update(*release, current_version)) return std::optional<ReleaseDocument>{};
    return std::optional<ReleaseDocument>{std::move(*release)};
}

Result<std::vector<std::uint8_t>, std::string> download_update(const ReleaseDocument& release,
                                                               const UpdaterSettings& settings,
                                                               const UpdateFetchOptions& options) {
    // The package address comes from the feed, so the check made on the endpoint says nothing
    // about it.
    if (auto secure = check_secure(release.url, options); !secure) return fail(std::move(secure.error()));
    auto answer =
        get(release.url, "Accept: application/octet-stream", options.max_package_bytes, options, Limit::Stalls);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return fail("Download request failed with status: " + std::to_string(answer->status));
    }
    // Moved, not copied, since the default cap allows a package of 512 MiB.
    std::vector<std::uint8_t> package = std::move(answer->body);
    // A package that does not verify is dropped, never handed to an installer.
    if (auto verified = verify_minisign(settings.public_key, release.signature, package); !verified) {
        return fail("the update's signature did not verify: " + verified.error());
    }
    return package;
}

// Fails whatever it is given, so a caller must expect an error here even after a successful
// download.
Result<void, std::string> install_update(const std::vector<std::uint8_t>&, const UpdaterSettings&) {
    return fail(std::string("updates are installed by the Windows installer; this platform has none"));
}

}  // namespace quorvane::desktop
