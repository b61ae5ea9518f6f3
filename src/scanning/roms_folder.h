#pragma once
// The one reader of the game-folder setting. Stored forms: "" or "[]" (no folder), a JSON array of strings
// (its string elements), any other text (that one folder).
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

std::vector<std::string> roms_folders(std::string_view stored);

}  // namespace korvane
