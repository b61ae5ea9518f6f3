#pragma once
// The size on disk of the saves and states folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvane {

// The regular files below folder; links are not followed (what they lead to is not in the folder).
std::uint64_t directory_size_bytes(const std::filesystem::path& folder);
// Bytes as mebibytes rounded to two decimals.
double mebibytes_two_decimals(std::uint64_t bytes);
// Mebibytes in <data>/saves and the states folder.
std::expected<double, std::string> saves_folder_size();

}  // namespace korvane
