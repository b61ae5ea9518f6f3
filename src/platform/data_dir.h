#pragma once
// The per-user data folder: $XDG_DATA_HOME/Korvane, else $HOME/.local/share/Korvane.
#include <expected>
#include <filesystem>
#include <string>

namespace korvane::platform {

inline constexpr const char* app_data_not_found_text = "Impossible de trouver le dossier AppData";

// The per-user application-data folder (the base that holds Korvane/); not created.
std::expected<std::filesystem::path, std::string> roaming_app_data();
// roaming_app_data()/Korvane; not created.
std::expected<std::filesystem::path, std::string> data_dir_path();
// Creates folder and its missing parents; the Korvane folder itself is made private (0700), also when it
// existed with another mode.
// Fails with the operating system's error text.
std::expected<void, std::string> create_data_subdir(const std::filesystem::path& folder);

}  // namespace korvane::platform
