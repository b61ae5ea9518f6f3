/*
 * Turns instants into time stamp text: each is split into whole seconds and nanoseconds, the C
 * library breaks the seconds into UTC or local fields, and one formatter writes both kinds. The
 * now and file variants only supply the instant.
 */
#include "support/time.h"

#include <ctime>
#include <thread>

#include <fmt/format.h>

namespace korvane {
namespace {

std::string fraction_text(long nanos) {
    if (nanos == 0) return "";
    // The coarsest unit that divides evenly sets the digits: 120'000'000 gives ".120", 1'500 gives
    // ".000001500".
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string format_fields(const std::tm& fields, long nanos, long offset_seconds) {
    const char sign = offset_seconds < 0 ? '-' : '+';
    // Made positive so that the sign is written once: -12600 gives "-03:30".
    const long offset = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                       fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, fraction_text(nanos), sign,
                       offset / 3600, (offset % 3600) / 60);
}

struct split_time {
    std::time_t seconds;
    long nanos;
};

split_time split(system_time instant) {
    auto since_epoch = instant.time_since_epoch();
    // Rounds down, not toward zero, so nanos stays between 0 and 999'999'999 before 1970 too:
    // -0.25 s becomes -1 s and 750'000'000 ns.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    return {static_cast<std::time_t>(seconds.count()), static_cast<long>((since_epoch - seconds).count())};
}

}  // namespace

std::string rfc3339_utc(system_time instant) {
    auto [seconds, nanos] = split(instant);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return format_fields(fields, nanos, 0);
}

std::string rfc3339_local(system_time instant) {
    auto [seconds, nanos] = split(instant);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    // The offset is the one in force at that instant, so summer and winter times can differ.
    return format_fields(fields, nanos, fields.tm_gmtoff);
}

std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string file_time_rfc3339_utc(std::filesystem::file_time_type instant) {
    return rfc3339_utc(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(instant)));
}
std::string now_rfc3339_local() { return rfc3339_local(std::chrono::system_clock::now()); }

void sleep_thread(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace korvane
