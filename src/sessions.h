#pragma once
// Play sessions: their records and rows (opened at a launch, closed at the exit), and the library statistics
// record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

struct Session {
    std::int64_t id = 0;
    std::int64_t game_id = 0;
    std::string started_at;
    std::optional<std::string> ended_at;  // absent while the session is open
    std::int64_t duration = 0;            // seconds
    std::optional<std::string> core_used;
};
void to_json(nlohmann::ordered_json& out, const Session& session);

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

class Database;

// Opens a session for the game with the core (or standalone emulator) text; answers its id.
std::expected<std::int64_t, std::string> insert_session(Database& db, std::int64_t game_id, const std::string& core);
// Closes the session with its duration and counts the play in the game's row.
std::expected<void, std::string> end_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                             std::int64_t duration);
// A session whose process never started is removed rather than left open; failures are ignored.
void discard_session(Database& db, std::int64_t session_id);

}  // namespace korvane
