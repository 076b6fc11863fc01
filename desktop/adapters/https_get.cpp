/*
 * Sets up a caller's easy handle from the request, runs the transfer to its end on the calling
 * thread, and returns either the status with the body or one text naming the failure. While the
 * transfer runs, libcurl calls back into this code: collect gathers the body into a Body on the
 * caller's stack, and keep_going looks at the caller's flag. Either can end the transfer, so the
 * Body's own flags are judged before libcurl's result code.
 */
#include "desktop/adapters/https_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace quorvane::desktop {
namespace {

struct Body {
    std::vector<std::uint8_t> bytes;
    std::uint64_t cap = 0;
    bool over_cap = false;
    bool out_of_memory = false;
};

// Called from inside libcurl: nothing may escape it.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& body = *static_cast<Body*>(target);
    const std::size_t length = size * count;
    // Checked before anything is stored: with a cap of 10 and 8 bytes held, a chunk of 2 fits and
    // a chunk of 3 is refused whole. Returning less than the chunk's length makes libcurl stop the
    // transfer.
    if (body.bytes.size() + length > body.cap) {
        body.over_cap = true;
        return 0;
    }
    try {
        body.bytes.insert(body.bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        body.out_of_memory = true;
        return 0;
    }
    return length;
}

// A non-zero return makes libcurl abort, which https_get then reports like other failed requests.
int keep_going(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

}  // namespace

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpsAnswer, std::string> https_get(void* handle, const HttpsGet& request) {
    Body body{{}, request.cap, false};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = request.accept ? curl_slist_append(nullptr, request.accept->c_str()) : nullptr;
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (headers != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // libcurl takes this time in whole seconds: 2500 ms becomes 2, and 400 ms would become 0,
    // which switches the check off, so it is raised to 1.
    if (request.stall_timeout.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(request.stall_timeout.count() / 1000)));
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // Requests may run on several threads, and libcurl's timeouts must not rely on process-wide
    // signals there.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Refuses early when the announced length is over the cap; collect catches a body whose length
    // was not announced.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.cap));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    if (request.abandoned != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &keep_going);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, request.abandoned);
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A kept handle must not point at this frame's buffers.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    // Both refusals by collect reach libcurl as the same write error, so the flags must be read
    // before the code to tell them apart.
    if (body.out_of_memory) return fail("response body from " + request.url + " does not fit in memory");
    if (body.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("response body from " + request.url + " exceeds " + std::to_string(request.cap) + " bytes");
    }
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return fail("request to " + request.url + " failed: " + detail);
    }
    return HttpsAnswer{status, std::move(body.bytes)};
}

}  // namespace quorvane::desktop
