#pragma once
// The one reader of the game-folder setting. Stored forms: "" or "[]" (no folder), a JSON array of strings
// (its string elements), any other text (that one folder).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Database;

inline constexpr const char* roms_folder_key = "roms_folder";

std::vector<std::string> roms_folders(std::string_view stored);
// The folders of the setting as stored; a missing row or a failing read gives none. Fails only when the lock is
// poisoned (lock_prefix, then why).
std::expected<std::vector<std::string>, std::string> stored_roms_folders(Database& db,
                                                                         std::string_view lock_prefix = "Lock DB : ");

}  // namespace korvane
