#pragma once

// Runs one service operation under the service's own lock and gives its outcome once the lock is
// let go, so the answer is built and sent with the lock already free.

#include <boost/asio/awaitable.hpp>
#include <type_traits>
#include <utility>

namespace quorvane::desktop::commands {

// `operation(service)` returns the outcome directly.
template <typename Held, typename Operation>
auto under_lock(Held& held, Operation operation)
    -> boost::asio::awaitable<std::invoke_result_t<Operation&, decltype((held.service))>> {
    auto guard = co_await held.lock.lock();
    co_return operation(held.service);
}

// `operation(service)` returns an awaitable outcome, awaited with the lock held.
template <typename Held, typename Operation>
auto under_lock_async(Held& held, Operation operation)
    -> std::invoke_result_t<Operation&, decltype((held.service))> {
    auto guard = co_await held.lock.lock();
    co_return co_await operation(held.service);
}

}  // namespace quorvane::desktop::commands
