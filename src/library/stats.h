#pragma once
// Play statistics over the library: library-wide figures and one game's latest sessions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "library/sessions.h"

namespace korvane {

class Database;
namespace sqlite {
class Connection;
}

// Makes the figures over sessions kept as sessions are written (a summary table and its triggers), filled from the
// sessions there are the first time; all or nothing.
std::expected<void, std::string> keep_session_totals(sqlite::Connection& conn);

// The library-wide figures.
struct GlobalStats {
    std::int64_t total_games = 0;
    std::int64_t total_play_time = 0;
    std::int64_t total_sessions = 0;
    std::int64_t games_played = 0;
    std::optional<std::int64_t> most_played_game_id;
    std::optional<std::string> most_played_game_name;
    std::int64_t most_played_time = 0;
    std::optional<std::string> favorite_console;
    std::int64_t avg_session_duration = 0;
};
void to_json(nlohmann::ordered_json& out, const GlobalStats& stats);

// A statement that fails fails the whole answer; a figure without a row or with a value of another type keeps its
// default.
std::expected<GlobalStats, std::string> query_global_stats(Database& db);
// Newest first, at most 50, open sessions included.
std::expected<std::vector<Session>, std::string> query_game_sessions(Database& db, std::int64_t game_id);

}  // namespace korvane
