#pragma once
// RFC 3339 time stamps: UTC with "+00:00", local time with its offset; fraction digits 0, 3, 6 or 9, the
// fewest that hold the value exactly.
#include <chrono>
#include <string>

namespace korvane {

using system_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string rfc3339_utc(system_time instant);
std::string rfc3339_local(system_time instant);
std::string now_rfc3339_utc();
std::string now_rfc3339_local();

}  // namespace korvane
