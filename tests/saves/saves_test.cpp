/*
 * Exercises how save-state rows are written, listed and totalled per game, and how commands answer
 * once the database lock is poisoned. Each test puts games into the fixture's database, then calls
 * an upsert function or a command by name and compares rows, JSON or error text. File sizes in the
 * answers come from the disk at call time, so the tests also use paths with no file behind them.
 */
#include <gtest/gtest.h>

#include "saves/saves.h"
#include "saves/save_slots.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;
using test::TestApp;

TEST_F(SavesTest, UpsertKeepsOneRowPerSlot) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    std::expected<std::int64_t, UpsertFailure> first, second, ps2, ps2_again;
    {
        auto conn = app.db().lock();
        first = upsert_save_state(**conn, game, 2, "/a", "/a.png", "2026-01-01T00:00:00+00:00");
        second = upsert_save_state(**conn, game, 2, "/b", std::nullopt, "2026-02-02T00:00:00+00:00");
        ps2 = upsert_ps2_save_state(**conn, game, 5, "/c.p2s", "2026-03-03T00:00:00+00:00");
        (void)upsert_save_state(**conn, game, 5, "/d", "/d.png", "2026-04-04T00:00:00+00:00");
        ps2_again = upsert_ps2_save_state(**conn, game, 5, "/e.p2s", "2026-05-05T00:00:00+00:00");
    }
    ASSERT_TRUE(first && second && ps2 && ps2_again);
    // The game and slot identify a row, so the second upsert returns the first id. It replaces the
    // path, clears the screenshot with its nullopt, and sets updated_at while created_at keeps the
    // January value.
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*ps2, *ps2_again);
    const auto all = rows(game);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].file_path, "/b");
    EXPECT_EQ(all[0].screenshot_path, std::nullopt);
    EXPECT_EQ(all[0].created_at, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(all[0].updated_at, "2026-02-02T00:00:00+00:00");
    EXPECT_EQ(all[1].file_path, "/e.p2s");
    EXPECT_EQ(all[1].screenshot_path, "/d.png");  // the PCSX2 update leaves the screenshot alone
    EXPECT_EQ(all[1].created_at, "2026-03-03T00:00:00+00:00");
}

TEST_F(SavesTest, ListsSlotsInOrderWithCurrentSizes) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(tmp.path() / "three", "333");
    // Inserted as 3, 0, 7 so that the sorted answer cannot come from insertion order. The row
    // whose file is missing is still listed, with size 0.
    add_row(game, 3, tmp.path() / "three");
    add_row(game, 0, tmp.path() / "gone");
    add_row(game, 7, tmp.path() / "three");
    auto listed = app.call("list_save_states", game_arg(game)).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["slot"], 0);
    EXPECT_EQ(listed[0]["file_size"], 0);
    EXPECT_EQ(listed[1]["slot"], 3);
    EXPECT_EQ(listed[1]["file_size"], 3);
    EXPECT_EQ(listed[2]["slot"], 7);
    EXPECT_EQ(listed[1]["updated_at"], nullptr);
    EXPECT_EQ(app.call("list_save_states", game_arg(999)).json, "[]");

    // A blob in the path column fails to read as text, and that one row turns the whole list into
    // an error instead of being skipped.
    app.exec("UPDATE save_states SET file_path = X'00' WHERE slot = 7");  // a row that cannot be read
    EXPECT_TRUE(app.call("list_save_states", game_arg(game)).error().starts_with("Erreur collect : "));
}

TEST_F(SavesTest, GamesWithSaves) {
    const auto zeta = add_game("Zeta", "snes", roms / "Zeta.sfc");
    const auto alpha = add_game("alpha", "nes", roms / "alpha.nes");
    add_game("Sans slot", "nes", roms / "none.nes");
    const auto titled = add_game("zzz", "gba", roms / "zzz.gba");
    app.exec("INSERT INTO metadata (game_id, title) VALUES (" + std::to_string(titled) + ", 'Beta')");
    write_file(tmp.path() / "a", "12345");
    write_file(tmp.path() / "b", "12");
    add_row(zeta, 0, tmp.path() / "a");
    add_row(zeta, 1, tmp.path() / "b");
    // A second row for slot 1 is counted as well: Zeta has three rows and 5 + 2 + 5 = 12 bytes.
    add_row(zeta, 1, tmp.path() / "a");
    add_row(alpha, 0, tmp.path() / "gone");
    add_row(titled, 0, tmp.path() / "b");

    const auto listed = app.call("list_games_with_saves").value();
    // The metadata title Beta replaces the name zzz, and titles sort by byte value, so uppercase
    // Zeta precedes lowercase alpha. The game without rows is absent.
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(
        fmt::format(R"([{{"game_id":{},"title":"Beta","console_id":"gba","state_count":1,"total_size":2}},)"
                    R"({{"game_id":{},"title":"Zeta","console_id":"snes","state_count":3,"total_size":12}},)"
                    R"({{"game_id":{},"title":"alpha","console_id":"nes","state_count":1,"total_size":0}}])",
                    titled, zeta, alpha));
    EXPECT_EQ(listed, expected);
}

TEST_F(SavesTest, PoisonedLockIsAnswered) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    app.db().conn().poison();
    for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
             {"create_save_state", slot_arg(game, 1)},
             {"load_save_state", slot_arg(game, 1)},
             {"list_save_states", game_arg(game)},
             {"delete_save_state", R"({"id":1})"},
             {"delete_all_save_states", game_arg(game)},
             {"list_games_with_saves", "{}"},
             {"auto_index_all_ps2_saves", "{}"},
         }) {
        EXPECT_EQ(app.call(command, payload).error(), poisoned) << command;
    }
    // The folder size is still answered, so it does not depend on the poisoned connection.
    EXPECT_EQ(app.call("get_saves_folder_size").json, "0.0");
}

}  // namespace
}  // namespace korvane
