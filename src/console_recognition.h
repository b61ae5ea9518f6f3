#pragma once
// Console recognition and game names, from a file's name alone: the console an extension names, the bin and iso
// rules, cue sheets, and the cleaning of a file name into a game name.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

struct ConsoleMatch {
    enum class Kind { Recognised, NoExtension, CueSheet, Unrecognised };
    Kind kind;
    std::string value;  // the console id when recognised, the lower-cased extension when unrecognised
};

ConsoleMatch console_for_file(const std::filesystem::path& path);
// "ps1" when a same-stem .cue sheet lies beside the file, else "md".
std::string console_for_bin_file(const std::filesystem::path& path);
// "ps2" when a folder above the file has "ps2" in its name, else "ps1".
std::string console_for_iso_file(const std::filesystem::path& path);
// The stem without its (...) and [...] groups, trimmed.
std::string clean_game_name(const std::filesystem::path& path);
// Full Unicode lower-casing of UTF-8 text.
std::string lowercase_text(std::string_view text);

}  // namespace korvane
