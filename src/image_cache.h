#pragma once
// A game's cover in the cover folder: reused, converted from a legacy PNG, or downloaded, fitted and saved.
#include <cstdint>
#include <expected>
#include <string>

#include "support/http.h"

namespace korvane {

class ArtworkCache;

// The game's WebP cover: reused when present, converted from a legacy PNG, else downloaded, fitted and saved.
std::expected<std::string, std::string> ensure_cover_webp(http::Client& client, const std::string& address,
                                                          std::int64_t game_id, ArtworkCache& cache);

}  // namespace korvane
