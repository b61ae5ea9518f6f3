#pragma once
// Covers for the page: a game's cover file as a data URL (kept in the CoverDataUrlCache), or its path.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace korvane {

class CoverDataUrlCache;

// "data:{mime};base64,{bytes}", or nullopt when the game has no cover file; found covers are cached.
std::expected<std::optional<std::string>, std::string> get_artwork_data_url(std::int64_t game_id,
                                                                            CoverDataUrlCache& cache);
// The cover file's path as text, or nullopt when the game has none.
std::expected<std::optional<std::string>, std::string> get_artwork_path(std::int64_t game_id);

}  // namespace korvane
