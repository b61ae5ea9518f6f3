#pragma once
// Import of dropped files: each game file is copied into the first game folder that is there (none: the drop is
// refused), under its console's folder in capitals, with the cue sheets that name it and their other files,
// fingerprinted and recorded. A file that already lies in a game folder is recorded where it is.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/database.h"

namespace korvane {

struct ImportResult {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::vector<std::string> errors;
};
void to_json(nlohmann::ordered_json& out, const ImportResult& result);

// Removes the temporary copies that an import cut short (the program killed mid-copy) left in the console
// folders of these game folders (not in a folder linked there); copies still in progress elsewhere are kept.
void remove_abandoned_import_files(const std::vector<std::string>& game_folders);

std::expected<ImportResult, std::string> import_files(Database& db, const std::vector<std::string>& file_paths);
// Game files found in the game folders (by the watcher), recorded where they lie as an import records them; one
// outside them (a folder no longer of the setting) is refused, never copied. No sweep first: nothing is copied.
std::expected<ImportResult, std::string> import_found_files(Database& db, const std::vector<std::string>& file_paths);

}  // namespace korvane
