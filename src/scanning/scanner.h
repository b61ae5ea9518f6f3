#pragma once
// Folder scan: the walk of a folder tree, the scan itself with its progress events, and the scan commands
// over ScanState.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "consoles/console_recognition.h"
#include "library/database.h"
#include "scanning/scan_state.h"
#include "shell/events.h"

namespace korvane {

struct ScanProgress {
    std::string current_file;
    std::uint32_t total_files = 0;
    std::uint32_t processed = 0;
    std::string current_game_name;
    std::uint32_t newly_added = 0;
};
void to_json(nlohmann::ordered_json& out, const ScanProgress& progress);

struct ScanResult {
    std::uint32_t total_found = 0;
    std::uint32_t newly_added = 0;
    std::uint32_t already_known = 0;
    std::vector<std::string> unrecognized;
};
void to_json(nlohmann::ordered_json& out, const ScanResult& result);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Every file below folder, depth first in listing order; links are followed, each folder walked once.
std::vector<std::filesystem::path> walk_rom_dir(const std::filesystem::path& folder);

// The least time between two progress events of a scan, the one it sends as it ends aside.
inline constexpr std::chrono::milliseconds scan_progress_interval{50};

// Scans folder into db, sending "scan_progress" for its first recognised file, then for the file taken up once
// scan_progress_interval has passed since the last, and as it ends, complete or not, with the counters it reached
// (all its files looked at once complete); then "scan_complete" when it is.
std::expected<ScanResult, std::string> scan_roms(const shell::AppHandle& app, Database& db, const CancelFlag& cancel,
                                                 const std::string& folder);
// Opens a connection of its own to the library file and scans through it.
std::expected<ScanResult, std::string> scan_folder_blocking_task(const std::filesystem::path& database_file,
                                                                 const CancelFlag& cancel, const std::string& folder,
                                                                 const shell::AppHandle& app);

std::expected<ScanResult, std::string> scan_folder(const shell::AppHandle& app, ScanState& state,
                                                   const std::string& path);
std::expected<void, std::string> cancel_scan(ScanState& state);
bool get_scan_status(const ScanState& state);

}  // namespace korvane
