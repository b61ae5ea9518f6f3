#pragma once
// What the game-folder watcher reports, recorded in the library whatever screen is shown: the files and folders
// it saw renamed or moved inside the watched folders (both names) keep their rows, whatever their fingerprints;
// then the game files reported are recorded where they lie, as an import records them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace korvane {

struct ReportedMove {
    std::filesystem::path from;
    std::filesystem::path to;
    bool folder = false;
};

struct WatcherReport {
    std::vector<ReportedMove> moves;
    std::vector<std::string> paths;
};

// The log target of the watcher and of what it records.
const std::shared_ptr<spdlog::logger>& watcher_log();

// What became of a report: recorded, refused for now by another writer holding the library's lock (to be tried
// again), or not recorded, with the reason.
struct ReportOutcome {
    enum class Kind { Recorded, Locked, Failed };
    Kind kind = Kind::Recorded;
    std::string error;
};

// Through a connection of its own to the library file; what fails is logged. Trying a report again records only
// what the first try did not.
ReportOutcome record_watcher_report(const WatcherReport& report);

// Of these game files, those the library does not record at their path (every one when it cannot be read).
std::vector<std::string> unrecorded_paths(const std::vector<std::string>& paths);

}  // namespace korvane
