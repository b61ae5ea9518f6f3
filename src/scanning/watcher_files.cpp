/*
 * Answers questions about files and mounts from the kernel's own records: stat for change times,
 * /proc for open descriptors and the mount table, plus one small text file in the data folder. Two
 * readings of mount_entries, taken at different moments, go to changed_mount_points, which
 * compares them. The recorded instant goes out through store_recorded_until and comes back through
 * read_recorded_until, both using the same path and nanoseconds since the epoch. Nothing is cached
 * between calls, and a failed read gives an empty or shorter result rather than an error.
 */
#include "scanning/watcher_files.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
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
    // The lines are read as pairs of words. A descriptor closed in the meantime leaves no file to
    // read, so the loop never runs and the answer is false.
    std::ifstream info(process / "fdinfo" / fd);
    std::string key;
    std::string value;
    while (info >> key >> value) {
        if (key != "flags:") continue;
        unsigned flags = 0;
        std::from_chars(value.data(), value.data() + value.size(), flags, 8);
        // The access mode is a small field, not one bit per right, so it is masked and then
        // compared: 0100002 leaves 2, O_RDWR, which counts as writing.
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// A mount point as the table writes it: space, tab, newline and backslash as three octal digits after '\\'.
std::string decoded_mount_point(std::string_view field) {
    std::string point;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* digits = field.data() + i + 1;
            unsigned code = 0;
            // All three digits must be octal, otherwise the backslash is kept as it stands. "\040"
            // gives 32, a space, and the loop then skips the digits.
            if (std::from_chars(digits, digits + 3, code, 8).ptr == digits + 3) {
                point.push_back(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        point.push_back(field[i]);
    }
    return point;
}

// Cuts at the first space only, since the id has none: "36 /mnt/My Games" gives "/mnt/My Games".
// The view borrows from entry, which must outlive it.
std::string_view point_of(std::string_view entry) { return entry.substr(entry.find(' ') + 1); }

}  // namespace

std::set<std::string> mount_entries() {
    std::set<std::string> entries;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The id stays in the entry so that a different mount on the same point still makes a
        // different entry.
        if (fields >> id >> parent >> device >> root >> point) entries.insert(id + " " + decoded_mount_point(point));
    }
    return entries;
}

std::vector<fs::path> changed_mount_points(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::vector<std::string> changed;
    // Needs both inputs sorted, which std::set ensures. With "36 /a" before and "40 /a" after,
    // both entries come out, and the set of points below reduces them to one "/a".
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    std::set<fs::path> points;
    for (const auto& entry : changed) points.insert(fs::path(std::string(point_of(entry))));
    return {points.begin(), points.end()};
}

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
        // Only numeric names are processes; this also passes over "self", which would repeat this
        // process.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Kept apart from the outer error, so a process whose descriptors may not be listed is
        // skipped without ending the walk.
        std::error_code fd_error;
        for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
             fd.increment(fd_error)) {
            struct stat info {};
            // stat follows the descriptor's link to the open file itself, so the match is by
            // identity and not by name.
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
    // A missing, empty or non-numeric file counts as no recorded instant.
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
