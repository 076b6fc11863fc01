#pragma once

// The marketplace registry: its catalogue records and the client that fetches them and the
// package archives. The registry client adapter implements the port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

struct RegistryArtifact {
    std::string object_key;
    // The expected SHA-256 digest of the archive, hexadecimal.
    std::string checksum;
    std::int64_t size = 0;
    std::string source_commit;
    std::string published_at;

    friend bool operator==(const RegistryArtifact&, const RegistryArtifact&) = default;
};

struct RegistryVersion {
    std::string version;
    // Free text; only "yanked" means something.
    std::string status;
    std::optional<std::string> reason;
    std::optional<json::Value> manifest;
    std::optional<json::Value> package_metadata;
    std::optional<RegistryArtifact> artifact;

    friend bool operator==(const RegistryVersion&, const RegistryVersion&) = default;
};

struct RegistryPackage {
    // The package id.
    std::string name;
    std::optional<std::string> recommended_version;
    std::int64_t download_count = 0;
    std::optional<json::Value> manifest;
    std::optional<json::Value> package_metadata;
    std::vector<RegistryVersion> versions;

    friend bool operator==(const RegistryPackage&, const RegistryPackage&) = default;
};

struct RegistryCatalogue {
    std::vector<RegistryPackage> packages;

    friend bool operator==(const RegistryCatalogue&, const RegistryCatalogue&) = default;
};

class RegistryClient {
public:
    virtual ~RegistryClient() = default;

    [[nodiscard]] virtual boost::asio::awaitable<Result<RegistryCatalogue, domain::DomainError>> list_plugins() = 0;
    [[nodiscard]] virtual boost::asio::awaitable<Result<std::vector<std::uint8_t>, domain::DomainError>>
    download_package(std::string package_id, std::string version) = 0;
};

}  // namespace quorvane::application
