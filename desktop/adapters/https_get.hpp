#pragma once

// One capped GET over libcurl, shared by the registry client and the update check: TLS verified,
// redirects to https only, and the body counted as it arrives, whatever the headers announced.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::desktop {

struct HttpsGet {
    std::string url;
    // A whole header line, such as "Accept: application/json".
    std::optional<std::string> accept;
    std::uint64_t cap = 0;
    // Plain http as well; only for loopback addresses the caller has checked.
    bool allow_plain_http = false;
    long max_redirects = 5;
    // The whole request; zero for none.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // Reaching the server, and (when not zero) how long the body may stall: less than a byte a
    // second over that time ends the request.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(0);
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(0);
    // Trusted roots in place of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
    // Set by the caller to stop a request nobody waits for any more.
    const std::atomic<bool>* abandoned = nullptr;
};

struct HttpsAnswer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

void initialise_curl_once();

// Runs the request on `handle` (a CURL easy handle, reset by the caller, who may keep it for its
// connections). Fails with "response body from <url> exceeds <cap> bytes" or
// "request to <url> failed: <cause>"; any HTTP status is an answer.
[[nodiscard]] Result<HttpsAnswer, std::string> https_get(void* handle, const HttpsGet& request);

}  // namespace quorvane::desktop
