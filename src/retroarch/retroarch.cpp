/*
 * Prepares what RetroArch is started with: the content path, the argument vector and the session
 * configuration appended after the user's own. A path that RetroArch's syntax cannot carry comes
 * back as an error text, and a builder stops at the first one it meets. players_saves has to be
 * the same for the arguments and the configuration, since both leave the saves folder out when it
 * is set. The session's folders are only named here, not created.
 */
#include "retroarch/retroarch.h"

#include <cstdlib>

#include <fmt/format.h>

#include "consoles/console_recognition.h"
#include "consoles/consoles.h"
#include "platform/data_dir.h"
#include "support/file_queries.h"
#include "support/text.h"

namespace korvane {

std::optional<std::string> core_for_console(std::string_view console_id) {
    return console_text(console_id, &Console::retroarch_core);
}

namespace {

bool is_bin_file(const std::filesystem::path& path) {
    return equals_ignoring_ascii_case(path.extension().string(), ".bin");
}

}  // namespace

// For ps1, /g/a.bin gives /g/a.cue when that exists, else /g/a.CUE, else the first sheet the
// recognizer returns, else the .bin itself. Other consoles and extensions keep their own path,
// even with a sheet beside them.
std::filesystem::path retroarch_content_path(const std::filesystem::path& file_path, std::string_view console_id) {
    std::error_code error;
    std::filesystem::path rom = std::filesystem::absolute(file_path, error);
    // A path that cannot be made absolute is used as given, so this step does not fail a launch.
    if (error) rom = file_path;
    if (console_id != "ps1" || !is_bin_file(rom)) return rom;
    // Both spellings are tried because a case-sensitive file system keeps them apart.
    for (const char* extension : {".cue", ".CUE"}) {
        auto cue = rom;
        cue.replace_extension(extension);
        if (entry_exists(cue)) return cue;
    }
    const auto sheets = ConsoleRecognizer().cue_sheets_of(rom);
    return sheets.empty() ? rom : sheets.front().path;
}

namespace {

std::string unusable_path_text(const std::filesystem::path& path) {
    return "Chemin inutilisable par RetroArch : " + path_to_text_lossy(path);
}

// A path as a configuration value: between double quotes, or bare when it holds one (RetroArch reads a quoted
// value up to the next quote and a bare one up to white space or a comment, with no escapes).
std::expected<std::string, std::string> quoted_config_path(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    // A path holding a double quote can only be written bare, so it must be free of blanks and '#'
    // too: /a"b is written as it stands, while /a "b is refused.
    if (text.find_first_of(" \t\n\r\f\v#") == std::string::npos) return text;
    return std::unexpected(unusable_path_text(path));
}

}  // namespace

std::expected<std::string, std::string> append_config_list(std::initializer_list<std::filesystem::path> files) {
    std::string list;
    for (const auto& file : files) {
        // Checked on each path before joining, so every '|' in the finished list is a separator.
        if (file.string().find('|') != std::string::npos) return std::unexpected(unusable_path_text(file));
        if (!list.empty()) list += '|';
        list += file.string();
    }
    return list;
}

std::expected<std::vector<std::string>, std::string> retroarch_arguments(const RetroArchInstall& install,
                                                                         const RetroArchPlay& play) {
    auto configs = append_config_list({install.config_file, play.session_config});
    if (!configs) return std::unexpected(configs.error());
    std::vector<std::string> args = {"-L", play.core_path.string(), play.rom_path.string(), "--appendconfig", *configs};
    // Without -s, battery saves stay where the player's configuration puts them;
    // retroarch_session_config drops its saves keys on the same flag.
    if (!play.players_saves) args.insert(args.end(), {"-s", play.saves_dir.string()});
    args.insert(args.end(), {"-S", play.states_dir.string()});
    // The test is for presence, not value, so slot 0 still gives --entryslot=0.
    if (play.entry_slot) args.push_back(fmt::format("--entryslot={}", *play.entry_slot));
    if (play.fullscreen) args.emplace_back("--fullscreen");
    return args;
}

std::expected<std::string, std::string> session_state_settings(const std::filesystem::path& states_dir) {
    auto states = quoted_config_path(states_dir);
    if (!states) return std::unexpected(states.error());
    // The states placeholder has no quotes around it because quoted_config_path has already added
    // them where they are needed.
    return fmt::format(
        "savestate_directory = {}\n"
        "savestates_in_content_dir = \"false\"\n"
        "sort_savestates_enable = \"false\"\n"
        "sort_savestates_by_content_enable = \"false\"\n"
        "savestate_auto_load = \"false\"\n"
        "savestate_auto_save = \"false\"\n",
        *states);
}

std::expected<std::string, std::string> retroarch_session_config(const RetroArchPlay& play) {
    std::string saves_settings;
    // With players_saves set, saves_dir is not even checked, so an unusable one raises no error.
    if (!play.players_saves) {
        auto saves = quoted_config_path(play.saves_dir);
        if (!saves) return std::unexpected(saves.error());
        saves_settings = fmt::format(
            "savefile_directory = {}\n"
            "savefiles_in_content_dir = \"false\"\n"
            "sort_savefiles_enable = \"false\"\n"
            "sort_savefiles_by_content_enable = \"false\"\n",
            *saves);
    }
    auto states = session_state_settings(play.states_dir);
    if (!states) return std::unexpected(states.error());
    // The saves block ends with a line break, so the two texts join with one setting per line.
    return saves_settings + *states;
}

namespace {

// The data folder, or "./Korvane" when it cannot be determined.
std::filesystem::path session_data_dir() {
    return platform::data_dir_path().value_or(std::filesystem::path(".") / "Korvane");
}

}  // namespace

std::filesystem::path session_saves_dir() { return session_data_dir() / "saves"; }

std::filesystem::path session_states_dir() { return session_data_dir() / "states"; }

std::filesystem::path session_config_file() {
    const auto beside_data = session_data_dir() / "retroarch_session.cfg";
    // RetroArch takes '|' in --appendconfig between two files: the user's runtime folder serves instead.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With a data path holding '|' and XDG_RUNTIME_DIR at /run/user/1000, the result is
    // /run/user/1000/korvane/retroarch_session.cfg. When the variable is unset or empty, the path
    // beside the data is returned with its '|', and append_config_list then refuses it.
    if (beside_data.string().find('|') == std::string::npos || !runtime || *runtime == '\0') return beside_data;
    return std::filesystem::path(runtime) / "korvane" / "retroarch_session.cfg";
}

std::vector<std::string> standalone_arguments(std::string_view extra_args, const std::filesystem::path& rom_path) {
    auto args = split_unicode_whitespace(extra_args);
    args.push_back(rom_path.string());
    return args;
}

}  // namespace korvane
