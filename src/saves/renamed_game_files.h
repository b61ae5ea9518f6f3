#pragma once
// The program's own files named after a game file, which follow it when it is renamed: RetroArch's battery save
// and clock (<stem>.srm, <stem>.rtc) in the program's saves folder, its states (<stem>.state, <stem>.state<N>,
// <stem>.state.auto) and their screenshots in the program's states folder.
#include <filesystem>

namespace korvane {

// Renames them from the stem of from to the stem of to; one whose new name is taken is left as it is. What
// cannot be renamed is logged.
void rename_game_files(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane
