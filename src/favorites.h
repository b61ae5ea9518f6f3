#pragma once
// The favourite flag of a game and the per-console standalone emulator overrides.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

class Database;

struct EmulatorOverride {
    std::string console_id;
    std::string emulator_path;
    std::string extra_args;
};
void to_json(nlohmann::ordered_json& out, const EmulatorOverride& entry);

// Flips the flag and answers the new one, under one lock.
std::expected<bool, std::string> toggle_favorite_query(Database& db, std::int64_t game_id);
std::expected<std::vector<EmulatorOverride>, std::string> list_emulator_overrides(Database& db);
std::expected<void, std::string> upsert_emulator_override(Database& db, const std::string& console_id,
                                                          const std::string& emulator_path,
                                                          const std::string& extra_args);
std::expected<void, std::string> delete_emulator_override_query(Database& db, const std::string& console_id);
// The launcher's look-up: nullopt for no row or an unreadable one; the error is only the poisoned lock.
std::expected<std::optional<EmulatorOverride>, std::string> get_emulator_override(Database& db,
                                                                                  const std::string& console_id);

}  // namespace korvane
