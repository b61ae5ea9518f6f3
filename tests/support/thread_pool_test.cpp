#include <gtest/gtest.h>

#include <vector>

#include "support/thread_pool.h"

namespace korvane {
namespace {

TEST(ThreadPool, SerialQueueKeepsOrderAndDrainsOnDestruction) {
    std::vector<int> order;
    {
        ThreadPool serial(1);
        for (int i = 0; i < 50; ++i) serial.post([&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace korvane
