#pragma once

// The one fake of the navigator: records every call in order (as a short text) and fails every
// call while `failure` is set.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/navigator.hpp"

namespace quorvane::testing {

class FakeNavigator final : public application::Navigator {
public:
    Outcome open_board(std::int32_t board_id) override { return answer("open_board " + std::to_string(board_id)); }
    Outcome switch_profile(std::int32_t profile_id, std::int32_t board_id) override {
        return answer("switch_profile " + std::to_string(profile_id) + " " + std::to_string(board_id));
    }

    // The calls so far, oldest first.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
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
};

}  // namespace quorvane::testing
