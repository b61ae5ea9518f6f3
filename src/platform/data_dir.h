#pragma once
// The per-user folders: data in $XDG_DATA_HOME/Korvane (else $HOME/.local/share/Korvane), configuration in
// $XDG_CONFIG_HOME (else $HOME/.config).
#include <expected>
#include <filesystem>
#include <string>

namespace korvane::platform {

inline constexpr const char* app_data_not_found_text = "Impossible de trouver le dossier AppData";
inline constexpr const char* config_dir_not_found_text = "Impossible de trouver le dossier de configuration";
inline constexpr const char* cache_dir_not_found_text = "Impossible de trouver le dossier de cache";

// The per-user application-data folder (the base that holds Korvane/); not created.
std::expected<std::filesystem::path, std::string> roaming_app_data();
// roaming_app_data()/Korvane; not created.
std::expected<std::filesystem::path, std::string> data_dir_path();
// The per-user configuration folder ($XDG_CONFIG_HOME when it is absolute, else $HOME/.config); not created.
std::expected<std::filesystem::path, std::string> user_config_dir();
// The per-user cache folder ($XDG_CACHE_HOME when it is absolute, else $HOME/.cache); not created.
std::expected<std::filesystem::path, std::string> user_cache_dir();
// Creates folder and its missing parents; the Korvane folder itself is made private (0700), also when it
// existed with another mode.
// Fails with the operating system's error text.
std::expected<void, std::string> create_data_subdir(const std::filesystem::path& folder);

}  // namespace korvane::platform
