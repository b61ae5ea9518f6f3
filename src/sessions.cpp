/*
 * Turns a session and the library statistics into JSON objects. nlohmann finds these to_json
 * overloads by argument-dependent lookup, so they must stay in the namespace of their types, and
 * ordered_json writes the keys in the order listed here. Each assignment replaces whatever the
 * output held before.
 */
#include "sessions.h"

#include "support/json.h"

namespace korvane {

void to_json(nlohmann::ordered_json& out, const Session& session) {
    out = nlohmann::ordered_json{
        {"id", session.id},
        {"game_id", session.game_id},
        {"started_at", session.started_at},
        {"ended_at", session.ended_at},
        {"duration", session.duration},
        {"core_used", session.core_used},
    };
}

void to_json(nlohmann::ordered_json& out, const GlobalStats& stats) {
    out = nlohmann::ordered_json{
        {"total_games", stats.total_games},
        {"total_play_time", stats.total_play_time},
        {"total_sessions", stats.total_sessions},
        {"games_played", stats.games_played},
        {"most_played_game_id", stats.most_played_game_id},
        {"most_played_game_name", stats.most_played_game_name},
        {"most_played_time", stats.most_played_time},
        {"favorite_console", stats.favorite_console},
        {"avg_session_duration", stats.avg_session_duration},
    };
}

}  // namespace korvane
