/*
 * Keeps the waiting questions in a map behind one mutex, each under a fresh id. A question leaves
 * the map when it is answered, when a newer one from the same requester replaces it, or when its
 * request object is destroyed. Whoever erases an entry to answer it takes the callback out under
 * the lock and runs it afterwards, so no callback runs twice.
 */
#include "server/approval/approval_registry.hpp"

#include <algorithm>

#include "kit/uuid.hpp"

namespace quorvane::server {
namespace {

class Question final : public ApprovalRequest {
public:
    Question(std::weak_ptr<PendingApprovals> owner, std::string id, std::function<void(const std::string&)> withdraw)
        : owner_(std::move(owner)), id_(std::move(id)), withdraw_(std::move(withdraw)) {}
    ~Question() override {
        // withdraw_ captures a plain pointer to the registry, so it is skipped once the registry
        // is gone.
        if (owner_.lock()) withdraw_(id_);
    }

private:
    std::weak_ptr<PendingApprovals> owner_;
    std::string id_;
    std::function<void(const std::string&)> withdraw_;
};

// Handed back for a question denied on the spot: nothing was stored, so its destructor withdraws
// nothing.
class Refused final : public ApprovalRequest {};

}  // namespace

PendingApprovals::PendingApprovals(std::shared_ptr<ClientApprovalNotifier> notifier)
    : notifier_(std::move(notifier)) {}

std::unique_ptr<ApprovalRequest> PendingApprovals::request_approval(std::string name,
                                                                    std::function<void(ApprovalDecision)> on_decision) {
    return ask(std::move(name), std::nullopt, std::move(on_decision));
}

std::unique_ptr<ApprovalRequest> PendingApprovals::request_approval_for(std::string name, const std::string& requester,
                                                                        std::function<void(ApprovalDecision)> on_decision) {
    return ask(std::move(name), requester, std::move(on_decision));
}

std::unique_ptr<ApprovalRequest> PendingApprovals::ask(std::string name, std::optional<std::string> requester,
                                                       std::function<void(ApprovalDecision)> on_decision) {
    std::string id = new_uuid_v4();
    bool full = false;
    std::function<void(ApprovalDecision)> superseded;
    {
        std::lock_guard lock(mutex_);
        // Questions without a requester skip the search and never replace each other.
        if (requester) {
            const auto earlier = std::find_if(pending_.begin(), pending_.end(),
                                              [&](const auto& entry) { return entry.second.requester == requester; });
            if (earlier != pending_.end()) {
                superseded = std::move(earlier->second.on_decision);
                pending_.erase(earlier);
            }
        }
        // Counted after the erase above: with 32 waiting, a device that asks again frees its own
        // place and is still accepted.
        full = pending_.size() >= max_pending_approvals;
        // When full, on_decision is not moved from, so the denial below can still call it.
        if (!full) pending_.insert_or_assign(id, Pending{std::move(on_decision), std::move(requester)});
    }
    // Answered outside the lock: the callbacks may reach back into this registry.
    if (superseded) superseded(ApprovalDecision::Denied);
    if (full) {
        on_decision(ApprovalDecision::Denied);
        return std::make_unique<Refused>();
    }
    auto question = std::make_unique<Question>(weak_from_this(), id,
                                               [this](const std::string& request_id) { withdraw(request_id); });
    // The entry is already stored, so an answer that comes before notify returns finds it.
    notifier_->notify(id, name);
    return question;
}

void PendingApprovals::respond(const std::string& request_id, bool approved) {
    std::function<void(ApprovalDecision)> answer;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(request_id);
        // An id already answered, replaced or withdrawn ends here.
        if (found == pending_.end()) return;
        answer = std::move(found->second.on_decision);
        pending_.erase(found);
    }
    answer(approved ? ApprovalDecision::Approved : ApprovalDecision::Denied);
}

// Drops the callback without running it; one that respond() has already taken out may still run.
void PendingApprovals::withdraw(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    pending_.erase(request_id);
}

std::size_t PendingApprovals::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace quorvane::server
