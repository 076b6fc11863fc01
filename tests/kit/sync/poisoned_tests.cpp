/*
 * Drives a value-owning mutex and its reader/writer counterpart through real exceptions to pin
 * down when a lock turns unusable. The tests open scopes so that guards end either normally or by
 * stack unwinding, then look at the flag and at what the next lock call returns. All of it runs on
 * one thread, so a guard must be gone before the next lock is taken.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "kit/sync/poisoned.hpp"

namespace quorvane::sync {
namespace {

TEST(PoisonedMutex, ThrowInsideTheGuardPoisonsItForGood) {
    Mutex<int> mutex(1);
    {
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
        **guard = 2;
    }
    EXPECT_FALSE(mutex.is_poisoned());
    try {
        auto guard = mutex.lock();
        **guard = 3;
        // Unwinding destroys the guard before the handler is entered, so the flag can be read
        // right after it.
        throw std::runtime_error("half-way through the update");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.is_poisoned());
    // The second attempt shows that a refused lock does not clear the poison.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = mutex.lock();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().text(), "poisoned lock: another task failed inside");
    }
}

TEST(PoisonedMutex, ExceptionAlreadyInFlightWhenLockingDoesNotPoison) {
    Mutex<int> mutex(0);
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        // Locking and unlocking normally inside a handler is no failure of the update.
        auto guard = mutex.lock();
        **guard = 5;
    }
    EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonedSharedMutex, WriterThatThrowsPoisonsReadsAndWrites) {
    SharedMutex<std::map<std::string, int>> store;
    {
        auto writer = store.write();
        ASSERT_TRUE(writer.has_value());
        (**writer)["a"] = 1;
    }
    {
        auto reader = store.read();
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ((**reader).at("a"), 1);
    }
    // A reader that throws changed nothing.
    try {
        auto reader = store.read();
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(store.is_poisoned());

    try {
        auto writer = store.write();
        (**writer)["b"] = 2;
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(store.is_poisoned());
    // Readers are refused as well, or they could see the "b" of the unfinished write.
    EXPECT_FALSE(store.read().has_value());
    EXPECT_FALSE(store.write().has_value());
    EXPECT_EQ(store.read().error(), Poisoned{});
}

}  // namespace
}  // namespace quorvane::sync
