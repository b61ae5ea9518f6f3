#pragma once
// Legacy PNG covers converted to WebP: one at a time when a cover is asked for, all of them at start-up.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvane {

class CoverDataUrlCache;

// The legacy PNG decoded and saved as the WebP cover, then deleted; answers the WebP path text.
std::expected<std::string, std::string> convert_cover_to_webp(const std::filesystem::path& png_path,
                                                              const std::filesystem::path& webp_path,
                                                              std::int64_t game_id, CoverDataUrlCache& cache);
// Converts every "{id}.png" of the cover folder without a WebP twin; answers how many were converted.
unsigned migrate_all_png_to_webp(CoverDataUrlCache& cache);

}  // namespace korvane
