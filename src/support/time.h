#pragma once
// RFC 3339 time stamps: UTC with "+00:00", local time with its offset; fraction digits 0, 3, 6 or 9, the
// fewest that hold the value exactly. And how a job waits.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace korvane {

using system_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string rfc3339_utc(system_time instant);
std::string rfc3339_local(system_time instant);
std::string now_rfc3339_utc();
// A file's modification time as UTC text.
std::string file_time_rfc3339_utc(std::filesystem::file_time_type instant);
std::string now_rfc3339_local();

// A job's pauses: the thread sleeps, unless a test hands in its own.
using SleepFor = std::function<void(std::chrono::milliseconds)>;
void sleep_thread(std::chrono::milliseconds pause);

}  // namespace korvane
