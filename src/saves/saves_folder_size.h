#pragma once
// The size on disk of the saves and states folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace korvane {

using NameFilter = std::function<bool(const std::filesystem::path& name)>;
// The regular files below folder whose names counted accepts; links are not followed (what they lead to is not in
// the folder).
std::uint64_t directory_size_bytes(
    const std::filesystem::path& folder, const NameFilter& counted = [](const std::filesystem::path&) { return true; });
// Bytes as mebibytes rounded to two decimals.
double mebibytes_two_decimals(std::uint64_t bytes);
// Mebibytes in <data>/saves and the states folder, what cut-short copies and deletes left there not counted.
std::expected<double, std::string> saves_folder_size();

}  // namespace korvane
