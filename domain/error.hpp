#pragma once

// The one error of the application layer, with its fixed texts. Lower-layer failures enter as
// Infrastructure, which keeps the failure's own text and structure as its source.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::domain {

// A lower-layer failure (database, pool, JSON, files, archives) kept as an Infrastructure source.
struct Failure {
    std::string text;   // the failure's own text
    std::string debug;  // its structured rendering; the text when empty
};

class DomainError {
public:
    struct ItemNotFound { std::int32_t id; };
    struct BoardNotFound { std::int32_t id; };
    struct ClientNotFound { std::int32_t id; };
    struct ProfileNotFound { std::int32_t id; };
    struct StateNotFound { std::int32_t id; };
    struct EventNotFound { std::int32_t id; };
    struct EventGroupNotFound { std::int32_t id; };
    struct QueueNotFound { std::int32_t id; };
    struct QueueNameRequired {};
    struct QueueNameReserved { std::string name; };
    struct QueueNameConflict { std::string name; };
    struct QueueInUse { std::int32_t id; std::uint64_t event_count; };
    struct InvalidQueueAssignment { std::string reason; };
    struct VariableNotFound { std::string name; };
    struct PluginNotFound { std::string name; };
    struct DevelopmentLinkNotFound { std::string name; };
    struct InvalidDevelopmentLink { std::string reason; };
    struct InstallationAlreadyInProgress { std::string package; };
    struct CannotRemoveBuiltInPackage { std::string package; };
    struct VariableNameRequired {};
    struct VariableNameConflict { std::string name; };
    struct InvalidVariableName { std::string reason; };
    struct InvalidVariableValue { std::string reason; };
    struct InvalidItemState { std::string reason; };
    struct NoFallbackProfile {};
    struct NoFallbackBoard {};
    struct CurrentStateUnavailable {};
    struct UnsupportedArchiveFormat {};
    struct UnsupportedAssetPath { std::string path; };
    struct Infrastructure { std::shared_ptr<const Failure> source; };

    using Kind = std::variant<ItemNotFound, BoardNotFound, ClientNotFound, ProfileNotFound, StateNotFound,
                              EventNotFound, EventGroupNotFound, QueueNotFound, QueueNameRequired,
                              QueueNameReserved, QueueNameConflict, QueueInUse, InvalidQueueAssignment,
                              VariableNotFound, PluginNotFound, DevelopmentLinkNotFound, InvalidDevelopmentLink,
                              InstallationAlreadyInProgress, CannotRemoveBuiltInPackage, VariableNameRequired,
                              VariableNameConflict, InvalidVariableName, InvalidVariableValue, InvalidItemState,
                              NoFallbackProfile, NoFallbackBoard, CurrentStateUnavailable,
                              UnsupportedArchiveFormat, UnsupportedAssetPath, Infrastructure>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    DomainError(K&& kind) : kind_(std::forward<K>(kind)) {}

    // Wraps a lower-layer failure: "Infrastructure error: " + text.
    [[nodiscard]] static DomainError infrastructure(std::string text, std::string debug = {});
    // Wraps another domain error as the failure: its text follows "Infrastructure error: ".
    [[nodiscard]] static DomainError infrastructure(const DomainError& inner);

    [[nodiscard]] const Kind& kind() const { return kind_; }
    template <typename K>
    [[nodiscard]] bool is() const { return std::holds_alternative<K>(kind_); }
    template <typename K>
    [[nodiscard]] const K* as() const { return std::get_if<K>(&kind_); }

    // The fixed text shown to users.
    [[nodiscard]] std::string text() const;
    // The kind's name followed by its payload, for logs.
    [[nodiscard]] std::string debug() const;
    // The kind's name alone ("ItemNotFound").
    [[nodiscard]] std::string_view kind_name() const;
    // The underlying failure of Infrastructure; nullptr for every other kind.
    [[nodiscard]] const Failure* source() const;

    friend bool operator==(const DomainError& left, const DomainError& right) {
        return left.text() == right.text() && left.kind_.index() == right.kind_.index();
    }

private:
    Kind kind_;
};

// The small error of the plugin package archive check.
class ArchiveError {
public:
    struct ChecksumMismatch { std::string expected; std::string actual; };
    struct Rejected { std::string reason; };
    using Kind = std::variant<ChecksumMismatch, Rejected>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    ArchiveError(K&& kind) : kind_(std::forward<K>(kind)) {}

    [[nodiscard]] const Kind& kind() const { return kind_; }
    template <typename K>
    [[nodiscard]] bool is() const { return std::holds_alternative<K>(kind_); }
    [[nodiscard]] std::string text() const;

private:
    Kind kind_;
};

}  // namespace quorvane::domain
