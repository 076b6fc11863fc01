/*
 * Builds, copies, moves and destroys an Executor inside raw byte storage, so that the header needs
 * no Asio. Each constructor leaves a live executor there, which assignment, get and the destructor
 * rely on.
 */
#include "kit/async/executors.hpp"

#include <memory>
#include <utility>

#include "kit/async/task_executor.hpp"

namespace quorvane::async::detail {

// Checks the room kept in the header against the executor itself.
class HeldExecutorLayout {
    // Checked inside a befriended class because size is private to HeldExecutor.
    static_assert(sizeof(Executor) == HeldExecutor::size, "resize HeldExecutor's storage to the executor");
    static_assert(alignof(Executor) <= 8, "realign HeldExecutor's storage to the executor");
};

namespace {

Executor& held(std::byte* storage) {
    return *std::launder(reinterpret_cast<Executor*>(storage));
}

}  // namespace

HeldExecutor::HeldExecutor(const Executor& executor) {
    std::construct_at(reinterpret_cast<Executor*>(storage_), executor);
}

HeldExecutor::HeldExecutor(const HeldExecutor& other) {
    std::construct_at(reinterpret_cast<Executor*>(storage_), other.get());
}

HeldExecutor::HeldExecutor(HeldExecutor&& other) noexcept {
    // The source still holds a live, moved-from executor, which its own destructor destroys.
    std::construct_at(reinterpret_cast<Executor*>(storage_), std::move(held(other.storage_)));
}

HeldExecutor& HeldExecutor::operator=(const HeldExecutor& other) {
    // Assigns to the executor already living here; constructing over it would skip its destructor.
    held(storage_) = other.get();
    return *this;
}

HeldExecutor& HeldExecutor::operator=(HeldExecutor&& other) noexcept {
    held(storage_) = std::move(held(other.storage_));
    return *this;
}

HeldExecutor::~HeldExecutor() {
    std::destroy_at(&held(storage_));
}

}  // namespace quorvane::async::detail
