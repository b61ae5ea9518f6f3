#pragma once
// The per-console standalone emulator overrides: which program starts a console's games instead of RetroArch.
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

std::expected<std::vector<EmulatorOverride>, std::string> list_emulator_overrides(Database& db);
std::expected<void, std::string> upsert_emulator_override(Database& db, const std::string& console_id,
                                                          const std::string& emulator_path,
                                                          const std::string& extra_args);
std::expected<void, std::string> delete_emulator_override_query(Database& db, const std::string& console_id);
// The launcher's look-up: nullopt for no row or an unreadable one; the error is only the poisoned lock.
std::expected<std::optional<EmulatorOverride>, std::string> get_emulator_override(Database& db,
                                                                                  const std::string& console_id);

}  // namespace korvane
