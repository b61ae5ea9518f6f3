#include "scanning/watcher_files.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/data_dir.h"
#include "scanning/watcher_reports.h"
#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* recorded_until_file = "watcher_recorded_until";

// The access mode of descriptor fd of a process, from the "flags:" line of its fdinfo (octal).
bool opened_for_writing(const fs::path& process, const std::string& fd) {
    std::ifstream info(process / "fdinfo" / fd);
    std::string key;
    std::string value;
    while (info >> key >> value) {
        if (key != "flags:") continue;
        unsigned flags = 0;
        std::from_chars(value.data(), value.data() + value.size(), flags, 8);
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

}  // namespace

std::optional<fs::path> recorded_until_path() {
    auto folder = platform::data_dir_path();
    if (!folder) return std::nullopt;
    return *folder / recorded_until_file;
}

WallClock::time_point change_time(const struct stat& info) {
    const auto since_epoch = std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec);
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(since_epoch));
}

std::optional<WallClock::time_point> change_time(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return change_time(info);
}

std::set<FileIdentity> open_for_writing(const std::vector<FileIdentity>& files) {
    std::set<FileIdentity> wanted(files.begin(), files.end()), open;
    if (wanted.empty()) return open;
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code fd_error;
        for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
             fd.increment(fd_error)) {
            struct stat info {};
            if (::stat(fd->path().c_str(), &info) != 0) continue;
            const auto id = FileIdentity::of(info);
            if (wanted.contains(id) && opened_for_writing(process->path(), fd->path().filename().string())) {
                open.insert(id);
            }
        }
    }
    return open;
}

std::optional<WallClock::time_point> read_recorded_until() {
    const auto path = recorded_until_path();
    if (!path) return std::nullopt;
    std::ifstream file(*path);
    long long nanoseconds = 0;
    if (!(file >> nanoseconds)) return std::nullopt;
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

void store_recorded_until(WallClock::time_point when) {
    const auto path = recorded_until_path();
    if (!path) return;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (auto stored = replace_file_atomically(*path, std::to_string(nanoseconds)); !stored) {
        watcher_log()->warn("Instant des ROMs enregistrés non gardé ({}) : {}", path_to_text_lossy(*path),
                            os_error_text(stored.error()));
    }
}

}  // namespace korvane
