#pragma once
// The update check: one GET of the published manifest, its version compared with ours.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.h"
#include "support/strict_reader.h"

namespace korvane {

inline constexpr const char* current_version = "0.1.0";
inline constexpr const char* update_url_variable = "KORVANE_UPDATE_URL";
inline constexpr const char* default_update_url = "https://updates.korvane.app/updates/latest.json";
inline constexpr const char* update_platform_key = "linux-x86_64";
inline constexpr std::chrono::seconds update_timeout{10};

struct LatestRelease {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<nlohmann::json> platforms;
};
json::StrictReader::Result read_value(json::StrictReader& reader, LatestRelease& release);

struct UpdateInfo {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> download_url;
};
void to_json(nlohmann::ordered_json& out, const UpdateInfo& info);

// KORVANE_UPDATE_URL when set to valid UTF-8 (even empty), else the built-in address.
std::string update_manifest_url();
// The dot-separated pieces that read as unsigned 32-bit decimals ("+" allowed), in order.
std::vector<std::uint32_t> parse_version_parts(std::string_view version);
// Semantic-version order after dropping leading lower-case "v"s: major, minor and patch (missing ones 0, further
// ones ignored), then a pre-release ("-beta.2") below its release; build metadata ("+abc") is ignored.
bool is_newer_version(std::string_view current, std::string_view latest);
// Whether latest is offered to an install of current: newer, and a pre-release only to a pre-release install.
bool is_offered_update(std::string_view current, std::string_view latest);
// Never fails: every problem is logged as a warning and answered as no update.
UpdateInfo check_for_update(std::chrono::milliseconds timeout = update_timeout);

}  // namespace korvane
