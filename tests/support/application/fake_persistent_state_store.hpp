#pragma once

// The one fake of the persistent state store: keeps the record in memory, counts the writes and
// fails every write while `failure` is set; `on_set` lets a test act in the middle of a write.

#include <functional>
#include <mutex>
#include <optional>

#include "application/ports/persistent_state_store.hpp"

namespace quorvane::testing {

class FakePersistentStateStore final : public application::PersistentStateStore {
public:
    [[nodiscard]] domain::PersistentState get() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }

    Result<void, domain::DomainError> set(const domain::PersistentState& state) override {
        if (on_set) on_set();
        std::lock_guard lock(mutex_);
        if (failure) return fail(*failure);
        state_ = state;
        ++writes_;
        return {};
    }

    // Puts a record in place as an earlier run would have left it; not counted as a write.
    void preset(const domain::PersistentState& state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    [[nodiscard]] int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // When set, every write fails with this error and stores nothing.
    std::optional<domain::DomainError> failure;
    // Called at the start of every write, before it stores anything (set it while no write runs).
    std::function<void()> on_set;

private:
    mutable std::mutex mutex_;
    domain::PersistentState state_;
    int writes_ = 0;
};

}  // namespace quorvane::testing
