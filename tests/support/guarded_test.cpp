/*
 * Holds guarded<int> to its rules for locks, exceptions and waiting threads. lock() gives either a
 * handle to the value or an error text, so the tests look at has_value() before they use the
 * handle. A handle destroyed by an escaping exception poisons the value, while one that outlives a
 * handled exception does not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <optional>
#include <thread>
#include <vector>

#include "support/guarded.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

TEST(Guarded, PoisonedForGoodWhenAHolderThrows) {
    guarded<int> value(1);
    ASSERT_TRUE(value.lock().has_value());
    try {
        // Local to the try block, so unwinding destroys it while the exception is still in flight,
        // before the catch is entered.
        auto held = value.lock();
        **held = 2;
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {}
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), poisoned_lock_text);
    EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, CaughtExceptionInsideTheScopeDoesNotPoison) {
    guarded<int> value(1);
    {
        auto held = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {}
    }
    EXPECT_TRUE(value.lock().has_value());
}

// A holder learns that others wait for the lock until each of them has it, so it can let them in first.
TEST(Guarded, CountsTheThreadsWaitingUntilTheyHoldTheLock) {
    guarded<int> value(0);
    // Kept in an optional so that reset() can release the lock at a chosen point.
    std::optional held{std::move(*value.lock())};
    std::atomic<int> holders = 0;
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            auto mine = value.lock();
            ++holders;
        });
    }
    ASSERT_TRUE(test::wait_until([&] { return value.waiting() == 2; }));
    held.reset();
    // Joins the threads, so both counts below are final.
    waiters.clear();
    EXPECT_EQ(holders, 2);
    EXPECT_EQ(value.waiting(), 0);
}

}  // namespace
}  // namespace korvane
