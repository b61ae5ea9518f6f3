#pragma once
// What the game-folder watcher knows of files beyond its notifications: when one last changed, which are still
// open for writing, and the instant up to which every change in the watched folders was recorded (kept in the
// data folder across starts, so that a start reports what changed while nothing watched).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/file_queries.h"

namespace korvane {

using WallClock = std::chrono::system_clock;

// The file's last change of content or name (its inode change time, which a copy keeping the dates still sets).
WallClock::time_point change_time(const struct stat& info);
std::optional<WallClock::time_point> change_time(const std::filesystem::path& path);

// Of these files, those some process holds open for writing (that the user may see: the user's own processes,
// every one for root).
std::set<FileIdentity> open_for_writing(const std::vector<FileIdentity>& files);

// The entries of this process's mount table ("<mount id> <mount point>", the point decoded).
std::set<std::string> mount_entries();
// The mount points at which a mount appeared or went between two readings of the table.
std::vector<std::filesystem::path> changed_mount_points(const std::set<std::string>& before,
                                                        const std::set<std::string>& after);

// The file in the data folder that keeps the instant below.
std::optional<std::filesystem::path> recorded_until_path();
// Every change before this instant is recorded in the library; none before the first watch of this data folder.
std::optional<WallClock::time_point> read_recorded_until();
// Logged when it cannot be stored: the next start then reports again what is already recorded, which changes nothing.
void store_recorded_until(WallClock::time_point when);

}  // namespace korvane
