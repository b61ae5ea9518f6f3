#pragma once
// Emulator command lines: the libretro core of each console, RetroArch's play command line and a standalone
// emulator's command line.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retroarch/retroarch_install.h"

namespace korvane {

// The file RetroArch is started on, which also names RetroArch's files of the game (states, the auto-load
// state): the game file made absolute, and for a ps1 .bin the cue sheet beside it when there is one: the one of
// its own stem, else one that names it (a track of a multi-track disc).
std::filesystem::path retroarch_content_path(const std::filesystem::path& file_path, std::string_view console_id);

// The core file of a console id (exact, case-sensitive match); none for an unknown console.
std::optional<std::string> core_for_console(std::string_view console_id);

struct RetroArchPlay {
    std::filesystem::path core_path;
    std::filesystem::path rom_path;
    std::filesystem::path saves_dir;
    std::filesystem::path states_dir;
    std::filesystem::path session_config;  // appended after the user's configuration
    bool fullscreen = false;
    std::optional<std::int64_t> entry_slot;  // starts from the entry state <stem>.state<N>.entry
    bool players_saves = false;  // the player's configuration says where battery saves go: saves_dir is not given
};

// -L core rom --appendconfig "cfg|session cfg" [-s saves] -S states [--entryslot=N] [--fullscreen]; an error text
// when a configuration path cannot be given to RetroArch.
std::expected<std::vector<std::string>, std::string> retroarch_arguments(const RetroArchInstall& install,
                                                                         const RetroArchPlay& play);
// The configuration appended for a play: states in the program's folder (session_state_settings), and battery
// saves too unless the player's configuration says where they go, never sorted into sub-folders nor beside the
// game; an error text when a folder cannot be written in RetroArch's configuration syntax.
std::expected<std::string, std::string> retroarch_session_config(const RetroArchPlay& play);
// What the session's configuration sets of states: states_dir, never sorted nor beside the game, no state loaded
// or saved by RetroArch by itself (a resume is the entry state).
std::expected<std::string, std::string> session_state_settings(const std::filesystem::path& states_dir);
// The --appendconfig value naming these files ('|' between them); an error text for a path holding '|'.
std::expected<std::string, std::string> append_config_list(std::initializer_list<std::filesystem::path> files);
// The data folder's folders a play sends RetroArch's battery saves and states to (below "./Korvane" when the data
// folder is unknown), and the configuration it appends to RetroArch's own, beside them.
std::filesystem::path session_saves_dir();
std::filesystem::path session_states_dir();
std::filesystem::path session_config_file();
// extra_args split on Unicode white space, then the ROM path as its own last argument.
std::vector<std::string> standalone_arguments(std::string_view extra_args, const std::filesystem::path& rom_path);

}  // namespace korvane
