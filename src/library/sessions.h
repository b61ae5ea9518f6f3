#pragma once
// Play sessions: their records and rows (opened at a launch, closed at the exit).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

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

class Database;

// Opens a session for the game with the core (or standalone emulator) text; answers its id.
std::expected<std::int64_t, std::string> insert_session(Database& db, std::int64_t game_id, const std::string& core);
// Closes the session with its duration and counts the play in the game's row.
std::expected<void, std::string> end_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                             std::int64_t duration);
// Closes a session the program could not follow to its end at ended_at, the last sign of play, and counts the
// play; the game's last play stays the later one.
std::expected<void, std::string> close_abandoned_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                                         std::int64_t duration, const std::string& ended_at);

struct OpenSession {
    std::int64_t id = 0;
    std::int64_t game_id = 0;
    std::string started_at;
};
// The sessions not closed yet, oldest first.
std::expected<std::vector<OpenSession>, std::string> open_sessions(Database& db);

// A session whose process never started is removed rather than left open; failures are ignored.
void discard_session(Database& db, std::int64_t session_id);

}  // namespace korvane
