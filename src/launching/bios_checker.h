#pragma once
// BIOS files some consoles need in RetroArch's system folder, and whether each scanned console is ready to
// play (core present, BIOS present where needed).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "retroarch/retroarch_install.h"

namespace korvane {

struct BiosStatus {
    bool required = false;
    bool present = true;
    std::optional<std::string> path;
    std::optional<std::string> bios_name;
    std::string console_id;
};
void to_json(nlohmann::ordered_json& out, const BiosStatus& status);

struct CompatibilityEntry {
    std::string console_id;
    std::string status;  // "ok", "warning", "error"
    std::string detail;
};
void to_json(nlohmann::ordered_json& out, const CompatibilityEntry& entry);

// Whether console_id needs a BIOS file and whether it lies in bios_folder (a regular file, or a link to one).
// Never fails.
BiosStatus check_console_bios(std::string_view console_id, const std::filesystem::path& bios_folder);
// The BIOS check in the system folder of the RetroArch beside the executable (the setting is not read).
BiosStatus check_bios(const HostLocations& host, const std::string& console_id);
// Readiness of the eight scanned consoles, in their fixed order.
std::vector<CompatibilityEntry> check_all_compatibility(const HostLocations& host);

}  // namespace korvane
