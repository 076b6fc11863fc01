#pragma once

// The one fake of the event broadcaster: records every call in order (as a short text) and fails
// every call while `failure` is set.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/event_broadcaster.hpp"

namespace quorvane::testing {

class RecordingBroadcaster final : public application::EventBroadcaster {
public:
    Outcome item_state_changed(const application::ItemStateUpdate& update) override {
        {
            std::lock_guard lock(mutex_);
            updates_.push_back(update);
        }
        return answer("item_state_changed " + std::to_string(update.id.value_or(0)) + " " +
                      std::to_string(update.board_id) + " " + std::to_string(update.row) + " " +
                      std::to_string(update.col));
    }
    Outcome item_deleted(std::int32_t board_id, std::int32_t row, std::int32_t col) override {
        return answer("item_deleted " + std::to_string(board_id) + " " + std::to_string(row) + " " +
                      std::to_string(col));
    }
    Outcome clients_changed() override { return answer("clients_changed"); }
    Outcome profile_changed(std::int32_t profile_id) override {
        return answer("profile_changed " + std::to_string(profile_id));
    }
    Outcome current_state_changed(std::string client_uuid) override {
        return answer("current_state_changed " + client_uuid);
    }
    Outcome client_deleted(std::string client_uuid) override { return answer("client_deleted " + client_uuid); }
    Outcome variable_updated(const application::VariableRecord& variable) override {
        return answer("variable_updated " + variable.uuid);
    }
    Outcome variable_deleted(std::string variable_uuid) override {
        return answer("variable_deleted " + variable_uuid);
    }

    // The calls so far, oldest first.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The updates passed to item_state_changed (read after the calls have settled).
    [[nodiscard]] const std::vector<application::ItemStateUpdate>& updates() const { return updates_; }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        updates_.clear();
    }

    // When set, every call fails with this error.
    std::optional<domain::DomainError> failure;

private:
    Outcome answer(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        if (failure) co_return fail(*failure);
        co_return Result<void, domain::DomainError>();
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<application::ItemStateUpdate> updates_;
};

}  // namespace quorvane::testing
