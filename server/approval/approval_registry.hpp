#pragma once

// Asking the user whether a new device may connect.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::server {

enum class ApprovalDecision : std::uint8_t { Approved = 0, Denied = 1 };

// A question that waits for the user. Destroying it withdraws the question.
class ApprovalRequest {
public:
    virtual ~ApprovalRequest() = default;
};

class ApprovalRegistry {
public:
    virtual ~ApprovalRegistry() = default;

    // Announces the registering client and waits for the user. `on_decision` runs once, on any
    // thread, with the answer; a question that can no longer be answered counts as Denied.
    // After the request is destroyed `on_decision` may still run once, and must stay harmless.
    [[nodiscard]] virtual std::unique_ptr<ApprovalRequest> request_approval(
        std::string name, std::function<void(ApprovalDecision)> on_decision) = 0;
    // The same for a device that names itself with `requester` (the clientUuid it sent): a
    // question of the same requester that still waits is answered Denied and replaced, so a
    // device that reconnects does not pile up questions.
    [[nodiscard]] virtual std::unique_ptr<ApprovalRequest> request_approval_for(
        std::string name, const std::string& requester, std::function<void(ApprovalDecision)> on_decision) {
        (void)requester;
        return request_approval(std::move(name), std::move(on_decision));
    }
};

}  // namespace quorvane::server

namespace quorvane::server {

// Tells the user that a new device asks to connect; must not wait.
class ClientApprovalNotifier {
public:
    virtual ~ClientApprovalNotifier() = default;
    // `request_id` is a fresh lower-case hyphenated UUID, not the client's.
    virtual void notify(const std::string& request_id, const std::string& client_name) = 0;
};

// At most this many questions wait at once; a further one is Denied at once, so a flood of
// registrations cannot open endless dialogs.
inline constexpr std::size_t max_pending_approvals = 32;

// The questions that wait for the user, answered by the editor's command.
class PendingApprovals final : public ApprovalRegistry, public std::enable_shared_from_this<PendingApprovals> {
public:
    explicit PendingApprovals(std::shared_ptr<ClientApprovalNotifier> notifier);

    [[nodiscard]] std::unique_ptr<ApprovalRequest> request_approval(
        std::string name, std::function<void(ApprovalDecision)> on_decision) override;
    [[nodiscard]] std::unique_ptr<ApprovalRequest> request_approval_for(
        std::string name, const std::string& requester, std::function<void(ApprovalDecision)> on_decision) override;
    // The user's answer; an id that is not pending does nothing.
    void respond(const std::string& request_id, bool approved);
    [[nodiscard]] std::size_t pending_count() const;

private:
    struct Pending {
        std::function<void(ApprovalDecision)> on_decision;
        std::optional<std::string> requester;
    };

    std::unique_ptr<ApprovalRequest> ask(std::string name, std::optional<std::string> requester,
                                         std::function<void(ApprovalDecision)> on_decision);
    void withdraw(const std::string& request_id);

    std::shared_ptr<ClientApprovalNotifier> notifier_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Pending> pending_;
};

}  // namespace quorvane::server
