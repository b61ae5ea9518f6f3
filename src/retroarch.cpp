#include "retroarch.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "support/text.h"

namespace korvane {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> console_cores = {{
    {"snes", "bsnes_mercury_balanced_libretro.so"},
    {"nes", "mesen_libretro.so"},
    {"gb", "gambatte_libretro.so"},
    {"gbc", "gambatte_libretro.so"},
    {"gba", "mgba_libretro.so"},
    {"n64", "mupen64plus_next_libretro.so"},
    {"md", "genesis_plus_gx_libretro.so"},
    {"gg", "genesis_plus_gx_libretro.so"},
    {"sms", "genesis_plus_gx_libretro.so"},
    {"ps1", "mednafen_psx_hw_libretro.so"},
    {"ps2", "pcsx2_libretro.so"},
    {"ps3", "rpcs3_libretro.so"},
    {"psp", "ppsspp_libretro.so"},
    {"gc", "dolphin_libretro.so"},
    {"wii", "dolphin_libretro.so"},
    {"wiiu", "cemu_libretro.so"},
    {"ds", "melonds_libretro.so"},
    {"3ds", "citra_libretro.so"},
    {"switch", "yuzu_libretro.so"},
    {"dc", "flycast_libretro.so"},
    {"saturn", "mednafen_saturn_libretro.so"},
    {"arcade", "mame_libretro.so"},
    {"neogeo", "mame_libretro.so"},
    {"xbox360", "xenia_libretro.so"},
    {"atari2600", "stella2014_libretro.so"},
    {"atari7800", "prosystem_libretro.so"},
}};

}  // namespace

std::optional<std::string> core_for_console(std::string_view console_id) {
    for (const auto& [console, core] : console_cores) {
        if (console == console_id) return std::string(core);
    }
    return std::nullopt;
}

std::vector<std::string> retroarch_arguments(const platform::RetroArchInstall& install, const RetroArchPlay& play) {
    std::vector<std::string> args = {"-L",
                                     play.core_path.string(),
                                     play.rom_path.string(),
                                     "--appendconfig",
                                     install.config_file.string() + "|" + play.session_config.string(),
                                     "-s",
                                     play.saves_dir.string(),
                                     "-S",
                                     play.states_dir.string()};
    if (play.fullscreen) args.emplace_back("--fullscreen");
    return args;
}

std::string retroarch_session_config(const RetroArchPlay& play) {
    return fmt::format(
        "savefile_directory = \"{}\"\n"
        "savestate_directory = \"{}\"\n"
        "savefiles_in_content_dir = \"false\"\n"
        "savestates_in_content_dir = \"false\"\n"
        "sort_savefiles_enable = \"false\"\n"
        "sort_savefiles_by_content_enable = \"false\"\n"
        "sort_savestates_enable = \"false\"\n"
        "sort_savestates_by_content_enable = \"false\"\n"
        "savestate_auto_load = \"true\"\n"
        "savestate_auto_save = \"false\"\n",
        play.saves_dir.string(), play.states_dir.string());
}

std::vector<std::string> standalone_arguments(std::string_view extra_args, const std::filesystem::path& rom_path) {
    auto args = split_unicode_whitespace(extra_args);
    args.push_back(rom_path.string());
    return args;
}

}  // namespace korvane
