#pragma once

// Asking the user whether a new device may connect.

#include <cstdint>
#include <functional>
#include <memory>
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
};

}  // namespace quorvane::server
