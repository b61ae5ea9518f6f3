/*
 * Recovery of plays that were never closed is checked here against a database and save files on
 * disk. Each test adds a game, leaves a play open whose window began two hours ago, and in most
 * cases stamps files with chosen modification times. Recovery then runs, and the session is read
 * back together with its game's totals. The later tests run recovery again, because a play closed
 * once must not be counted or indexed a second time.
 */
#include "launching/play_recovery.h"

#include <fmt/format.h>

#include "saves/play_windows.h"
#include "saves/save_slots.h"
#include "support/time.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

using namespace test::saves;
using namespace std::chrono_literals;

// The first two fields come from the session row and the rest from its game. An empty ended_at
// means the session is still open.
struct SessionEnd {
    std::optional<std::string> ended_at;
    std::int64_t duration;
    std::int64_t play_count;
    std::int64_t total_play_time;
    std::optional<std::string> last_played_at;
};

class PlayRecoveryTest : public SavesTest {
protected:
    // A play started and then lost sight of (the program was killed): its session open, its window recorded.
    std::int64_t play_left_open(std::int64_t game, fs::file_time_type since) {
        app.exec(
            fmt::format("INSERT INTO sessions (game_id, started_at, duration, core_used) "
                        "VALUES ({}, '{}', 0, 'gambatte_libretro.so')",
                        game, started_at));
        // The row id is that of the connection's latest insert, so it is read before
        // open_play_window gets a chance to write.
        const auto session = [&] { return (**app.db().lock()).last_insert_rowid(); }();
        EXPECT_TRUE(open_play_window(app.db(), session, game, since));
        return session;
    }

    SessionEnd end_of(std::int64_t session) {
        auto conn = app.db().lock();
        auto query = (**conn).prepare(
            "SELECT s.ended_at, s.duration, g.play_count, g.total_play_time, g.last_played_at "
            "FROM sessions s JOIN games g ON g.id = s.game_id WHERE s.id = ?1");
        // The inner join gives a row only while the session's game exists, and the column reads
        // below need that row.
        EXPECT_TRUE(query && query->bind_all(session) && *query->step());
        return {*query->optional_text(0), *query->integer(1), *query->integer(2), *query->integer(3),
                *query->optional_text(4)};
    }

    // The time is set after the write, since writing would stamp the file with the present.
    static void write_at(const fs::path& path, fs::file_time_type written) {
        write_file(path, "state");
        fs::last_write_time(path, written);
    }

    // This text is unrelated to since, which is relative to now. Expected durations count from
    // since, while a play with no files ends at exactly this text.
    const std::string started_at = "2026-03-31T10:00:00+00:00";
    const fs::file_time_type since = fs::file_time_type::clock::now() - 2h;
};

TEST_F(PlayRecoveryTest, SessionLeftOpenIsClosedWithThePlayTimeItsFilesShow) {
    const auto saves = app.home().data_dir() / "saves";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, fs::file_time_type>> written;
        std::int64_t duration;
        bool ends_at_start;
    };
    // The latest file written after since decides the end: of 600 s, 754.5 s and 100 s the
    // screenshot wins, and the fraction is dropped, giving 754. A file from an hour before since
    // counts for nothing, so the duration is 0.
    const Case cases[] = {
        {"nothing written", {}, 0, true},
        {"written before the play only", {{states() / "Tetris.state1", since - 1h}}, 0, true},
        {"a state, its screenshot and the save file",
         {{states() / "Tetris.state1", since + 600s},
          {states() / "Tetris.state1.png", since + 754s + 500ms},
          {saves / "Tetris.srm", since + 100s}},
         754,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and the same directories, so an earlier case's files would
        // otherwise count towards the next.
        fs::remove_all(states());
        fs::remove_all(saves);
        app.exec("DELETE FROM games");
        const auto game = add_game("Tetris", "gb", roms / "Tetris.gb");
        for (const auto& [file, written] : c.written) write_at(file, written);
        const auto session = play_left_open(game, since);

        recover_unwatched_plays(app.db());
        const auto end = end_of(session);
        ASSERT_TRUE(end.ended_at);
        EXPECT_EQ(end.ended_at == started_at, c.ends_at_start) << *end.ended_at;
        EXPECT_EQ(end.duration, c.duration);
        EXPECT_EQ(end.play_count, 1);
        EXPECT_EQ(end.total_play_time, c.duration);
        EXPECT_EQ(end.last_played_at, end.ended_at);
        // Timestamps in one UTC format sort as text in time order, so a string comparison is
        // enough.
        EXPECT_LE(*end.ended_at, now_rfc3339_utc());
    }
}

// The clock went back, or the file was stamped wrong: a state dated ahead is no play's, neither its end nor a slot.
TEST_F(PlayRecoveryTest, StateDatedAheadIsNoPartOfThePlay) {
    const auto game = add_game("Tetris", "gb", roms / "Tetris.gb");
    write_at(states() / "Tetris.state1", fs::file_time_type::clock::now() + 72h);
    const auto session = play_left_open(game, since);

    recover_unwatched_plays(app.db());
    const auto end = end_of(session);
    ASSERT_TRUE(end.ended_at);
    EXPECT_LE(*end.ended_at, now_rfc3339_utc());
    EXPECT_EQ(end.last_played_at, end.ended_at);
    // Taking the file's time as the end would give about 74 hours here.
    EXPECT_EQ(end.duration, 0);
    EXPECT_TRUE(rows(game).empty());
}

TEST_F(PlayRecoveryTest, RecoveredPlayIsClosedSoADeletedSlotStaysDeleted) {
    const auto game = add_game("Tetris", "gb", roms / "Tetris.gb");
    write_at(states() / "Tetris.state1", since + 60s);
    play_left_open(game, since);

    recover_unwatched_plays(app.db());
    ASSERT_EQ(rows(game).size(), 1u);
    // Recovery has indexed the state as a slot and dropped the play's window, which is what the
    // steps below rely on.
    EXPECT_TRUE(play_windows_of(app.db(), game).value().empty());

    // The player deletes the slot; RetroArch's own file stays. Neither the next start nor the game's next
    // "Jouer" copies it back.
    ASSERT_TRUE(delete_save_state_slot(app.db(), game, 1));
    recover_unwatched_plays(app.db());
    EXPECT_EQ(index_unwatched_save_states(app.db(), game), 0);
    EXPECT_TRUE(rows(game).empty());
    EXPECT_TRUE(fs::exists(states() / "Tetris.state1"));
}

TEST_F(PlayRecoveryTest, ClosedSessionsAndTheirCountsAreLeftAlone) {
    const auto game = add_game("Tetris", "gb", roms / "Tetris.gb");
    const auto open = play_left_open(game, since);
    recover_unwatched_plays(app.db());
    const auto first = end_of(open);
    recover_unwatched_plays(app.db());  // a second start
    const auto second = end_of(open);
    // Closing the session twice would raise play_count to 2.
    EXPECT_EQ(second.ended_at, first.ended_at);
    EXPECT_EQ(second.play_count, 1);
}

}  // namespace
}  // namespace korvane
