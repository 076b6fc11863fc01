/*
 * Renders the two error types as text: a sentence for users, a structured form for logs, and the
 * bare name of the kind. Each rendering follows the alternative held in the variant, so the order
 * and the set of alternatives in Kind tie the header to this code. Lower-layer failures sit behind
 * a shared pointer to a constant Failure, so copies of such an error share it. The sentence from
 * text() also feeds operator==, so payload it leaves out, such as the queue id of QueueInUse,
 * plays no part in equality.
 */
#include "domain/error.hpp"

#include <array>

#include "kit/debug_text.hpp"
#include "kit/overloaded.hpp"

namespace quorvane::domain {
namespace {

// Looked up by variant index, so entry i must name alternative i of Kind; index 11, for example,
// is QueueInUse in both. Reordering one list without the other still compiles and gives wrong
// names.
constexpr std::array<std::string_view, 30> kind_names = {
    "ItemNotFound", "BoardNotFound", "ClientNotFound", "ProfileNotFound", "StateNotFound",
    "EventNotFound", "EventGroupNotFound", "QueueNotFound", "QueueNameRequired", "QueueNameReserved",
    "QueueNameConflict", "QueueInUse", "InvalidQueueAssignment", "VariableNotFound", "PluginNotFound",
    "DevelopmentLinkNotFound", "InvalidDevelopmentLink", "InstallationAlreadyInProgress",
    "CannotRemoveBuiltInPackage", "VariableNameRequired", "VariableNameConflict", "InvalidVariableName",
    "InvalidVariableValue", "InvalidItemState", "NoFallbackProfile", "NoFallbackBoard",
    "CurrentStateUnavailable", "UnsupportedArchiveFormat", "UnsupportedAssetPath", "Infrastructure",
};
// Compares the declared array size, not the strings given: raising 30 to 31 without adding a
// string leaves an empty last name and still passes.
static_assert(kind_names.size() == std::variant_size_v<DomainError::Kind>);


}  // namespace

// An empty debug is stored as it is; debug() then falls back to the quoted text.
DomainError DomainError::infrastructure(std::string text, std::string debug) {
    return DomainError(Infrastructure{std::make_shared<const Failure>(Failure{std::move(text), std::move(debug)})});
}

// Flattens the inner error to its two strings, so its kind can no longer be queried. ItemNotFound
// with id 7 becomes "Infrastructure error: Item not found: 7" and, for logs,
// "Infrastructure(ItemNotFound(7))".
DomainError DomainError::infrastructure(const DomainError& inner) {
    return infrastructure(inner.text(), inner.debug());
}

// The view points at a string literal, so it outlives the error.
std::string_view DomainError::kind_name() const { return kind_names[kind_.index()]; }

// The pointer is borrowed: it is valid while some copy of this error still holds the failure. An
// Infrastructure built with a null source also gives nullptr.
const Failure* DomainError::source() const {
    if (const auto* infrastructure = as<Infrastructure>()) return infrastructure->source.get();
    return nullptr;
}

// std::visit needs one return type from all handlers, which is why the fixed sentences are wrapped
// in std::string. There is no catch-all handler, so a new kind does not compile until it gets a
// sentence.
std::string DomainError::text() const {
    return std::visit(
        Overloaded{
            [](const ItemNotFound& k) { return "Item not found: " + std::to_string(k.id); },
            [](const BoardNotFound& k) { return "Board not found: " + std::to_string(k.id); },
            [](const ClientNotFound& k) { return "Client not found: " + std::to_string(k.id); },
            [](const ProfileNotFound& k) { return "Profile not found: " + std::to_string(k.id); },
            [](const StateNotFound& k) { return "State not found: " + std::to_string(k.id); },
            [](const EventNotFound& k) { return "Event not found: " + std::to_string(k.id); },
            [](const EventGroupNotFound& k) { return "Event group not found: " + std::to_string(k.id); },
            [](const QueueNotFound& k) { return "Queue not found: " + std::to_string(k.id); },
            [](const QueueNameRequired&) { return std::string("Queue name is required"); },
            [](const QueueNameReserved& k) { return "Queue name is reserved: " + k.name; },
            [](const QueueNameConflict& k) { return "Queue name already exists: " + k.name; },
            [](const QueueInUse& k) { return "Queue is in use by " + std::to_string(k.event_count) + " event(s)"; },
            [](const InvalidQueueAssignment& k) { return "Invalid queue assignment: " + k.reason; },
            [](const VariableNotFound& k) { return "Variable not found: " + k.name; },
            [](const PluginNotFound& k) { return "Plugin not found: " + k.name; },
            [](const DevelopmentLinkNotFound& k) { return "Development Link not found: " + k.name; },
            [](const InvalidDevelopmentLink& k) { return "Invalid Development Link: " + k.reason; },
            [](const InstallationAlreadyInProgress& k) {
                return "An Installation is already in progress for package: " + k.package;
            },
            [](const CannotRemoveBuiltInPackage& k) {
                return "Package is built-in and cannot be removed: " + k.package;
            },
            [](const VariableNameRequired&) { return std::string("Variable name is required"); },
            [](const VariableNameConflict& k) { return "Variable name already exists: " + k.name; },
            [](const InvalidVariableName& k) { return "Invalid variable name: " + k.reason; },
            [](const InvalidVariableValue& k) { return "Invalid variable value: " + k.reason; },
            [](const InvalidItemState& k) { return "Invalid item state: " + k.reason; },
            [](const NoFallbackProfile&) { return std::string("No fallback profile available"); },
            [](const NoFallbackBoard&) { return std::string("No fallback board available"); },
            [](const CurrentStateUnavailable&) {
                return std::string("Current state unavailable: profile or board not set");
            },
            [](const UnsupportedArchiveFormat&) { return std::string("Unsupported archive format"); },
            [](const UnsupportedAssetPath& k) { return "Unsupported asset path: " + k.path; },
            [](const Infrastructure& k) {
                // A null source leaves just the prefix.
                return "Infrastructure error: " + (k.source ? k.source->text : std::string());
            },
        },
        kind_);
}

// Two kinds have their own handlers; the generic one picks a format from the payload's field name.
std::string DomainError::debug() const {
    const std::string name(kind_name());
    return std::visit(
        Overloaded{
            [&](const QueueInUse& k) {
                // The generic handler would stop at id and drop the count. Id 4 with 2 events
                // gives "QueueInUse(4, 2)".
                return name + "(" + std::to_string(k.id) + ", " + std::to_string(k.event_count) + ")";
            },
            [&](const Infrastructure& k) {
                if (!k.source) return name + "()";
                // A given debug string is already structured and goes in verbatim; plain text is
                // quoted.
                return name + "(" + (k.source->debug.empty() ? debug_quoted(k.source->text) : k.source->debug) + ")";
            },
            [&](const auto& k) -> std::string {
                using K = std::decay_t<decltype(k)>;
                // The first field name that matches decides the format, at compile time. A kind
                // with two of these fields would show just the first and needs its own handler, as
                // QueueInUse has.
                if constexpr (requires { k.reason; }) {
                    return name + " { reason: " + debug_quoted(k.reason) + " }";
                } else if constexpr (requires { k.id; }) {
                    return name + "(" + std::to_string(k.id) + ")";
                } else if constexpr (requires { k.name; }) {
                    return name + "(" + debug_quoted(k.name) + ")";
                } else if constexpr (requires { k.package; }) {
                    return name + "(" + debug_quoted(k.package) + ")";
                } else if constexpr (requires { k.path; }) {
                    return name + "(" + debug_quoted(k.path) + ")";
                } else {
                    // A kind whose payload uses some other field name stops the build here instead
                    // of losing its payload in logs.
                    static_assert(std::is_empty_v<K>);
                    return name;
                }
            },
        },
        kind_);
}

std::string ArchiveError::text() const {
    return std::visit(Overloaded{
                          [](const ChecksumMismatch& k) {
                              return "checksum mismatch: expected " + k.expected + ", got " + k.actual;
                          },
                          [](const Rejected& k) { return "rejected archive: " + k.reason; },
                      },
                      kind_);
}

}  // namespace quorvane::domain
