#pragma once
// A game's cover in the cover folder: reused, converted from a legacy PNG, or downloaded, fitted and saved.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/http.h"

namespace korvane {

class CoverDataUrlCache;

// Why a cover could not be had: rate_limited when the service answered 429, server_error when it answered 5xx,
// no_answer when it did not answer in time, unreachable when it could not be reached or the transfer broke off,
// not_saved when the cover folder could not be made or refused the file (text: why, the system's reason for a refused
// file); unavailable otherwise.
enum class CoverFailure { unavailable, rate_limited, server_error, no_answer, unreachable, not_saved };

struct CoverError {
    std::string text;
    std::optional<std::chrono::seconds> retry_after;  // the wait a 429 answer asked for
    CoverFailure kind = CoverFailure::unavailable;
};

// The game's WebP cover: reused when present, converted from a legacy PNG, else downloaded, fitted and saved.
std::expected<std::string, CoverError> ensure_cover_webp(http::Client& client, const std::string& address,
                                                         std::int64_t game_id, CoverDataUrlCache& cache);

}  // namespace korvane
