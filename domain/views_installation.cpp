/*
 * Turns installation phases and failures into JSON for the editor. Enum values become names
 * through two tables indexed by the enumerator's number, and the object writers build on those
 * names, from the failure up to the event payload.
 */
#include "domain/views_installation.hpp"

#include "kit/json/object_writer.hpp"

namespace quorvane::domain {

namespace {

// By declaration order.
constexpr std::string_view category_names[] = {"network", "checksumMismatch", "rejectedArchive", "internal"};
// Kind::Extracting has the number 2 and so reads entry 2, "extracting". A new enumerator needs its
// name at the same position, or later kinds get wrong names.
constexpr std::string_view phase_names[] = {"downloading", "verifying", "extracting",
                                            "activating",  "completed", "failed"};

}  // namespace

std::string_view json_name(InstallationFailureCategory category) {
    return category_names[static_cast<std::size_t>(category)];
}

std::string_view json_name(InstallationPhase::Kind kind) {
    return phase_names[static_cast<std::size_t>(kind)];
}

void append_json(std::string& out, const InstallationFailure& failure) {
    json::ObjectWriter writer(out);
    writer.text("category", json_name(failure.category));
    writer.text("message", failure.message);
}

void append_json(std::string& out, const InstallationPhase& phase) {
    json::ObjectWriter writer(out);
    writer.text("kind", json_name(phase.kind));
    if (phase.kind == InstallationPhase::Kind::Failed) {
        // A failed phase built without its failure still writes a well-formed object.
        append_json(writer.key("failure"), phase.failure.value_or(InstallationFailure{}));
    }
}

std::string to_json(const InstallationPhase& phase) {
    std::string out;
    append_json(out, phase);
    return out;
}

std::string installation_phase_event_json(std::string_view package_id, const InstallationPhase& phase) {
    std::string out;
    {
        // The inner block ends the writer's lifetime, and with it the object, before the string is
        // returned.
        json::ObjectWriter writer(out);
        writer.text("packageId", package_id);
        append_json(writer.key("phase"), phase);
    }
    return out;
}

}  // namespace quorvane::domain
