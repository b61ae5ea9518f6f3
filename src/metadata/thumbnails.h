#pragma once
// The box-art search job: covers looked up by name in the libretro thumbnails archive for every game whose
// metadata row has no cover path, those not searched yet first, then those searched longest ago.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/service_watch.h"
#include "shell/events.h"
#include "support/http.h"
#include "support/time.h"

namespace korvane {

class CoverDataUrlCache;
class Database;

inline constexpr const char* thumbnails_default_base = "https://raw.githubusercontent.com";
inline constexpr const char* thumbnails_url_variable = "KORVANE_THUMBNAILS_URL";
// KORVANE_THUMBNAILS_URL when set to valid UTF-8 (even empty), else the built-in address.
std::string thumbnails_base();
// Longest wait a rate-limited answer is granted before the next request.
inline constexpr std::chrono::seconds longest_rate_limit_wait{5};

struct CoverlessGame {
    std::int64_t id = 0;
    std::string name;
    std::string file_path;
    std::string console_id;
};

struct CoverFetchSummary {
    std::uint32_t total = 0;
    std::uint32_t found = 0;
    std::uint32_t not_found = 0;
    GamesLeft left;  // save_error: why the cover folder refused a cover
};
void to_json(nlohmann::ordered_json& out, const CoverFetchSummary& summary);

// Where a run asks (the archive's scheme and host), how it waits when the archive asks it to, and how long a
// request may go unanswered.
struct ThumbnailServices {
    std::string base = thumbnails_base();
    SleepFor sleep = sleep_thread;
    std::chrono::milliseconds timeout = http::request_timeout;
};

std::expected<CoverFetchSummary, std::string> fetch_missing_artwork(const shell::AppHandle& app, Database& db,
                                                                    CoverDataUrlCache& cache,
                                                                    const ThumbnailServices& services = {});

// Not searched yet first (by name), then by the order of their last search.
std::expected<std::vector<CoverlessGame>, std::string> query_games_without_cover(Database& db);
// Marks the game as the one searched last.
std::expected<void, std::string> record_cover_search(Database& db, std::int64_t game_id);
std::expected<void, std::string> ensure_metadata_row(Database& db, std::int64_t game_id, const std::string& title);
// Fails as well when the game has no metadata row to update.
std::expected<void, std::string> update_metadata_artwork_path(Database& db, const std::string& path,
                                                              std::int64_t game_id);

std::optional<std::string> libretro_system_name(const std::string& console_id);
// The titles to try, in order, from the game file's name and the game's name, in composed form (NFC).
std::vector<std::string> thumbnail_name_candidates(const std::string& file_path, const std::string& name);
std::string normalize_tag_group(const std::string& group);
std::optional<std::string> apostrophe_variant(const std::string& text);
std::optional<std::string> europe_to_usa_variant(const std::string& text);
// The title as the archive names its file: each of & * / : ` < > ? \ | becomes "_".
std::string archive_file_title(const std::string& title);
// Escapes space, "#", "&", "'", "+", "?" and "%" for the archive's address.
std::string encode_thumbnail_path(const std::string& text);

}  // namespace korvane
