#pragma once

// Locks that remember a failed update. When a thread throws while it holds the write side, the
// data may be half-changed: the guard notices it is being destroyed during stack unwinding and
// marks the lock poisoned. From then on every lock operation reports Poisoned (the lock is not
// taken); callers turn that into their own texts. Poisoning is never cleared.
//
// Only exclusive guards poison: a reader that throws changed nothing.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "kit/result.hpp"

namespace quorvane::sync {

// The lock's own text, which callers append to theirs ("writer lock poisoned: " + this).
inline constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

struct Poisoned {
    [[nodiscard]] std::string_view text() const { return poisoned_text; }
    friend bool operator==(Poisoned, Poisoned) = default;
};

namespace detail {

// Tells whether the scope that made it is being left by an exception that was not yet in flight
// when it was made (so a guard can poison its lock).
class UnwindWatch {
public:
    UnwindWatch() : exceptions_at_start_(std::uncaught_exceptions()) {}
    [[nodiscard]] bool unwinding() const { return std::uncaught_exceptions() > exceptions_at_start_; }

private:
    int exceptions_at_start_;
};

}  // namespace detail

// A mutex over a value of type T.
template <typename T>
class Mutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              watch_(other.watch_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (owner_ != nullptr && watch_.unwinding()) owner_->poisoned_ = true;
        }
        [[nodiscard]] T& operator*() const { return owner_->value_; }
        [[nodiscard]] T* operator->() const { return &owner_->value_; }

    private:
        friend class Mutex;
        Guard(Mutex* owner, std::unique_lock<std::mutex> lock) : owner_(owner), lock_(std::move(lock)) {}
        Mutex* owner_;
        std::unique_lock<std::mutex> lock_;
        detail::UnwindWatch watch_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits for the lock; Poisoned (lock released again) when an earlier holder failed inside.
    [[nodiscard]] Result<Guard, Poisoned> lock() {
        std::unique_lock lock(mutex_);
        if (poisoned_) return fail(Poisoned{});
        return Guard(this, std::move(lock));
    }
    [[nodiscard]] bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

// A reader-writer lock over a value of type T.
template <typename T>
class SharedMutex {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&&) noexcept = default;
        ReadGuard& operator=(ReadGuard&&) = delete;
        [[nodiscard]] const T& operator*() const { return *value_; }
        [[nodiscard]] const T* operator->() const { return value_; }

    private:
        friend class SharedMutex;
        ReadGuard(const T* value, std::shared_lock<std::shared_mutex> lock)
            : value_(value), lock_(std::move(lock)) {}
        const T* value_;
        std::shared_lock<std::shared_mutex> lock_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              watch_(other.watch_) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        WriteGuard(const WriteGuard&) = delete;
        ~WriteGuard() {
            if (owner_ != nullptr && watch_.unwinding())
                owner_->poisoned_.store(true, std::memory_order_release);
        }
        [[nodiscard]] T& operator*() const { return owner_->value_; }
        [[nodiscard]] T* operator->() const { return &owner_->value_; }

    private:
        friend class SharedMutex;
        WriteGuard(SharedMutex* owner, std::unique_lock<std::shared_mutex> lock)
            : owner_(owner), lock_(std::move(lock)) {}
        SharedMutex* owner_;
        std::unique_lock<std::shared_mutex> lock_;
        detail::UnwindWatch watch_;
    };

    SharedMutex() = default;
    explicit SharedMutex(T value) : value_(std::move(value)) {}
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    [[nodiscard]] Result<ReadGuard, Poisoned> read() const {
        std::shared_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return fail(Poisoned{});
        return ReadGuard(&value_, std::move(lock));
    }
    [[nodiscard]] Result<WriteGuard, Poisoned> write() {
        std::unique_lock lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return fail(Poisoned{});
        return WriteGuard(this, std::move(lock));
    }
    [[nodiscard]] bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    mutable std::shared_mutex mutex_;
    // Atomic: set under the exclusive lock, read under the shared one.
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace quorvane::sync
