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

// Through a connection of its own to the library file; what fails is logged.
void record_watcher_report(const WatcherReport& report);

}  // namespace korvane
