/*
 * Runs record_found_file over a table of cases, giving each the same two recorded games: row 1,
 * whose file is gone, and row 2, whose file is still there. Each case checks both the answer
 * (inserted, recorded, copy, moved or changed) and the games table afterwards. No files are needed
 * on disk, because the test supplies its own check for gone files.
 */
#include <gtest/gtest.h>

#include "library/found_file.h"
#include "testkit/game_rows.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

// One library, one file found per case, each against the rows of its fingerprint: what the scan and the import
// (copies of a recorded file are games of their own) make of it.
TEST(FoundFile, EachFoundFileIsRecordedOnceAsWhatItIs) {
    struct Case {
        const char* what;
        std::string path, fingerprint;
        bool copy_is_a_game;
        FoundAs as;
        std::string rows_after;  // id|file_path|file_hash|console_id of rows 1 and 2, then the new row if any
    } cases[] = {
        {"new", "/roms/new.gba", "n", false, FoundAs::Inserted,
         "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb,3|/roms/new.gba|n|gba"},
        {"recorded", "/roms/b.gb", "b", false, FoundAs::Recorded, "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb"},
        {"a copy, for a scan", "/roms/c.gb", "b", false, FoundAs::Copy, "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb"},
        {"a copy, for an import", "/roms/c.gb", "b", true, FoundAs::Inserted,
         "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb,3|/roms/c.gb|b|gba"},
        {"moved and renamed to another console", "/roms/a.gba", "a", false, FoundAs::Moved,
         "1|/roms/a.gba|a|gba,2|/roms/b.gb|b|gb"},
        {"changed where it lies", "/roms/b.gb", "x", false, FoundAs::Changed, "1|/gone/a.gb|a|gb,2|/roms/b.gb|x|gb"},
        {"unreadable and recorded", "/roms/b.gb", "", false, FoundAs::Recorded, "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb"},
        {"unreadable and new", "/roms/u.gba", "", false, FoundAs::Inserted,
         "1|/gone/a.gb|a|gb,2|/roms/b.gb|b|gb,3|/roms/u.gba||gba"},
    };
    // A fresh app per case keeps ids predictable: the seeded rows are 1 and 2, and an inserted one
    // is 3.
    for (const auto& c : cases) {
        test::TestApp app;
        test::add_game(app, {.id = 1, .file_path = "/gone/a.gb", .file_hash = "a", .console_id = "gb"});
        test::add_game(app, {.id = 2, .file_path = "/roms/b.gb", .file_hash = "b", .console_id = "gb"});
        // Stands in for the disk: a path under /gone/ counts as missing, whatever else is found as
        // present.
        const FileGone gone = [](std::string_view path) { return path.starts_with("/gone/"); };
        {
            // The lock is held in this block only, so it is free again before table_rows reads the
            // database.
            auto conn = app.db().lock();
            ASSERT_TRUE(conn.has_value());
            const auto rows = recorded_files(**conn, c.fingerprint).value_or(std::vector<RecordedFile>{});
            // The import case passes gba for a .gb file, so its new row shows that the console
            // given is the one stored.
            const std::string console = c.copy_is_a_game || c.path.ends_with(".gba") ? "gba" : "gb";
            // The last callback answers gba for whatever path it gets. The changed case still
            // expects gb, so a file that stays at its path keeps its console.
            auto found = record_found_file(**conn, {"Jeu", c.path, c.fingerprint, console, c.copy_is_a_game}, rows,
                                           gone, [](std::string_view) { return std::optional<std::string>("gba"); });
            ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error();
            EXPECT_EQ(found->as, c.as) << c.what;
        }
        std::string rows_after;
        // COALESCE turns a missing fingerprint into empty text, so the unreadable new file reads
        // "3|/roms/u.gba||gba".
        for (const auto& row : test::table_rows(
                 app.db(), "SELECT id, file_path, COALESCE(file_hash, ''), console_id FROM games ORDER BY id")) {
            rows_after += (rows_after.empty() ? "" : ",") + row;
        }
        EXPECT_EQ(rows_after, c.rows_after) << c.what;
    }
}

}  // namespace
}  // namespace korvane
