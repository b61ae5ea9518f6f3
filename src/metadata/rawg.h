#pragma once
// RAWG enrichment: completes the description, year, genre, rating and publisher of games whose metadata
// row has no description, with the user's own RAWG key.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/service_watch.h"
#include "shell/events.h"
#include "support/json.h"
#include "support/strict_reader.h"
#include "support/time.h"

namespace korvane {

class Database;

inline constexpr const char* rawg_default_base = "https://api.rawg.io";
inline constexpr const char* rawg_url_variable = "KORVANE_RAWG_URL";
// KORVANE_RAWG_URL when set to valid UTF-8 (even empty), else the built-in address.
std::string rawg_base();
inline constexpr const char* rawg_key_page = "https://rawg.io/apidocs";
inline constexpr const char* rawg_invalid_key_word = "RAWG_INVALID_KEY";

struct RawgSummary {
    std::uint32_t total = 0;
    std::uint32_t enriched = 0;
    std::uint32_t not_found = 0;
    std::uint32_t skipped = 0;  // found, but the row already held every value RAWG gave
    std::uint32_t errors = 0;
    GamesLeft left;  // save_error: why the disk refused the run's writes
};
void to_json(nlohmann::ordered_json& out, const RawgSummary& summary);
std::string serialize_rawg_summary(const RawgSummary& summary);

struct RawgGenre {
    std::string name;
};
struct RawgSearchResult {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> released;
    std::optional<double> rating;
    std::optional<std::vector<RawgGenre>> genres;
};
struct RawgSearchResponse {
    std::vector<RawgSearchResult> results;
};
struct RawgDeveloper {
    std::string name;
};
struct RawgGameDetail {
    std::optional<std::string> description_raw;
    std::optional<std::vector<RawgDeveloper>> developers;
};
json::StrictReader::Result read_value(json::StrictReader& reader, RawgGenre& genre);
json::StrictReader::Result read_value(json::StrictReader& reader, RawgSearchResult& result);
json::StrictReader::Result read_value(json::StrictReader& reader, RawgSearchResponse& response);
json::StrictReader::Result read_value(json::StrictReader& reader, RawgDeveloper& developer);
json::StrictReader::Result read_value(json::StrictReader& reader, RawgGameDetail& detail);

std::expected<RawgSearchResponse, std::string> parse_rawg_search_response(std::string_view body);
std::expected<RawgGameDetail, std::string> parse_rawg_game_detail(std::string_view body);

// A game to enrich, as selected.
struct RawgCandidate {
    std::int64_t id = 0;
    std::string name;
    std::string console_id;
};

// Where a run asks, how it waits between games and how long a request may go unanswered.
struct RawgServices {
    std::string base = rawg_base();
    SleepFor sleep = sleep_thread;
    std::chrono::milliseconds timeout = http::request_timeout;
};

// The whole run: events "rawg_progress" per game and "rawg_complete" at the end.
std::expected<RawgSummary, std::string> enrich_with_rawg(const shell::AppHandle& app, Database& db,
                                                         const RawgServices& services = {});
std::expected<std::vector<RawgCandidate>, std::string> query_games_without_description(Database& db);

// Drops bracketed groups, trailing dashes and a final "disc N" / "disk N".
std::string clean_title_for_search(std::string_view name);
// Space as "+", and "#", "&", "+" percent-encoded; everything else unchanged.
std::string encode_rawg_query(std::string_view text);
std::optional<std::int64_t> rawg_platform_id(std::string_view console_id);

}  // namespace korvane
