/*
 * Checks the library statistics and the session lists through the commands that answer them. The
 * session count and average come from a totals table that triggers on the sessions keep up to
 * date, so the tests write sessions in many ways and compare the answer with a full scan. They
 * also build those totals over sessions that already exist, and make that step fail to see that
 * nothing is left behind. Failure cases tell a figure that falls back to its default from an error
 * that refuses the whole answer.
 */
#include <gtest/gtest.h>

#include "library/stats.h"
#include "testkit/game_rows.h"
#include "support/json.h"
#include "support/statements.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

// The play times are chosen so that the two rankings disagree: B leads among games with 150, while
// snes leads among consoles with 100 + 60 = 160.
const std::vector<test::GameRow> three_games = {
    {.id = 1, .name = "A", .file_path = "/a", .console_id = "snes", .play_count = 2, .total_play_time = 100},
    {.id = 2, .name = "B", .file_path = "/b", .console_id = "gba", .play_count = 1, .total_play_time = 150},
    {.id = 3, .name = "C", .file_path = "/c", .console_id = "snes", .play_count = 1, .total_play_time = 60},
};

// Serialises default figures with no database involved, which pins the same text that an empty
// library has to answer.
TEST(Stats, KeyOrderAndNullsOfEmptyStatistics) {
    EXPECT_EQ(json::dump(nlohmann::ordered_json(GlobalStats{})),
              R"({"total_games":0,"total_play_time":0,"total_sessions":0,"games_played":0,)"
              R"("most_played_game_id":null,"most_played_game_name":null,"most_played_time":0,)"
              R"("favorite_console":null,"avg_session_duration":0})");
}

TEST(Stats, GlobalFigures) {
    // In the three-game case, three sessions have ended and are counted, but the average takes
    // those with a duration above zero: (60 + 121) / 2 = 90.5, cut to 90. In the unreadable case,
    // the real 2.5 makes the total play time a real number and the blob name spoils the top game,
    // so each figure falls back to its default while the favourite console is still found.
    struct Case {
        const char* name;
        std::vector<test::GameRow> games;
        std::string sql;
        const char* expected;
    } cases[] = {
        {"empty library",
         {},
         "",
         R"({"total_games":0,"total_play_time":0,"total_sessions":0,"games_played":0,"most_played_game_id":null,)"
         R"("most_played_game_name":null,"most_played_time":0,"favorite_console":null,"avg_session_duration":0})"},
        {"imported, never played",
         {{.name = "A", .file_path = "/a", .console_id = "md"}},
         "",
         R"({"total_games":1,"total_play_time":0,"total_sessions":0,"games_played":0,"most_played_game_id":null,)"
         R"("most_played_game_name":null,"most_played_time":0,"favorite_console":null,"avg_session_duration":0})"},
        {"console sums beat the single most played game", three_games,
         "INSERT INTO sessions (game_id, started_at, ended_at, duration) VALUES (1, 's1', 'e1', 60), "
         "(1, 's2', 'e2', 121), (2, 's3', NULL, 0), (3, 's4', 'e4', 0);",
         R"({"total_games":3,"total_play_time":310,"total_sessions":3,"games_played":3,"most_played_game_id":2,)"
         R"("most_played_game_name":"B","most_played_time":150,"favorite_console":"snes","avg_session_duration":90})"},
        {"one second is enough to be the most played, an open session's duration is not averaged",
         {{.id = 7, .name = "Z", .file_path = "/z", .console_id = "nes", .play_count = 0, .total_play_time = 1}},
         "INSERT INTO sessions (game_id, started_at, ended_at, duration) VALUES (7, 's', NULL, 500);",
         R"({"total_games":1,"total_play_time":1,"total_sessions":0,"games_played":0,"most_played_game_id":7,)"
         R"("most_played_game_name":"Z","most_played_time":1,"favorite_console":"nes","avg_session_duration":0})"},
        {"no play time yet, whatever the play counts: no favourite console",
         {{.name = "A", .file_path = "/a", .console_id = "md", .play_count = 3, .total_play_time = 0},
          {.name = "B", .file_path = "/b", .console_id = "snes", .play_count = 0, .total_play_time = 0}},
         "",
         R"({"total_games":2,"total_play_time":0,"total_sessions":0,"games_played":1,"most_played_game_id":null,)"
         R"("most_played_game_name":null,"most_played_time":0,"favorite_console":null,"avg_session_duration":0})"},
        // Raw SQL: test::add_game cannot store a BLOB name or a real play time.
        {"a figure whose value cannot be read keeps its default",
         {},
         "INSERT INTO games (id, name, file_path, console_id, play_count, total_play_time, added_at) VALUES "
         "(1, X'00', '/a', 'snes', 1, 30, 't'), (2, 'B', '/b', 'gba', 1, 2.5, 't');",
         R"({"total_games":2,"total_play_time":0,"total_sessions":0,"games_played":2,"most_played_game_id":null,)"
         R"("most_played_game_name":null,"most_played_time":0,"favorite_console":"snes","avg_session_duration":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case keeps ids, rows and session totals from carrying over to the
        // next one.
        test::TestApp app;
        // Games go in before the SQL because its session rows refer to them by id.
        for (const auto& game : c.games) test::add_game(app, game);
        if (!c.sql.empty()) app.exec(c.sql);
        auto stats = app.call("get_global_stats");
        ASSERT_TRUE(stats.ok) << stats.json;
        EXPECT_EQ(stats.json, c.expected);
    }
}

TEST(Stats, GameSessionsNewestFirstAtMostFifty) {
    test::TestApp app;
    for (const auto& game : three_games) test::add_game(app, game);
    std::string values;
    // Inserts sixty finished sessions, one a minute from 10:00, as ids 1 to 60. The open session
    // is added last and gets id 61, and its 2025 date puts it first in the answer.
    for (int i = 0; i < 60; ++i) {
        if (i > 0) values += ", ";
        values += fmt::format("(1, '2024-01-01T10:{:02}:00+00:00', '2024-01-01T11:00:00+00:00', 60, 'snes9x')", i);
        if (i == 59) values += ", (1, '2025-01-01T00:00:00+00:00', NULL, 0, NULL)";
    }
    app.exec("INSERT INTO sessions (game_id, started_at, ended_at, duration, core_used) VALUES " + values);
    auto sessions = app.call("get_game_sessions", R"({"gameId": 1})");
    ASSERT_TRUE(sessions.ok) << sessions.json;
    const auto list = sessions.value();
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list[0].dump(), R"({"id":61,"game_id":1,"started_at":"2025-01-01T00:00:00+00:00","ended_at":null,)"
                              R"("duration":0,"core_used":null})");
    // After the open session the minutes run down from 59: list[1] is minute 60 - 1 = 59 and
    // list[49] is minute 11, so the eleven oldest rows are the ones cut off.
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["started_at"], fmt::format("2024-01-01T10:{:02}:00+00:00", 60 - i));
    }
    // A game without sessions and an id of no game get the same empty list; neither is an error.
    for (const char* id : {R"({"gameId": 2})", R"({"gameId": 999})"}) {
        EXPECT_EQ(app.call("get_game_sessions", id).json, "[]") << id;
    }
}

// The session figures as a scan of the whole table finds them.
std::string scanned_session_figures(test::TestApp& app) {
    // The lock belongs to this function and is released on return, so the next command can take
    // it.
    auto conn = app.db().lock("");
    auto figures =
        sqlite::query_row<std::string>(**conn,
                                       "SELECT (SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL) || ' ' || "
                                       "(SELECT CAST(COALESCE(AVG(duration), 0) AS INTEGER) FROM sessions WHERE "
                                       "duration > 0 AND ended_at IS NOT NULL)",
                                       [](const sqlite::Statement& row) { return row.text(0); });
    // A failed query gives its error text as the result, so the comparison fails showing the
    // reason.
    return figures.value_or(figures.error());
}

// Formats the command's two session figures just as the scan does, so both can be compared with
// one expected string.
std::string answered_session_figures(test::TestApp& app) {
    const auto stats = app.call("get_global_stats").value();
    return fmt::format("{} {}", stats["total_sessions"].get<std::int64_t>(),
                       stats["avg_session_duration"].get<std::int64_t>());
}

TEST(Stats, SessionFiguresFollowEveryWriteOfTheSessions) {
    test::TestApp app;
    for (const auto& game : three_games) test::add_game(app, game);
    // Steps build on each other. With durations 61 and 20 the average is 40.5, cut to 40, and the
    // zero-length session counts as finished without entering it. Changing 20 to 100 gives 80.5,
    // cut to 80. Reopening session 1 leaves 100 alone. The text duration counts as finished, and
    // since SQLite sorts text above numbers but averages 'x' as 0, the average is 0.
    struct Step {
        const char* name;
        const char* sql;
        const char* figures;  // finished sessions, then the average whole seconds
    } steps[] = {
        {"none yet", "", "0 0"},
        {"open sessions only", "INSERT INTO sessions (game_id, started_at) VALUES (1, 's'), (2, 's')", "0 0"},
        {"one ends", "UPDATE sessions SET ended_at = 'e', duration = 61 WHERE id = 1", "1 61"},
        {"finished rows added, one of no duration",
         "INSERT INTO sessions (game_id, started_at, ended_at, duration) VALUES (3, 's', 'e', 20), (3, 's', 'e', 0)",
         "3 40"},
        {"a duration changed", "UPDATE sessions SET duration = 100 WHERE id = 3", "3 80"},
        {"one reopened", "UPDATE sessions SET ended_at = NULL WHERE id = 1", "2 100"},
        {"one deleted", "DELETE FROM sessions WHERE id = 4", "1 100"},
        {"a game deleted with its sessions", "DELETE FROM games WHERE id = 3", "0 0"},
        {"a text duration", "INSERT INTO sessions (game_id, started_at, ended_at, duration) VALUES (1, 's', 'e', 'x')",
         "1 0"},
        {"every session deleted", "DELETE FROM sessions", "0 0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (*step.sql) app.exec(step.sql);
        // Both are compared with the hand-worked figures, so the kept totals and the scan cannot
        // drift together unnoticed.
        EXPECT_EQ(answered_session_figures(app), step.figures);
        EXPECT_EQ(scanned_session_figures(app), step.figures);
    }
}

TEST(Stats, AnEarlierLibrarysSessionsAreCountedOnceWhenTheTotalsAreMade) {
    test::TestApp app;
    for (const auto& game : three_games) test::add_game(app, game);
    // Takes the totals and their triggers away before adding sessions, which gives a library whose
    // sessions were never counted. Triggers left in place would act on these inserts.
    app.exec(
        "DROP TRIGGER session_totals_insert; DROP TRIGGER session_totals_delete; DROP TRIGGER session_totals_update; "
        "DROP TABLE session_totals; "
        "INSERT INTO sessions (game_id, started_at, ended_at, duration) VALUES (1, 's', 'e', 30), (2, 's', 'e', 90), "
        "(2, 's', NULL, 0)");
    // Runs the setup twice, as two openings of the same library would. The second run must not add
    // the existing sessions again: two have ended, averaging (30 + 90) / 2 = 60, and a double
    // count would answer 4. The lock is released at the end of each turn.
    for (int opening = 0; opening < 2; ++opening) {
        auto conn = app.db().lock("");
        ASSERT_TRUE(keep_session_totals(**conn));
    }
    EXPECT_EQ(answered_session_figures(app), "2 60");
    // Ending the third session shows that the triggers are back as well as the table: (30 + 90 +
    // 120) / 3 = 80.
    app.exec("UPDATE sessions SET ended_at = 'e', duration = 120 WHERE id = 3");
    EXPECT_EQ(answered_session_figures(app), "3 80");
}

TEST(Stats, TotalsThatCannotBeFilledLeaveNothingMade) {
    test::TestApp app;
    // Without a sessions table there is nothing to count from, so making the totals fails partway.
    app.exec("DROP TABLE sessions; DROP TABLE session_totals");
    {
        auto conn = app.db().lock("");
        auto kept = keep_session_totals(**conn);
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error(), "no such table: sessions");
        // A transaction left open would take in later writes on the shared connection, so the
        // failed call must have ended its own.
        EXPECT_FALSE((*conn)->in_transaction());
    }
    // Taken after the block above has released its lock; holding both on one thread would not work
    // with an ordinary mutex.
    auto conn = app.db().lock("");
    auto made =
        sqlite::query_row<std::int64_t>(**conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_totals'",
                                        [](const sqlite::Statement& row) { return row.integer(0); });
    ASSERT_TRUE(made);
    // The totals table is absent from the schema, so a later opening can make and fill it from the
    // start instead of finding it empty.
    EXPECT_EQ(*made, 0);
}

TEST(Stats, Failures) {
    test::TestApp app;
    test::add_game(app, {.id = 1, .name = "A", .file_path = "/a"});
    // A blob cannot be read as the start time. Column indexes count from zero, so started_at,
    // after id and game_id, is reported as index 2.
    app.exec("INSERT INTO sessions (game_id, started_at, duration) VALUES (1, X'00', 0)");
    EXPECT_EQ(app.call("get_game_sessions", R"({"gameId": 1})").error(),
              "Erreur collect sessions : Invalid column type Blob at index: 2, name: started_at");
    // With the table gone the failure moves from reading a row to preparing the statement, and the
    // message prefix changes with it.
    app.exec("DROP TABLE sessions");
    EXPECT_EQ(app.call("get_game_sessions", R"({"gameId": 1})").error(),
              "Erreur prepare sessions : no such table: sessions");
    // A table that cannot be read is no session at all: the figures are refused, not drawn as zeros.
    EXPECT_EQ(app.call("get_global_stats").error(), "Erreur lecture statistiques : no such table: sessions");
    // Comes last because the poisoned lock stops both commands before they reach the database,
    // hiding the missing table's error.
    app.db().conn().poison();
    for (const char* command : {"get_global_stats", "get_game_sessions"}) {
        EXPECT_EQ(app.call(command, R"({"gameId": 1})").error(), test::poisoned_lock_error("Erreur lock DB : "));
    }
}

}  // namespace
}  // namespace korvane
