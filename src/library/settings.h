#pragma once
// The settings store: key/value text pairs and their defaults.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sqlite.h"

namespace korvane {

class Database;

struct Setting {
    std::string key;
    std::string value;
};
void to_json(nlohmann::ordered_json& out, const Setting& setting);

std::expected<std::vector<Setting>, std::string> query_settings(Database& db);
std::expected<void, std::string> set_setting(Database& db, const std::string& key, const std::string& value);
// The key of the setting that starts the program with the user's session ("true" or "false").
inline constexpr const char* startup_setting_key = "startup_with_windows";
// What the page's update_setting does: set_setting, except that for startup_setting_key the session's autostart
// entry follows the value first ("true" writes it, anything else removes it). When either step fails, the
// stored value and the entry stay as they were and the error says why.
std::expected<void, std::string> update_setting(Database& db, const std::string& key, const std::string& value);
// On an already locked connection: inserts the defaults that are missing.
std::expected<void, std::string> insert_default_settings(sqlite::Connection& conn);
// One setting's value on a locked connection; nullopt for a missing row or any failure.
std::optional<std::string> read_setting(sqlite::Connection& conn, const std::string& key);

}  // namespace korvane
