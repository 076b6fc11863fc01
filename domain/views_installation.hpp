/*
 * Models the progress of an installation as a kind plus a failure that only the failed kind
 * carries. The static factories keep that pairing, so phases are best made through them and not by
 * filling the fields. The free functions then write a phase as JSON, alone or inside the event
 * payload.
 */
#pragma once

// The phases of a plugin installation as the editor sees them (event
// "marketplace:installation-phase").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::domain {

// Written as "network", "checksumMismatch", "rejectedArchive" or "internal".
enum class InstallationFailureCategory : std::uint8_t {
    // The order is part of the contract: json_name uses the number of an enumerator as an index
    // into its name table.
    Network,
    ChecksumMismatch,
    RejectedArchive,
    Internal
};

[[nodiscard]] std::string_view json_name(InstallationFailureCategory category);

// "category", "message"
struct InstallationFailure {
    // With the defaults, a failed phase that lacks its failure is written with
    // {"category":"internal","message":""}.
    InstallationFailureCategory category = InstallationFailureCategory::Internal;
    std::string message;

    friend bool operator==(const InstallationFailure&, const InstallationFailure&) = default;
};

// Tagged by "kind": {"kind":"verifying"}, or {"kind":"failed","failure":{...}}.
struct InstallationPhase {
    // Also indexed by number in json_name, so reordering the kinds means reordering their names.
    enum class Kind : std::uint8_t { Downloading, Verifying, Extracting, Activating, Completed, Failed };

    Kind kind = Kind::Downloading;
    std::optional<InstallationFailure> failure;  // present exactly when kind is Failed

    [[nodiscard]] static InstallationPhase downloading() { return {Kind::Downloading, std::nullopt}; }
    [[nodiscard]] static InstallationPhase verifying() { return {Kind::Verifying, std::nullopt}; }
    [[nodiscard]] static InstallationPhase extracting() { return {Kind::Extracting, std::nullopt}; }
    [[nodiscard]] static InstallationPhase activating() { return {Kind::Activating, std::nullopt}; }
    [[nodiscard]] static InstallationPhase completed() { return {Kind::Completed, std::nullopt}; }
    // The one factory that sets a failure; it takes it by value and moves it in, so a temporary is
    // not copied.
    [[nodiscard]] static InstallationPhase failed(InstallationFailure failure) {
        return {Kind::Failed, std::move(failure)};
    }

    // Two failed phases are equal only if category and message match too.
    friend bool operator==(const InstallationPhase&, const InstallationPhase&) = default;
};

// "downloading", ..., "failed"
[[nodiscard]] std::string_view json_name(InstallationPhase::Kind kind);

void append_json(std::string& out, const InstallationFailure& failure);
void append_json(std::string& out, const InstallationPhase& phase);
[[nodiscard]] std::string to_json(const InstallationPhase& phase);
// The event payload {"packageId":"...","phase":{...}}.
[[nodiscard]] std::string installation_phase_event_json(std::string_view package_id,
                                                        const InstallationPhase& phase);

}  // namespace quorvane::domain
