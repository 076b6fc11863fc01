#pragma once

// The registry's catalogue document and the two small records read out of a package's free-form
// members. The catalogue reader is strict: one document, exact member names, no repeated member,
// strict types; each record is an object or an array of its members in declaration order. Any
// fault rejects the whole catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/registry_client.hpp"
#include "kit/json/reader.hpp"
#include "kit/result.hpp"

namespace quorvane::plugin {

// Reads a whole response body; the error carries the reader's text and where it stopped.
[[nodiscard]] Result<application::RegistryCatalogue, json::ReadError> read_registry_catalogue(std::string_view body);

// From a package's "manifest"; array order title, description, apiVersion.
struct ManifestFields {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::uint32_t> api_version;

    friend bool operator==(const ManifestFields&, const ManifestFields&) = default;
};

// From a package's "packageMetadata"; array order as declared.
struct PackageMetadataFields {
    std::optional<std::string> author;
    std::optional<std::string> license;
    std::optional<std::string> homepage;
    std::optional<std::string> repository;
    std::optional<std::string> min_app_version;

    friend bool operator==(const PackageMetadataFields&, const PackageMetadataFields&) = default;
};

struct RegistryMetadata {
    ManifestFields manifest;
    PackageMetadataFields metadata;

    friend bool operator==(const RegistryMetadata&, const RegistryMetadata&) = default;
};

// Never fails: a member that is absent or not of its record's shape gives all of its fields
// absent.
[[nodiscard]] RegistryMetadata read_registry_metadata(const application::RegistryPackage& package);

}  // namespace quorvane::plugin
