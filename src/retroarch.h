#pragma once
// Emulator command lines: the libretro core of each console, RetroArch's play command line and a standalone
// emulator's command line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/retroarch_install.h"

namespace korvane {

// The core file of a console id (exact, case-sensitive match); none for an unknown console.
std::optional<std::string> core_for_console(std::string_view console_id);

struct RetroArchPlay {
    std::filesystem::path core_path;
    std::filesystem::path rom_path;
    std::filesystem::path saves_dir;
    std::filesystem::path states_dir;
    std::filesystem::path session_config;  // appended after the user's configuration
    bool fullscreen = false;
};

// -L core rom --appendconfig "cfg|session cfg" -s saves -S states [--fullscreen]
std::vector<std::string> retroarch_arguments(const platform::RetroArchInstall& install, const RetroArchPlay& play);
// The configuration appended for a play: saves and states in the program's folders, never sorted into
// sub-folders nor beside the game, and the auto-load state <stem>.state.auto loaded at start (how a resume works).
std::string retroarch_session_config(const RetroArchPlay& play);
// extra_args split on Unicode white space, then the ROM path as its own last argument.
std::vector<std::string> standalone_arguments(std::string_view extra_args, const std::filesystem::path& rom_path);

}  // namespace korvane
