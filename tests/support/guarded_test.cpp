#include <gtest/gtest.h>

#include <stdexcept>

#include "support/guarded.h"

namespace korvane {
namespace {

TEST(Guarded, PoisonedForGoodWhenAHolderThrows) {
    guarded<int> value(1);
    ASSERT_TRUE(value.lock().has_value());
    try {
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

}  // namespace
}  // namespace korvane
