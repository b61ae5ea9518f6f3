#pragma once
// Folder scan: console recognition from file names, game names, the walk of a folder tree, the scan itself
// with its progress events, and the scan commands over ScanState.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.h"
#include "scan_state.h"
#include "shell/events.h"

namespace korvane {

struct ConsoleMatch {
    enum class Kind { Recognised, NoExtension, CueSheet, Unrecognised };
    Kind kind;
    std::string value;  // the console id when recognised, the lower-cased extension when unrecognised
};

ConsoleMatch console_for_file(const std::filesystem::path& path);
// "ps1" when a same-stem .cue sheet lies beside the file, else "md".
std::string console_for_bin_file(const std::filesystem::path& path);
// "ps2" when a folder above the file has "ps2" in its name, else "ps1".
std::string console_for_iso_file(const std::filesystem::path& path);
// The stem without its (...) and [...] groups, trimmed.
std::string clean_game_name(const std::filesystem::path& path);
// Full Unicode lower-casing of UTF-8 text.
std::string lowercase_text(std::string_view text);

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

// Scans folder into db, sending "scan_progress" per recognised file and "scan_complete" at the end.
std::expected<ScanResult, std::string> scan_roms(const shell::AppHandle& app, Database& db, const CancelFlag& cancel,
                                                 const std::string& folder);
// Opens a connection of its own to the library file and scans through it.
std::expected<ScanResult, std::string> scan_folder_blocking_task(const std::filesystem::path& database_file,
                                                                 const CancelFlag& cancel, const std::string& folder,
                                                                 const shell::AppHandle& app);

// The commands.
std::expected<ScanResult, std::string> scan_folder(const shell::AppHandle& app, ScanState& state,
                                                   const std::string& path);
std::expected<void, std::string> cancel_scan(ScanState& state);
bool get_scan_status(const ScanState& state);

}  // namespace korvane
