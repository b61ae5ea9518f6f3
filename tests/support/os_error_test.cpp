/*
 * Pins the system error text: the message, then its number.
 */
#include <gtest/gtest.h>

#include "support/os_error.h"

namespace korvane {
namespace {

TEST(OsError, SystemMessageWithCode) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace korvane
