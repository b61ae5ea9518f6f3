/*
 * Turns the stored text of the game-folder setting into a list of folders, given the text itself
 * or reading it under the database lock.
 */
#include "scanning/roms_folder.h"

#include <nlohmann/json.hpp>

#include "library/database.h"
#include "library/settings.h"

namespace korvane {

std::vector<std::string> roms_folders(std::string_view stored) {
    if (stored.empty()) return {};
    // With exceptions off, malformed text parses to a discarded value, which is no array, so a
    // plain path is returned whole.
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array()) return {std::string(stored)};
    std::vector<std::string> folders;
    for (const auto& element : parsed) {
        if (element.is_string()) folders.push_back(element.get<std::string>());
    }
    return folders;
}

std::expected<std::vector<std::string>, std::string> stored_roms_folders(Database& db, std::string_view lock_prefix) {
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    return roms_folders(read_setting(**conn, roms_folder_key).value_or(""));
}

}  // namespace korvane
