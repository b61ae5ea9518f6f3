// The identity of a game file: which row a found file stands for, and the joins of rows that stand for one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "covers/cover_files.h"
#include "library/database.h"
#include "library/game_identity.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

using test::TestApp;

// Two rows of one game file, the older one's file gone (the file moved and recorded again): each holds
// something of its own, and both hold a save slot and a collection.
constexpr const char* two_rows_of_one_game = R"sql(
INSERT INTO games (id, name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time,
                   last_played_at, added_at, screenscraper_id) VALUES
  (3, 'Old', '/gone/old.sfc', 'h', 'snes', 1, 2, 100, '2026-03-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL),
  (8, 'New', '/roms/new.sfc', 'h', 'snes', 0, 3, 50, '2026-05-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', '77'),
  (9, 'Other', '/roms/other.sfc', 'o', 'snes', 0, 0, 0, NULL, '2026-02-01T00:00:00+00:00', NULL);
INSERT INTO metadata (game_id, title, genre, max_players, artwork_path) VALUES
  (3, 'Old title', NULL, 1, NULL), (8, 'New title', 'RPG', 4, 'COVER8');
INSERT INTO sessions (game_id, started_at, duration) VALUES (3, 't1', 100), (8, 't2', 20), (8, 't3', 30);
INSERT INTO unindexed_plays (session_id, game_id, files_since, files_until) VALUES (1, 3, 10, 20), (3, 8, 30, NULL);
INSERT INTO save_states (game_id, slot, file_path, created_at, updated_at) VALUES
  (3, 1, '/s/old-1', '2026-01-05', NULL), (3, 3, '/s/old-3', '2026-01-05', '2026-07-01'),
  (8, 1, '/s/new-1', '2026-02-05', '2026-06-01'), (8, 2, '/s/new-2', '2026-02-05', NULL),
  (8, 3, '/s/new-3', '2026-02-05', NULL);
INSERT INTO collections (id, name, created_at) VALUES (1, 'Both', 't'), (2, 'Newer only', 't');
INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (1, 3, 'a1'), (1, 8, 'a2'), (2, 8, 'a3');
)sql";

std::vector<std::string> library_tables(Database& db) {
    std::vector<std::string> rows;
    for (const char* sql :
         {"SELECT * FROM games ORDER BY id", "SELECT * FROM metadata ORDER BY id", "SELECT * FROM sessions ORDER BY id",
          "SELECT * FROM save_states ORDER BY id", "SELECT * FROM collection_games ORDER BY collection_id, game_id",
          "SELECT * FROM unindexed_plays ORDER BY session_id"}) {
        for (auto& row : test::table_rows(db, sql)) rows.push_back(std::move(row));
    }
    return rows;
}

TEST(GameJoin, TheOldestRowTakesThePathAndEverythingEitherRowHeld) {
    TestApp app;
    app.exec(two_rows_of_one_game);
    const auto new_cover = cover_webp_path(8), old_cover = cover_webp_path(3);
    ASSERT_TRUE(new_cover && old_cover);
    test::write_file(*new_cover, "cover of 8");
    app.exec("UPDATE metadata SET artwork_path = '" + new_cover->string() + "' WHERE game_id = 8");
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn.has_value());
        const std::vector<RecordedFile> rows = {{8, "/roms/new.sfc"}, {3, "/gone/old.sfc"}};
        auto kept = join_game_rows(**conn, rows, {"New", "/roms/new.sfc", {}, {}});
        ASSERT_TRUE(kept.has_value()) << kept.error();
        EXPECT_EQ(*kept, 3);
    }
    EXPECT_EQ(test::table_rows(app.db(), "SELECT * FROM games ORDER BY id"),
              (std::vector<std::string>{
                  "3|New|/roms/new.sfc|h|snes|1|5|150|2026-05-01T00:00:00+00:00|2026-01-01T00:00:00+00:00|77",
                  "9|Other|/roms/other.sfc|o|snes|0|0|0|-|2026-02-01T00:00:00+00:00|-"}));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT game_id, title, genre, max_players, artwork_path = '" +
                                             old_cover->string() + "' FROM metadata"),
              std::vector<std::string>{"3|Old title|RPG|4|1"});
    EXPECT_EQ(test::table_rows(app.db(), "SELECT game_id, COUNT(*), SUM(duration) FROM sessions GROUP BY game_id"),
              std::vector<std::string>{"3|3|150"});
    // The plays whose files are not indexed yet stay, to be indexed for the row kept.
    EXPECT_EQ(test::table_rows(app.db(), "SELECT * FROM unindexed_plays ORDER BY session_id"),
              (std::vector<std::string>{"1|3|10|20", "3|3|30|-"}));
    // Per slot, the save state written last.
    EXPECT_EQ(test::table_rows(app.db(), "SELECT game_id, slot, file_path FROM save_states ORDER BY slot"),
              (std::vector<std::string>{"3|1|/s/new-1", "3|2|/s/new-2", "3|3|/s/old-3"}));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT * FROM collection_games ORDER BY collection_id"),
              (std::vector<std::string>{"1|3|a1", "2|3|a3"}));
    EXPECT_EQ(test::read_file(*old_cover), "cover of 8");
    EXPECT_FALSE(fs::exists(*new_cover));
}

// The row kept has a cover of its own: the folded row's, of a game that is no more, goes.
TEST(GameJoin, TheFoldedRowsCoverGoesWhenTheKeptRowHasItsOwn) {
    TestApp app;
    app.exec(two_rows_of_one_game);
    const auto kept_cover = cover_webp_path(3), folded_webp = cover_webp_path(8), folded_png = legacy_cover_png_path(8);
    ASSERT_TRUE(kept_cover && folded_webp && folded_png);
    test::write_file(*kept_cover, "cover of 3");
    test::write_file(*folded_webp, "cover of 8");
    test::write_file(*folded_png, "old cover of 8");
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn.has_value());
        const std::vector<RecordedFile> rows = {{8, "/roms/new.sfc"}, {3, "/gone/old.sfc"}};
        ASSERT_EQ(join_game_rows(**conn, rows, {"New", "/roms/new.sfc", {}, {}}).value_or(0), 3);
    }
    EXPECT_EQ(test::read_file(*kept_cover), "cover of 3");
    EXPECT_FALSE(fs::exists(*folded_webp));
    EXPECT_FALSE(fs::exists(*folded_png));
}

TEST(GameJoin, APathTakenByAnotherGameChangesNothing) {
    TestApp app;
    app.exec(two_rows_of_one_game);
    const auto new_cover = cover_webp_path(8);
    ASSERT_TRUE(new_cover);
    test::write_file(*new_cover, "cover of 8");
    const auto before = library_tables(app.db());
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn.has_value());
        const std::vector<RecordedFile> rows = {{3, "/gone/old.sfc"}, {8, "/roms/new.sfc"}};
        auto kept = join_game_rows(**conn, rows, {"Other", "/roms/other.sfc", {}, {}});
        ASSERT_FALSE(kept.has_value());
        EXPECT_EQ(kept.error().code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_FALSE((*conn)->in_transaction());
    }
    EXPECT_EQ(library_tables(app.db()), before);
    EXPECT_EQ(test::read_file(*new_cover), "cover of 8");
}

// A row whose file is gone joins only into a file that no row records, one row per file: two copies of a game
// are two games, and a file out of reach (its drive out) is not gone.
TEST(GameJoin, TheRowFoundAtAnUnrecordedPathIsTheOldestWhoseFileIsGone) {
    const std::string here = "/roms/here.sfc", present = "/roms/copy.sfc", gone = "/roms/gone.sfc",
                      also_gone = "/roms/gone2.sfc", out_of_reach = "/drive/game.sfc";
    const FileGone is_gone = [&](std::string_view path) { return path == gone || path == also_gone; };
    struct Case {
        std::vector<RecordedFile> rows;
        std::optional<std::int64_t> found;
    } cases[] = {
        {{{1, present}}, {}},                            // a copy: its own row
        {{{1, here}}, {}},                               // the file itself
        {{{1, here}, {2, present}}, {}},                 // nothing gone
        {{{1, gone}}, 1},                                // moved here
        {{{3, also_gone}, {2, present}, {1, gone}}, 1},  // the oldest gone, the other left for its own file
        {{{1, here}, {2, gone}}, {}},                    // recorded here: the copy renamed elsewhere is not this
        {{{1, out_of_reach}, {2, gone}}, 2},             // the drive's row is not gone
        {{{1, out_of_reach}}, {}},
    };
    for (const auto& c : cases) {
        const auto found = row_found_at(c.rows, here, is_gone);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found) << c.rows.size();
    }
}

// A file found at a path whose row holds another fingerprint changed where it lies: that row is the file and takes
// the fingerprint; a row of that fingerprint whose file is gone joins only a file found where no row records one.
TEST(GameJoin, TheRowOfAPathWhoseFileChangedIsJoinedUnderTheNewFingerprint) {
    test::TempDir dir;
    const std::string here = (dir.path() / "here.sfc").string(), present = (dir.path() / "copy.sfc").string();
    const std::string gone = (dir.path() / "gone.sfc").string(), unknown = (dir.path() / "new.sfc").string();
    for (const auto& file : {here, present, unknown}) test::write_file(file, "x");
    TestApp app;
    test::add_game(app, {.id = 1, .file_path = gone, .file_hash = "new"});
    test::add_game(app, {.id = 2, .file_path = present, .file_hash = "new"});
    test::add_game(app, {.id = 3, .file_path = here, .file_hash = "old"});
    const RecordedFile row_gone{1, gone}, row_present{2, present}, row_here{3, here};
    struct Case {
        std::vector<RecordedFile> rows;
        std::string path, fingerprint;
        bool path_recorded;
        std::vector<std::int64_t> to_join;
    } cases[] = {
        {{row_gone, row_present}, here, "new", true, {3}},  // changed here: the gone row joins no recorded file
        {{row_present}, here, "new", true, {3}},            // changed here into a copy of another
        {{}, here, "old", true, {}},                        // recorded as it is
        {{row_here}, here, "old", true, {}},
        {{row_present}, unknown, "new", false, {}},             // a copy
        {{row_gone, row_present}, unknown, "new", false, {1}},  // moved here
        {{}, unknown, "x", false, {}},                          // new
    };
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn.has_value());
        for (const auto& c : cases) {
            auto found = file_on_record(**conn, c.rows, c.path, c.fingerprint,
                                        [](std::string_view path) { return !fs::exists(path); });
            ASSERT_TRUE(found.has_value()) << found.error();
            std::vector<std::int64_t> ids;
            for (const auto& row : found->to_join) ids.push_back(row.id);
            EXPECT_EQ(found->path_recorded, c.path_recorded) << c.path << " " << c.fingerprint;
            EXPECT_EQ(ids, c.to_join) << c.path << " " << c.fingerprint;
        }
        auto kept = join_game_rows(**conn, {row_gone, row_here}, {"here", here, "new", {}});
        ASSERT_TRUE(kept.has_value()) << kept.error();
    }
    EXPECT_EQ(test::table_rows(app.db(), "SELECT id, file_path, file_hash FROM games ORDER BY id"),
              (std::vector<std::string>{"1|" + here + "|new", "2|" + present + "|new"}));
}

// The digest of empty content is no file's identity: no row is found under it, nor under no fingerprint at all.
TEST(GameJoin, NoRowsAreRecordedUnderAFingerprintThatIdentifiesNoFile) {
    TestApp app;
    test::add_game(app, {.file_path = "/roms/blank.gb", .file_hash = std::string(empty_content_fingerprint)});
    test::add_game(app, {.file_path = "/roms/unread.gb", .file_hash = ""});
    auto conn = app.db().lock();
    ASSERT_TRUE(conn.has_value());
    for (const std::string_view fingerprint : {empty_content_fingerprint, std::string_view()}) {
        auto rows = recorded_files(**conn, fingerprint);
        ASSERT_TRUE(rows.has_value()) << rows.error();
        EXPECT_TRUE(rows->empty()) << fingerprint;
    }
}

}  // namespace
}  // namespace korvane
