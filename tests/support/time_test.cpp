#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "support/time.h"

namespace korvane {
namespace {

using namespace std::chrono;

TEST(Time, Rfc3339UtcFractionDigits) {
    const auto base = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    struct Case {
        nanoseconds fraction;
        const char* expected;
    } cases[] = {
        {0ns, "2024-01-02T03:04:05+00:00"},
        {120ms, "2024-01-02T03:04:05.120+00:00"},
        {1us, "2024-01-02T03:04:05.000001+00:00"},
        {7ns, "2024-01-02T03:04:05.000000007+00:00"},
        {123456789ns, "2024-01-02T03:04:05.123456789+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(system_time(base + c.fraction)), c.expected);
    }
}

TEST(Time, LocalTimeCarriesItsOffset) {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const auto winter = sys_days(2024y / 1 / 2) + 3h;
    const auto summer = sys_days(2024y / 7 / 2) + 3h;
    EXPECT_EQ(rfc3339_local(system_time(winter)), "2024-01-02T04:00:00+01:00");
    EXPECT_EQ(rfc3339_local(system_time(summer)), "2024-07-02T05:00:00+02:00");
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace korvane
