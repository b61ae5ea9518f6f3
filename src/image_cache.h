#pragma once
// The cover folder: one "{id}.webp" file per game (legacy "{id}.png" files are read until converted).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "support/http.h"

namespace korvane {

// Data folder/cache/artwork, created with its missing parents.
// Errors: "Impossible de trouver le dossier AppData", "Erreur création dossier artwork : {}".
std::expected<std::filesystem::path, std::string> artwork_cache_dir();
// The folder's "{id}.webp" / "{id}.png"; the folder's error unchanged.
std::expected<std::filesystem::path, std::string> cover_webp_path(std::int64_t game_id);
std::expected<std::filesystem::path, std::string> legacy_cover_png_path(std::int64_t game_id);
// The WebP cover if it exists, else the legacy PNG if it exists, else the (absent) WebP path.
std::expected<std::filesystem::path, std::string> find_artwork_file(std::int64_t game_id);
// Whether the WebP or the legacy PNG cover exists; a folder error counts as absent.
bool has_artwork_file(std::int64_t game_id);
// Something exists at the path: its metadata can be read (symlinks followed; any failure counts as absent).
bool cover_file_exists(const std::filesystem::path& path);

class ArtworkCache;

// Cover images: formats recognised by their leading bytes, decoding, fitting and lossless WebP files.
enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld };

inline constexpr unsigned cover_max_width = 400;
inline constexpr unsigned cover_max_height = 600;

// The format whose signature the data starts with; nullopt when none matches.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);
// Decodes with the decoder of the sniffed format; AVIF and unknown data are refused.
std::expected<vips::VImage, std::string> decode_image(std::string_view bytes);
// Fitted into 400 by 600 pixels with Lanczos3, aspect kept; smaller images are returned unchanged.
vips::VImage resize_cover_to_fit(const vips::VImage& image);
// Lossless WebP bytes of the image.
std::expected<std::string, std::string> encode_lossless_webp(const vips::VImage& image);

// The legacy PNG decoded and saved as the WebP cover, then deleted; answers the WebP path text.
std::expected<std::string, std::string> convert_artwork_to_webp(const std::filesystem::path& png_path,
                                                                const std::filesystem::path& webp_path,
                                                                std::int64_t game_id, ArtworkCache& cache);
// The game's WebP cover: reused when present, converted from a legacy PNG, else downloaded, fitted and saved.
std::expected<std::string, std::string> ensure_cover_webp(http::Client& client, const std::string& address,
                                                          std::int64_t game_id, ArtworkCache& cache);
// Converts every "{id}.png" of the cover folder without a WebP twin; answers how many were converted.
unsigned migrate_all_png_to_webp(ArtworkCache& cache);

}  // namespace korvane
