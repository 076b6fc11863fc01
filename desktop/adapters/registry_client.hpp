#pragma once

// The marketplace registry over HTTPS (libcurl): the catalogue at "/v1/plugins" and package
// archives at "/v1/download/<id>/<version>". TLS is always verified, redirects go to https only,
// and every body is capped as it arrives. Plain http is accepted only for a loopback base address,
// which tests use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/registry_client.hpp"
#include "desktop/config/app_config.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::desktop {

struct RegistryClientOptions {
    // Scheme and host (and port) without a trailing slash; request paths are appended as they are.
    std::string base_url = std::string(default_registry_url);
    // Trusted roots in place of the system's; for tests with their own certificate.
    std::optional<std::filesystem::path> ca_file;
    std::uint64_t max_catalogue_bytes = 16ull << 20;
    std::uint64_t max_archive_bytes = 256ull << 20;
    long max_redirects = 5;
    // From the start of a request until its whole body has arrived.
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
};

// Requests run on the blocking pool; finished connections are kept for the next request. No state
// besides the configuration and the idle connections, no logging, no retries.
class RegistryClientAdapter final : public application::RegistryClient {
public:
    RegistryClientAdapter(async::BlockingPool& blocking_pool, RegistryClientOptions options);
    ~RegistryClientAdapter() override;
    RegistryClientAdapter(const RegistryClientAdapter&) = delete;
    RegistryClientAdapter& operator=(const RegistryClientAdapter&) = delete;

    [[nodiscard]] boost::asio::awaitable<Result<application::RegistryCatalogue, domain::DomainError>> list_plugins()
        override;
    [[nodiscard]] boost::asio::awaitable<Result<std::vector<std::uint8_t>, domain::DomainError>> download_package(
        std::string package_id, std::string version) override;

    struct Shared;

private:
    boost::asio::awaitable<Result<std::vector<std::uint8_t>, domain::DomainError>> fetch(std::string path,
                                                                                        std::uint64_t cap);

    async::BlockingPool& blocking_pool_;
    std::shared_ptr<Shared> shared_;
};

// Letters, digits and "-._~" stay; every other UTF-8 byte becomes %XX (upper-case hex).
[[nodiscard]] std::string encode_path_segment(std::string_view text);

// Why the base address cannot be used: it does not parse, has no host, or is not https (plain http
// only to 127.0.0.1, localhost or [::1]).
[[nodiscard]] std::optional<std::string> registry_base_url_fault(std::string_view base_url);

}  // namespace quorvane::desktop
