#pragma once
// What RetroArch's own configuration makes of a launch: RetroArch reads the user's configuration (the one
// retroarch_config_read names), the appended ones (the session's last), then the override files of
// its configuration folder (`rgui_config_directory`, else `config/` beside the user's), each over the one before:
// `<core>/<core>.cfg`, `<core>/<content folder>.cfg`, `<core>/<game>.cfg`, <core> being the core's name in its
// information file. Where it keeps a game's states and battery saves, and whether it loads a state at start,
// follow from them.
#include <filesystem>
#include <optional>
#include <string_view>

#include "retroarch/retroarch_install.h"

namespace korvane {

class Database;

struct RetroArchFiles {
    std::filesystem::path states_folder;  // where RetroArch writes a game's <stem>.state* and reads its entry state
    // Where the player's configuration keeps the game's battery saves (a folder of its own, sorted by core or
    // content, or beside the game); none when it says nothing of them and the session's folder serves.
    std::optional<std::filesystem::path> saves_folder;
    bool loads_states = true;  // false under the achievements' hardcore mode, which refuses any state load
};

// For content started with the core file core_path, states sent to session_states by the session.
RetroArchFiles retroarch_files(const RetroArchInstall& install, const std::filesystem::path& core_path,
                               const std::filesystem::path& content, const std::filesystem::path& session_states);
// The same for a game of the console, with RetroArch found as a launch finds it; session_states with nothing
// else when RetroArch or the console's core is not found.
RetroArchFiles retroarch_files_of(Database& db, std::string_view console_id, const std::filesystem::path& content,
                                  const std::filesystem::path& session_states);

}  // namespace korvane
