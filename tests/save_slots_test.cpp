/*
 * Checks the life of a save state: the launcher copies RetroArch's numbered state files into a
 * folder per console, under the game's fingerprint and slot, and keeps a database row for each.
 * The tests write files and rows through the fixture, then call the app's commands or the indexing
 * functions and compare files, rows, error texts and log messages. RetroArch's files and the
 * launcher's copies live under the same states folder, so many checks make sure that an action on
 * one leaves the other alone. Indexing depends on file times, which the tests set by hand where
 * the order matters.
 */
#include <gtest/gtest.h>

#include "ps2_saves.h"
#include "save_slots.h"
#include "saves.h"
#include "support/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;
using test::TestApp;

TEST_F(SavesTest, RetroArchAndCopyFileNames) {
    // Slot 0 has two possible names. Because this file exists, slot 0 of Game resolves to
    // Game.state0, while Other, which has neither file, resolves to the plain Other.state.
    write_file(states() / "Game.state0");
    struct Case {
        fs::path rom;
        std::int64_t slot;
        std::string expected;  // file name in the states folder, or the error text
    } cases[] = {
        {"/roms/Game.sfc", 0, "Game.state0"},
        {"/roms/Other.sfc", 0, "Other.state"},  // neither file exists
        {"/roms/Game.sfc", 3, "Game.state3"},
        {"/roms/Super.Game.Deluxe.sfc", 1, "Super.Game.Deluxe.state1"},
        {"/roms/.hidden", 2, ".hidden.state2"},
        {"/roms/Game.sfc/", 4, "Game.state4"},
        {"/", 0, "Nom de ROM invalide"},
        {"/roms/..", 0, "Nom de ROM invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string());
        auto path = retroarch_state_path(c.rom, c.slot);
        // A path outside the states folder is printed whole, so it cannot match an expected bare
        // file name by accident.
        EXPECT_EQ(path ? (path->parent_path() == states() ? path->filename().string() : path->string())
                       : path.error(),
                  c.expected);
    }

    // Asking for the picture's path creates nothing, while asking for the state's path creates the
    // console's folder. The checks must keep this order, since the folder stays once it is made.
    EXPECT_FALSE(fs::exists(states() / "snes"));
    EXPECT_EQ(*app_slot_screenshot_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.png", md5));
    EXPECT_FALSE(fs::exists(states() / "snes"));
    EXPECT_EQ(*app_slot_state_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.state", md5));
    EXPECT_TRUE(fs::is_directory(states() / "snes"));

    // Only a console id of [a-z0-9]+ and a fingerprint of 32 hex digits become part of a path.
    const std::string upper_md5 = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_TRUE(app_slot_state_path("3ds", upper_md5, 0).has_value());
    // The hash cases sit at the edges of the rule: 33 digits, 31 digits, 32 characters that are
    // not hexadecimal, and 31 digits followed by a slash, which has the right length but would add
    // a path level.
    for (auto [console, hash] : std::initializer_list<std::pair<std::string, std::string>>{
             {"../../x", md5}, {"..", md5}, {"", md5}, {"SNES", md5}, {"snes/x", md5}, {"sn es", md5},
             {"snes", "../../../x"}, {"snes", ""}, {"snes", "abc123"}, {"snes", std::string(md5) + "0"},
             {"snes", std::string(md5).substr(1)}, {"snes", std::string(32, 'g')},
             {"snes", std::string(md5).substr(0, 31) + "/"}}) {
        SCOPED_TRACE(console + "|" + hash);
        EXPECT_EQ(app_slot_state_path(console, hash, 0).error(),
                  fmt::format("Chemin de save state invalide : {}/{}", console, hash));
        EXPECT_FALSE(app_slot_screenshot_path(console, hash, 0).has_value());
    }
    // A refused console id must be turned down before the folder is created, so no trace of it is
    // left.
    EXPECT_FALSE(fs::exists(states() / "SNES"));
    EXPECT_FALSE(fs::exists(states() / "sn es"));

    // A plain file occupies the name the console's folder needs; the id itself is valid, so the
    // failure comes from creating the folder.
    write_file(states() / "blocked");
    EXPECT_TRUE(app_slot_state_path("blocked", md5, 0).error().starts_with("Erreur création dossier states/blocked : "));

    // Without either variable there is no data folder to build on. This stays at the end because
    // the earlier checks need the states folder to resolve.
    test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    test::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(saves_states_dir().error(), "Impossible de trouver AppData");
    EXPECT_EQ(retroarch_state_path("/roms/Game.sfc", 1).error(), "Impossible de trouver AppData");
    EXPECT_EQ(app.call("get_saves_folder_size").error(), "Impossible de trouver AppData");
}

TEST_F(SavesTest, CreateRefusals) {
    const auto unhashed = add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt);
    const auto hashed = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    // The order of the checks shows in the rows: game 999 does not exist, but with slot 10 or -1
    // the slot is refused first, and only with slot 0 is the missing game reported. The PS2 game
    // gets its own message, as its states are made in PCSX2.
    struct Case {
        std::int64_t game;
        std::int64_t slot;
        std::string error;
    } cases[] = {
        {999, 10, "Slot invalide (0-9 uniquement)"},
        {999, -1, "Slot invalide (0-9 uniquement)"},
        {999, 0, "Jeu introuvable en base de données"},
        {unhashed, 0, "Hash du jeu manquant — impossible de créer le save state"},
        {hashed, 4, "Aucun save state RetroArch trouvé pour le slot 4"},
        {ps2, 2, "Slot 2 non trouvé — créez d'abord le save state dans PCSX2 avec F1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(app.call("create_save_state", slot_arg(c.game, c.slot)).error(), c.error);
    }
    write_file(states() / "Jeu.state1");
    // RetroArch's state is there this time, so every earlier check passes and the copy itself is
    // what fails.
    fs::create_directories(copy_of("snes", md5, 1));  // a folder where the copy goes
    EXPECT_TRUE(app.call("create_save_state", slot_arg(hashed, 1)).error().starts_with("Erreur copie state : "));
}

TEST_F(SavesTest, CreateCopiesRetroArchSlotAndUpdatesAgain) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // Slot 0 is given both file names with different contents, to show which is taken: the state
    // comes from Jeu.state0, but the picture comes from Jeu.state.png.
    write_file(states() / "Jeu.state0", "zero");
    write_file(states() / "Jeu.state", "plain");
    write_file(states() / "Jeu.state.png", "shot");
    write_file(states() / "Jeu.state0.png", "other shot");

    auto created = app.call("create_save_state", slot_arg(game, 0));
    ASSERT_TRUE(created.ok) << created.json;
    const auto copy = copy_of("snes", md5, 0);
    const auto shot = copy_of("snes", md5, 0, ".png");
    EXPECT_EQ(read_file(copy), "zero");
    EXPECT_EQ(read_file(shot), "shot");
    const auto first = created.value();
    // The text must begin with the id, and the keys must come in exactly this order, so the
    // answer's layout is checked as well as its values.
    EXPECT_EQ(first.dump().substr(0, 60).find(R"({"id":)"), 0u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "game_id", "slot", "file_path", "screenshot_path", "file_size",
                                              "created_at", "updated_at"}));
    EXPECT_EQ(first["file_path"], copy.string());
    EXPECT_EQ(first["screenshot_path"], shot.string());
    EXPECT_EQ(first["file_size"], 4);
    // The answer fills updated_at with the creation time, while the row itself leaves it empty
    // until a second save.
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_EQ(rows(game).at(0).updated_at, std::nullopt);

    // The new text is ten bytes long, against four before. With Jeu.state.png gone the picture
    // becomes null, even though Jeu.state0.png is still there: creating a copy does not fall back
    // to it.
    write_file(states() / "Jeu.state0", "zero again");
    fs::remove(states() / "Jeu.state.png");
    auto again = app.call("create_save_state", slot_arg(game, 0)).value();
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["file_size"], 10);
    EXPECT_EQ(again["screenshot_path"], nullptr);
    EXPECT_EQ(again["created_at"], again["updated_at"]);
    // Saving the slot again updates the same row: its id and creation time stay, and only
    // updated_at moves to the time of the new copy.
    const auto row = rows(game).at(0);
    EXPECT_EQ(rows(game).size(), 1u);
    EXPECT_EQ(row.created_at, first["created_at"]);
    EXPECT_EQ(row.updated_at, again["updated_at"]);
    EXPECT_EQ(read_file(copy), "zero again");

    // Other slots use their number for the picture too, so slot 7 takes Jeu.state7.png.
    write_file(states() / "Jeu.state7", "seven");
    write_file(states() / "Jeu.state7.png", "seven shot");
    auto seventh = app.call("create_save_state", slot_arg(game, 7)).value();
    EXPECT_EQ(seventh["screenshot_path"], copy_of("snes", md5, 7, ".png").string());
    EXPECT_EQ(read_file(copy_of("snes", md5, 7, ".png")), "seven shot");
}

TEST_F(SavesTest, LoadPreparesTheResumeStateAndEverySlotSurvives) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // The copies are written without any rows, so the successful load below shows that restoring
    // relies on the copy's file rather than on the database.
    write_file(copy_of("snes", md5, 0), "zero");
    write_file(copy_of("snes", md5, 5), "five");
    write_file(states() / "Jeu.state", "zero");  // RetroArch's slot 0, already indexed
    write_file(states() / "Jeu.state5", "retroarch five");
    const auto resume = states() / "Jeu.state.auto";

    // Restoring writes RetroArch's auto-load state only: no numbered slot file is written over.
    EXPECT_EQ(app.call("load_save_state", slot_arg(game, 5)).json, "null");
    EXPECT_EQ(read_file(resume), "five");
    EXPECT_EQ(read_file(states() / "Jeu.state"), "zero");
    EXPECT_EQ(read_file(states() / "Jeu.state5"), "retroarch five");
    EXPECT_FALSE(fs::exists(states() / "Jeu.state0"));

    // A play that saves nothing changes no copy, and the resume state has served.
    const auto first_start = session_start_instant();
    EXPECT_EQ(index_save_states_after_session(app.db(), game, first_start), 0);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");
    EXPECT_FALSE(fs::exists(resume));

    // Restore again, then a play that saves slot 0: that save is taken, the resume state is not.
    EXPECT_TRUE(app.call("load_save_state", slot_arg(game, 5)).ok);
    const auto second_start = session_start_instant();
    write_file(states() / "Jeu.state", "saved in play");
    // The time is set one second past the start, so the state counts as saved during the session
    // however coarse the file system's clock is.
    fs::last_write_time(states() / "Jeu.state", second_start + std::chrono::seconds(1));
    // One slot is counted: the resume state was also present, but it is removed rather than
    // indexed.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, second_start), 1);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "saved in play");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");
    EXPECT_FALSE(fs::exists(resume));

    // A row alone is not enough: no file exists for slot 6, so the load is refused.
    add_row(game, 6, copy_of("snes", md5, 6));
    EXPECT_EQ(app.call("load_save_state", slot_arg(game, 6)).error(), "Save state slot 6 introuvable");
    EXPECT_EQ(app.call("load_save_state", slot_arg(999, 0)).error(), "Jeu introuvable en base de données");
    const auto unhashed = add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt);
    // The missing fingerprint leaves the part after "snes/" empty, and the path check is what
    // rejects it.
    EXPECT_EQ(app.call("load_save_state", slot_arg(unhashed, 0)).error(), "Chemin de save state invalide : snes/");

    // A file inside keeps the folder from being removed or replaced as if it were a plain file, so
    // the copy must fail.
    fs::create_directories(resume / "inside");  // the resume state's place is a folder
    EXPECT_TRUE(
        app.call("load_save_state", slot_arg(game, 5)).error().starts_with("Erreur copie state vers RetroArch : "));
}

TEST_F(SavesTest, DeletesCopiesAndRowsOnly) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(copy_of("snes", md5, 2), "copy");
    write_file(copy_of("snes", md5, 2, ".png"), "shot");
    write_file(states() / "Jeu.state2", "retroarch");
    // Slot 2 gets two rows for one file. Deleting by the first id must clear both, or the second
    // would point at a copy that no longer exists.
    const auto id = add_row(game, 2, copy_of("snes", md5, 2));
    add_row(game, 2, copy_of("snes", md5, 2));
    // The slot 4 row has no file yet; it survives the deletion of slot 2 and serves the failure
    // case at the end.
    add_row(game, 4, copy_of("snes", md5, 4));
    test::LogCapture log;

    EXPECT_EQ(app.call("delete_save_state", R"({"id":999})").error(), "Save state ID 999 introuvable");
    EXPECT_EQ(app.call("delete_save_state", R"({"id":)" + std::to_string(id) + "}").json, "null");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2)));
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2, ".png")));
    EXPECT_TRUE(fs::exists(states() / "Jeu.state2"));
    ASSERT_EQ(rows(game).size(), 1u);  // both rows of slot 2 went

    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    // This state sits in a folder outside the launcher's copies, so deleting removes its rows and
    // leaves the file.
    const auto p2s = tmp.path() / "sstates" / "Course.01.p2s";
    write_file(p2s);
    add_row(ps2, 1, p2s);
    add_row(ps2, 1, p2s);
    // The result counts rows, not files: two rows share one .p2s file and the answer is 2. Calling
    // it again finds nothing and answers 0 without an error.
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "2");
    EXPECT_TRUE(fs::exists(p2s));
    EXPECT_TRUE(rows(ps2).empty());
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "0");
    // The single deletion logs one line although two rows went. Deleting everything logs a line
    // for each row and then a total, which is written even when it is 0; the unknown id logs
    // nothing.
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              (std::vector<std::string>{fmt::format("Save state supprimé — jeu {} slot 2", game),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("2 save state(s) supprimé(s) pour le jeu {}", ps2),
                                        fmt::format("0 save state(s) supprimé(s) pour le jeu {}", ps2)}));

    write_file(copy_of("snes", md5, 4) / "inside");  // a folder that cannot be removed as a file
    // When the file cannot be removed the row must stay, so the slot remains listed and can be
    // deleted later.
    EXPECT_TRUE(app.call("delete_all_save_states", game_arg(game)).error().starts_with("Erreur suppression state : "));
    EXPECT_EQ(rows(game).size(), 1u);
}

TEST_F(SavesTest, IndexingAfterPlayCopiesNewerSlots) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // One fixed instant serves as the base for the file times, so differences of a nanosecond are
    // exact and do not depend on how fast the test runs.
    const auto now = fs::file_time_type::clock::now();
    write_file(states() / "Jeu.state", "zero");  // slot 0 without a .state0
    write_file(states() / "Jeu.state0.png", "zero shot");
    write_file(states() / "Jeu.state1", "one");
    write_file(states() / "Jeu.state2", "two");
    write_file(states() / "Jeu.state3", "three");
    write_file(copy_of("snes", md5, 1), "old one");
    write_file(copy_of("snes", md5, 2), "same time");
    write_file(copy_of("snes", md5, 3), "later copy");
    // Slot 1's state is one nanosecond newer than its copy and is taken; slot 2 has equal times
    // and slot 3 a later copy, so both are left alone. A state must be strictly newer to replace a
    // copy.
    fs::last_write_time(states() / "Jeu.state1", now);
    fs::last_write_time(copy_of("snes", md5, 1), now - std::chrono::nanoseconds(1));
    fs::last_write_time(states() / "Jeu.state2", now);
    fs::last_write_time(copy_of("snes", md5, 2), now);
    fs::last_write_time(states() / "Jeu.state3", now);
    fs::last_write_time(copy_of("snes", md5, 3), now + std::chrono::seconds(1));
    const auto session_start = now - std::chrono::seconds(10);
    write_file(states() / "Jeu.state4", "before the session");
    // Slot 4 has no copy at all, yet it is skipped because its state dates from one nanosecond
    // before the session. With slots 0 and 1 taken, the count is 2.
    fs::last_write_time(states() / "Jeu.state4", session_start - std::chrono::nanoseconds(1));
    test::LogCapture log;

    EXPECT_EQ(index_save_states_after_session(app.db(), game, session_start), 2);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    EXPECT_EQ(read_file(copy_of("snes", md5, 0, ".png")), "zero shot");
    EXPECT_EQ(read_file(copy_of("snes", md5, 1)), "one");
    EXPECT_EQ(read_file(copy_of("snes", md5, 2)), "same time");
    EXPECT_EQ(read_file(copy_of("snes", md5, 3)), "later copy");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 4)));
    const auto indexed = rows(game);
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0].slot, 0);
    // Indexing does find the picture under Jeu.state0.png, although the state itself has the plain
    // name.
    EXPECT_EQ(indexed[0].screenshot_path, copy_of("snes", md5, 0, ".png").string());
    EXPECT_EQ(indexed[1].slot, 1);
    EXPECT_EQ(indexed[1].screenshot_path, std::nullopt);
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              std::vector<std::string>{fmt::format("2 save state(s) indexé(s) pour le jeu {}", game)});

    // The ROM has the same file name in another folder, so RetroArch's state files match this game
    // too; the missing fingerprint alone brings the count to 0.
    const auto unhashed = add_game("Jeu", "snes", roms / "Other" / "Jeu.sfc", std::nullopt);
    const auto empty = add_game("Vide", "snes", roms / "Vide.sfc");
    EXPECT_EQ(index_save_states_after_session(app.db(), unhashed, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), empty, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), 999, session_start).error(),
              "Jeu introuvable en base de données");
    // Runs that index nothing, or that fail on an unknown game, add no message to the one already
    // logged.
    EXPECT_EQ(log.messages("korvane_lib::saves").size(), 1u);
}

TEST_F(SavesTest, OnlyWrittenRowsAreCounted) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Sky Racer X", "ps2", roms / "Sky Racer X.iso");
    write_file(states() / "Jeu.state1", "one");
    write_file(tmp.path() / "PCSX2" / "sstates" / "Sky Racer X.03.p2s");
    set_ps2_emulator(tmp.path() / "PCSX2" / "pcsx2-qt");
    // The trigger makes every insert fail while the files stay readable, which separates finding a
    // state from recording it. A refused row is not an error for the caller: it is left out of the
    // count, and a count of 0 is not logged.
    app.exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON save_states BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    test::LogCapture log;
    // The earliest possible time as session start lets every state file pass the session check.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 0);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 0);
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");
    EXPECT_TRUE(log.messages("korvane_lib::saves").empty());

    app.exec("DROP TRIGGER refuse_rows");
    write_file(states() / "Jeu.state1", "one again");
    // The refused run may already have left a copy of slot 1. Moving the state an hour ahead makes
    // it newer than such a copy, so it is taken again; the PS2 state needs no such step.
    fs::last_write_time(states() / "Jeu.state1", fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 1);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 1);
}

TEST_F(SavesTest, IndexingStopsAtAFailedCopy) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    for (const char* name : {"Jeu.state0", "Jeu.state1", "Jeu.state2", "Jeu.state3"}) write_file(states() / name);
    fs::create_directories(copy_of("snes", md5, 2));  // the copy of slot 2 cannot be written
    // The folder in the copy's place has just been created, so its time could be later than the
    // state's and the slot would be skipped. An hour ahead forces the copy to be tried.
    fs::last_write_time(states() / "Jeu.state2", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto indexed = index_save_states_after_session(app.db(), game, fs::file_time_type::min());
    ASSERT_FALSE(indexed.has_value());
    EXPECT_TRUE(indexed.error().starts_with("Erreur copie state slot 2 : ")) << indexed.error();
    // Slots are handled in rising order and each row is written before the next slot is tried: 0
    // and 1 are kept, 2 fails, and 3 gets no row although its state was ready.
    const auto kept = rows(game);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].slot, 0);
    EXPECT_EQ(kept[1].slot, 1);
}

}  // namespace
}  // namespace korvane
