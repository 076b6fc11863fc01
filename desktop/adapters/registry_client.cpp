#include "desktop/adapters/registry_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/async/task_pool.hpp"
#include "plugin/marketplace/registry_catalogue.hpp"

namespace quorvane::desktop {
namespace {

using domain::DomainError;
using Bytes = std::vector<std::uint8_t>;

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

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
        parts = UrlParts{scheme, host};
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(handle);
    return parts;
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

struct Body {
    Bytes bytes;
    std::uint64_t cap = 0;
    bool over_cap = false;
};

// Counts what arrives, whatever the headers announced.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<Body*>(target);
    const std::size_t length = size * count;
    if (body.bytes.size() + length > body.cap) {
        body.over_cap = true;
        return 0;
    }
    body.bytes.insert(body.bytes.end(), data, data + length);
    return length;
}

int keep_going(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

// Set once the awaiting coroutine is gone, so a request nobody waits for stops early.
struct AbandonOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~AbandonOnExit() { flag->store(true); }
};

}  // namespace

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
                CURL* handle = idle.back();
                idle.pop_back();
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }

    void park_handle(CURL* handle) {
        std::lock_guard lock(mutex);
        idle.push_back(handle);
    }

    Result<Bytes, std::string> perform(const std::string& url, std::uint64_t cap, std::atomic<bool>& abandoned) {
        CURL* handle = take_handle();
        if (handle == nullptr) return fail(std::string("cannot create an HTTP request"));
        Body body{{}, cap, false};
        char error_text[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allow_plain_http ? "http,https" : "https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file->c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &keep_going);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &abandoned);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // The handle must not point at this frame's buffers once parked.
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        park_handle(handle);

        if (body.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
            return fail("response body from " + url + " exceeds " + std::to_string(cap) + " bytes");
        }
        if (code != CURLE_OK) {
            const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return fail("request to " + url + " failed: " + detail);
        }
        if (status >= 400 && status <= 599) {
            return fail("HTTP status " + std::to_string(status) + " for " + url);
        }
        return std::move(body.bytes);
    }
};

std::string encode_path_segment(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char character : text) {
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
    initialise_curl_once();
    const auto parts = parse_url(base_url);
    if (!parts || parts->host.empty()) return "registry address does not parse: " + std::string(base_url);
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && is_loopback_host(parts->host)) return std::nullopt;
    return "registry address must use https: " + std::string(base_url);
}

RegistryClientAdapter::RegistryClientAdapter(async::BlockingPool& blocking_pool, RegistryClientOptions options)
    : blocking_pool_(blocking_pool), shared_(std::make_shared<Shared>()) {
    initialise_curl_once();
    shared_->base_fault = registry_base_url_fault(options.base_url);
    if (!shared_->base_fault) shared_->allow_plain_http = parse_url(options.base_url)->scheme == "http";
    shared_->options = std::move(options);
}

RegistryClientAdapter::~RegistryClientAdapter() = default;

boost::asio::awaitable<Result<Bytes, DomainError>> RegistryClientAdapter::fetch(std::string path, std::uint64_t cap) {
    std::shared_ptr<Shared> shared = shared_;
    if (shared->base_fault) co_return fail(DomainError::infrastructure(*shared->base_fault));
    std::string url = shared->options.base_url + path;
    AbandonOnExit abandon{std::make_shared<std::atomic<bool>>(false)};
    // A named task, not a temporary inside the co_await: GCC destroys such temporaries twice.
    auto work = [shared, url = std::move(url), cap, flag = abandon.flag] { return shared->perform(url, cap, *flag); };
    auto outcome = co_await blocking_pool_.run_catching(std::move(work));
    if (!outcome) co_return fail(DomainError::infrastructure("registry request failed: " + outcome.error()));
    if (!*outcome) co_return fail(DomainError::infrastructure(outcome->error()));
    co_return std::move(**outcome);
}

boost::asio::awaitable<Result<application::RegistryCatalogue, DomainError>> RegistryClientAdapter::list_plugins() {
    auto body = co_await fetch("/v1/plugins", shared_->options.max_catalogue_bytes);
    if (!body) co_return fail(std::move(body.error()));
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto catalogue = plugin::read_registry_catalogue(text);
    if (!catalogue) {
        co_return fail(DomainError::infrastructure("registry catalogue is not valid: " + catalogue.error().text()));
    }
    co_return std::move(*catalogue);
}

boost::asio::awaitable<Result<Bytes, DomainError>> RegistryClientAdapter::download_package(std::string package_id,
                                                                                          std::string version) {
    std::string path = "/v1/download/" + encode_path_segment(package_id) + "/" + encode_path_segment(version);
    co_return co_await fetch(std::move(path), shared_->options.max_archive_bytes);
}

}  // namespace quorvane::desktop
