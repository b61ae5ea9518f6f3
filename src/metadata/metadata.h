#pragma once
// The ScreenScraper metadata jobs: every game without a metadata row, or one game by id.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/screenscraper.h"
#include "shell/events.h"
#include "support/sqlite.h"
#include "support/time.h"

namespace korvane {

class CoverDataUrlCache;
class Database;

struct MetadataSummary {
    std::uint32_t total_games = 0;
    std::uint32_t success = 0;
    std::uint32_t not_found = 0;
    std::uint32_t errors = 0;
    GamesLeft left;  // save_error: why the disk refused a cover or a row
};
void to_json(nlohmann::ordered_json& out, const MetadataSummary& summary);

// Where a run asks and how it waits: the service's base address, the pause between requests and how long a
// request may go unanswered.
struct MetadataServices {
    std::string screenscraper_base = korvane::screenscraper_base();
    SleepFor sleep = sleep_thread;
    std::chrono::milliseconds timeout = http::request_timeout;
};

inline constexpr const char* screenscraper_credentials_refused_text =
    "ScreenScraper refuse les identifiants — vérifiez vos paramètres";

std::expected<MetadataSummary, std::string> fetch_all_metadata(const shell::AppHandle& app, Database& db,
                                                               CoverDataUrlCache& cache,
                                                               const MetadataServices& services = {});
std::expected<void, std::string> fetch_metadata_for_game(Database& db, CoverDataUrlCache& cache, std::int64_t game_id,
                                                         const MetadataServices& services = {});

std::expected<std::vector<GameLookup>, std::string> query_games_without_metadata(Database& db);
std::expected<GameLookup, std::string> query_game_for_metadata(Database& db, std::int64_t game_id);
// Fails with the database's error, its code kept: a disk that refuses the row stops a run.
sqlite::result<void> save_game_metadata(Database& db, std::int64_t game_id, const FetchedMetadata& reading,
                                        const std::optional<std::string>& cover_path);
// The title-only row; replace_existing false keeps a row the game already has.
std::expected<void, std::string> insert_fallback_metadata(Database& db, std::int64_t game_id, const std::string& name,
                                                          bool replace_existing = true);

}  // namespace korvane
