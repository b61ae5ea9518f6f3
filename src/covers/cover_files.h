#pragma once
// The cover folder: one "{id}.webp" file per game (legacy "{id}.png" files are read until converted), and the
// temporary files its writers leave when killed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace korvane {

// The log of the cover folder, its pictures and their conversion.
const std::shared_ptr<spdlog::logger>& cover_log();

// The cover folder of a data folder: data folder/cache/artwork.
std::filesystem::path cover_folder_in(const std::filesystem::path& data_folder);
// The data folder's cover folder, created with its missing parents.
// Errors: "Impossible de trouver le dossier AppData", "Erreur création dossier artwork : {}".
std::expected<std::filesystem::path, std::string> cover_folder();
// The folder's "{id}.webp" / "{id}.png"; the folder's error unchanged.
std::expected<std::filesystem::path, std::string> cover_webp_path(std::int64_t game_id);
std::expected<std::filesystem::path, std::string> legacy_cover_png_path(std::int64_t game_id);
// The WebP cover if it exists, else the legacy PNG if it exists, else the (absent) WebP path.
std::expected<std::filesystem::path, std::string> find_cover_file(std::int64_t game_id);
// Whether the WebP or the legacy PNG cover exists; a folder error counts as absent.
bool has_cover_file(std::int64_t game_id);
// The game id a cover file's stem names: a whole signed 64-bit decimal number; nullopt otherwise.
std::optional<std::int64_t> cover_game_id(std::string_view stem);
// Removes the temporary files of covers whose writer is gone (killed before its rename); answers how many.
unsigned remove_stale_cover_temporaries();

}  // namespace korvane
