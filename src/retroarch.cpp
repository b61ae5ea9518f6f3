/*
 * Turns a play request into what an emulator process is given: RetroArch's argument vector and
 * session configuration text, or the argument vector of a standalone emulator. The functions share
 * no state, and none of them writes a file or starts a process. Arguments and session text come
 * from the same RetroArchPlay, so the saves and states folders appear in both, and the text has to
 * be in session_config before RetroArch starts.
 */
#include "retroarch.h"

#include <fmt/format.h>

#include "consoles.h"
#include "support/text.h"

namespace korvane {

std::optional<std::string> core_for_console(std::string_view console_id) {
    return console_text(console_id, &Console::retroarch_core);
}

std::vector<std::string> retroarch_arguments(const platform::RetroArchInstall& install, const RetroArchPlay& play) {
    // The session's file follows the user's in the '|' list, so its settings win where both set a
    // key.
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
    // Added after the split, so a path with blanks stays whole: "-f -x" with "/roms/a b.iso" gives
    // three arguments.
    args.push_back(rom_path.string());
    return args;
}

}  // namespace korvane
