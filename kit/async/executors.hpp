#pragma once

// The two executors code is handed, told apart by type so that one cannot be passed for the
// other: the loop's, whose tasks all run on its one thread (the LAN server's connections and the
// runs their presses start), and the task pool's, where every task spawned gets a strand of its
// own and tasks run in parallel. Each holds an `Executor` (kit/async/task_executor.hpp) and is
// read as one wherever any executor will do; only the owner of the pools (`Runtime`), or a test
// standing in for it, says which is which, by constructing one explicitly.
//
// This header is for the many headers that pass them on, so it holds the executor without
// including Asio: copies, moves and the destructor are the executor's own, one call away.

#include <cstddef>
#include <new>

namespace boost::asio {
class any_io_executor;
}

namespace quorvane::async {

namespace detail {

// Room for one executor in place; its size and alignment are checked where it is built.
class HeldExecutor {
public:
    HeldExecutor(const HeldExecutor& other);
    HeldExecutor(HeldExecutor&& other) noexcept;
    HeldExecutor& operator=(const HeldExecutor& other);
    HeldExecutor& operator=(HeldExecutor&& other) noexcept;
    ~HeldExecutor();

    [[nodiscard]] const boost::asio::any_io_executor& get() const noexcept {
        return *std::launder(reinterpret_cast<const boost::asio::any_io_executor*>(storage_));
    }
    // Read as the executor it holds, for whatever takes any executor (`spawn`, a socket).
    // NOLINTNEXTLINE(google-explicit-constructor)
    operator const boost::asio::any_io_executor&() const noexcept { return get(); }

protected:
    explicit HeldExecutor(const boost::asio::any_io_executor& executor);

private:
    friend class HeldExecutorLayout;
    static constexpr std::size_t size = 56;
    alignas(8) std::byte storage_[size];
};

}  // namespace detail

// The loop's executor: one handler at a time, on the loop's one thread. Tests may hand any
// executor for it (a pool's, when the order between threads is not what they check).
class LoopExecutor : public detail::HeldExecutor {
public:
    explicit LoopExecutor(const boost::asio::any_io_executor& executor) : HeldExecutor(executor) {}
};

// The task pool's executor: a task spawned on it runs on a strand of its own (none on a pool of
// one thread), beside the others.
class PoolExecutor : public detail::HeldExecutor {
public:
    explicit PoolExecutor(const boost::asio::any_io_executor& executor) : HeldExecutor(executor) {}
};

}  // namespace quorvane::async
