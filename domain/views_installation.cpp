#include "domain/views_installation.hpp"

#include "kit/json/writer.hpp"

namespace quorvane::domain {

std::string_view json_name(InstallationFailureCategory category) {
    switch (category) {
        case InstallationFailureCategory::Network:
            return "network";
        case InstallationFailureCategory::ChecksumMismatch:
            return "checksumMismatch";
        case InstallationFailureCategory::RejectedArchive:
            return "rejectedArchive";
        case InstallationFailureCategory::Internal:
            return "internal";
    }
    return "internal";
}

std::string_view json_name(InstallationPhase::Kind kind) {
    switch (kind) {
        case InstallationPhase::Kind::Downloading:
            return "downloading";
        case InstallationPhase::Kind::Verifying:
            return "verifying";
        case InstallationPhase::Kind::Extracting:
            return "extracting";
        case InstallationPhase::Kind::Activating:
            return "activating";
        case InstallationPhase::Kind::Completed:
            return "completed";
        case InstallationPhase::Kind::Failed:
            return "failed";
    }
    return "failed";
}

void append_json(std::string& out, const InstallationFailure& failure) {
    out += "{\"category\":";
    json::append_string(out, json_name(failure.category));
    out += ",\"message\":";
    json::append_string(out, failure.message);
    out += '}';
}

void append_json(std::string& out, const InstallationPhase& phase) {
    out += "{\"kind\":";
    json::append_string(out, json_name(phase.kind));
    if (phase.kind == InstallationPhase::Kind::Failed) {
        out += ",\"failure\":";
        // A failed phase built without its failure still writes a well-formed object.
        append_json(out, phase.failure.value_or(InstallationFailure{}));
    }
    out += '}';
}

std::string to_json(const InstallationPhase& phase) {
    std::string out;
    append_json(out, phase);
    return out;
}

std::string installation_phase_event_json(std::string_view package_id, const InstallationPhase& phase) {
    std::string out = "{\"packageId\":";
    json::append_string(out, package_id);
    out += ",\"phase\":";
    append_json(out, phase);
    out += '}';
    return out;
}

}  // namespace quorvane::domain
