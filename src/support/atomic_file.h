#pragma once
// Whole-file replacement that never leaves a torn file behind: readers see the old bytes or the new ones.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

// Writes the bytes to a temporary file ".{name}.XXXXXX" beside target, flushes it and the folder to disk and
// renames it over target. A new file gets 0666 less the umask, a replaced one keeps its mode. On failure the
// temporary file is gone and target is untouched; the error is the system's text.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace korvane
