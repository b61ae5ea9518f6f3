/*
 * Compares the exact JSON text of a session record and of default-built statistics, so a renamed
 * key, a changed order or a dropped null fails. It serialises through ordered_json because plain
 * json would sort the keys.
 */
#include <gtest/gtest.h>

#include "sessions.h"
#include "support/json.h"

namespace korvane {
namespace {

TEST(SessionRecords, KeyOrderAndNullsOfOpenSessionsAndEmptyStatistics) {
    Session open{7, 3, "2026-01-01T10:00:00+00:00", std::nullopt, 0, std::nullopt};
    // Both std::nullopt members must appear as explicit nulls, ended_at and core_used, rather than
    // be left out.
    EXPECT_EQ(json::dump(nlohmann::ordered_json(open)),
              R"({"id":7,"game_id":3,"started_at":"2026-01-01T10:00:00+00:00","ended_at":null,"duration":0,)"
              R"("core_used":null})");
    EXPECT_EQ(json::dump(nlohmann::ordered_json(GlobalStats{})),
              R"({"total_games":0,"total_play_time":0,"total_sessions":0,"games_played":0,)"
              R"("most_played_game_id":null,"most_played_game_name":null,"most_played_time":0,)"
              R"("favorite_console":null,"avg_session_duration":0})");
}

}  // namespace
}  // namespace korvane
