/*
 * Fetches the plugin catalogue and package archives from the registry. Both public operations
 * build a path and go through fetch, which runs the blocking transfer on the pool while the
 * coroutine waits. The options, the verdict on the base address and the idle curl handles live in
 * Shared, which running work co-owns, so a transfer can outlast the adapter or the coroutine that
 * began it. Failures of address, transfer, status or parsing come back as Infrastructure errors.
 */
#include "desktop/adapters/registry_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/adapters/https_get.hpp"
#include "kit/async/task_pool.hpp"
#include "plugin/marketplace/registry_catalogue.hpp"

namespace quorvane::desktop {
namespace {

using domain::DomainError;
using Bytes = std::vector<std::uint8_t>;

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Gives nothing unless the text has both a scheme and a host. With no flags set, libcurl refuses a
// bare host name instead of guessing its scheme.
std::optional<UrlParts> parse_url(std::string_view url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    const std::string text(url);
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        // Copied into strings here, because libcurl's own buffers are freed just below.
        parts = UrlParts{scheme, host};
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(handle);
    return parts;
}

// An exact match on three spellings; the IPv6 one has brackets because libcurl returns such a host
// with them.
bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// Set once the awaiting coroutine is gone, so a request nobody waits for stops early.
struct AbandonOnExit {
    // Shared with the work on the pool, which may still read it after the coroutine's frame is
    // gone.
    std::shared_ptr<std::atomic<bool>> flag;
    ~AbandonOnExit() { flag->store(true); }
};

}  // namespace

// The options, the fault and the http flag are set in the constructor, before any request, and
// only read afterwards, so they need no lock; the mutex guards the idle list alone.
struct RegistryClientAdapter::Shared {
    RegistryClientOptions options;
    std::optional<std::string> base_fault;
    bool allow_plain_http = false;

    std::mutex mutex;
    // Easy handles keep their connections, so a finished handle is parked for the next request.
    std::vector<CURL*> idle;

    ~Shared() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
    }

    CURL* take_handle() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                // The handle parked last is taken first. The reset clears the previous request's
                // options, including pointers to its buffers, but keeps the open connections.
                CURL* handle = idle.back();
                idle.pop_back();
                curl_easy_reset(handle);
                return handle;
            }
        }
        // Initialised at the first request, not at start: OpenSSL's set-up alone maps megabytes.
        initialise_curl_once();
        return curl_easy_init();
    }

    // A new handle is made only when none is idle, so the list grows no longer than the largest
    // number of requests that ran at once.
    void park_handle(CURL* handle) {
        std::lock_guard lock(mutex);
        idle.push_back(handle);
    }

    Result<Bytes, std::string> perform(const std::string& url, std::uint64_t cap, std::atomic<bool>& abandoned) {
        CURL* handle = take_handle();
        if (handle == nullptr) return fail(std::string("cannot create an HTTP request"));
        auto answer = https_get(handle, HttpsGet{.url = url,
                                                 .accept = std::nullopt,
                                                 .cap = cap,
                                                 .allow_plain_http = allow_plain_http,
                                                 .max_redirects = options.max_redirects,
                                                 .timeout = options.timeout,
                                                 .ca_file = options.ca_file,
                                                 .abandoned = &abandoned});
        // Parked before the answer is judged, so failed requests give their handle back too.
        park_handle(handle);

        if (!answer) return fail(std::move(answer.error()));
        const long status = answer->status;
        // https_get counts any status as an answer, so error statuses are turned into failures
        // here: 404 fails, while 204 passes with its body.
        if (status >= 400 && status <= 599) {
            return fail("HTTP status " + std::to_string(status) + " for " + url);
        }
        return std::move(answer->body);
    }
};

// Works byte by byte, so text outside ASCII is encoded as its UTF-8 bytes. "a/b" becomes "a%2Fb":
// the slash is 0x2F, whose high half gives "2" and low half "F".
std::string encode_path_segment(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char character : text) {
        // Unsigned, since a negative char would index outside the digits after the shift.
        const auto byte = static_cast<unsigned char>(character);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

std::optional<std::string> registry_base_url_fault(std::string_view base_url) {
    const auto parts = parse_url(base_url);
    if (!parts || parts->host.empty()) return "registry address does not parse: " + std::string(base_url);
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && is_loopback_host(parts->host)) return std::nullopt;
    return "registry address must use https: " + std::string(base_url);
}

RegistryClientAdapter::RegistryClientAdapter(async::BlockingPool& blocking_pool, RegistryClientOptions options)
    : blocking_pool_(blocking_pool), shared_(std::make_shared<Shared>()) {
    // The address is judged once, here, and a fault is kept for fetch to report, so construction
    // itself does not fail. The options are moved last because both lines before read the address
    // from them, and the second parse can be dereferenced only because no fault was found.
    shared_->base_fault = registry_base_url_fault(options.base_url);
    if (!shared_->base_fault) shared_->allow_plain_http = parse_url(options.base_url)->scheme == "http";
    shared_->options = std::move(options);
}

RegistryClientAdapter::~RegistryClientAdapter() = default;

boost::asio::awaitable<Result<Bytes, DomainError>> RegistryClientAdapter::fetch(std::string path, std::uint64_t cap) {
    std::shared_ptr<Shared> shared = shared_;
    if (shared->base_fault) co_return fail(DomainError::infrastructure(*shared->base_fault));
    std::string url = shared->options.base_url + path;
    // Lives in the coroutine's frame: if that is destroyed during the wait, the flag is set and
    // libcurl's next progress call ends the transfer. After a normal finish, setting it has no
    // effect.
    AbandonOnExit abandon{std::make_shared<std::atomic<bool>>(false)};
    // Captures its own url and shared owners, nothing of this frame, which may be gone before the
    // work ends.
    auto work = [shared, url = std::move(url), cap, flag = abandon.flag] { return shared->perform(url, cap, *flag); };
    auto outcome = co_await blocking_pool_.run_catching(std::move(work));
    // Two layers of result: the outer one fails when the work could not be run to its return, the
    // inner one carries perform's own failure.
    if (!outcome) co_return fail(DomainError::infrastructure("registry request failed: " + outcome.error()));
    if (!*outcome) co_return fail(DomainError::infrastructure(outcome->error()));
    co_return std::move(**outcome);
}

boost::asio::awaitable<Result<application::RegistryCatalogue, DomainError>> RegistryClientAdapter::list_plugins() {
    auto body = co_await fetch("/v1/plugins", shared_->options.max_catalogue_bytes);
    if (!body) co_return fail(std::move(body.error()));
    // A view into the body, which must stay alive until the catalogue has been read.
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto catalogue = plugin::read_registry_catalogue(text);
    if (!catalogue) {
        co_return fail(DomainError::infrastructure("registry catalogue is not valid: " + catalogue.error().text()));
    }
    co_return std::move(*catalogue);
}

boost::asio::awaitable<Result<Bytes, DomainError>> RegistryClientAdapter::download_package(std::string package_id,
                                                                                          std::string version) {
    // Each part is encoded by itself, so a slash inside one cannot start a new segment: "a/b" and
    // "1.0+x" give "/v1/download/a%2Fb/1.0%2Bx".
    std::string path = "/v1/download/" + encode_path_segment(package_id) + "/" + encode_path_segment(version);
    co_return co_await fetch(std::move(path), shared_->options.max_archive_bytes);
}

}  // namespace quorvane::desktop
