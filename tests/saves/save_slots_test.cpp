/*
 * Follows a save slot through its whole life: RetroArch's state file is copied under the states
 * folder by console and fingerprint, a database row records the copy, a resume hands it back to
 * RetroArch as an entry state, and a delete takes copy and row away. The tests share a fixture
 * with a temporary data folder, a database and app commands, and many check disk and rows
 * together, because a failure on one side must leave the other as it was. File times decide which
 * slot-0 file is used and what a play has saved, so tests set them explicitly instead of sleeping.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "library/database.h"
#include "platform/process.h"
#include "saves/ps2_saves.h"
#include "saves/save_slots.h"
#include "saves/saves.h"
#include "saves/saves_folder_size.h"
#include "testkit/database_lock.h"
#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "testkit/mounts.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;
using test::TestApp;
using namespace std::chrono_literals;

// Covers both naming schemes: RetroArch's, built from the ROM's stem and the slot, and the app's
// own, built from console id, fingerprint and slot.
TEST_F(SavesTest, RetroArchAndCopyFileNames) {
    // This file alone makes slot 0 of Game resolve to "Game.state0"; Other has no such file and
    // gets the plain "Other.state".
    write_file(states() / "Game.state0");
    // Only the last extension is cut, so "Super.Game.Deluxe.sfc" keeps its inner dots, and the
    // leading dot of ".hidden" starts no extension. A trailing slash is ignored, while "/" and
    // ".." leave no name to build on. Slot 12 is accepted here: the 0-9 limit belongs to the
    // create command.
    struct Case {
        fs::path rom;
        std::int64_t slot;
        std::string expected;  // file name in the states folder, or the error text
    } cases[] = {
        {"/roms/Game.sfc", 0, "Game.state0"},   {"/roms/Other.sfc", 0, "Other.state"},  // neither file exists
        {"/roms/Game.sfc", 3, "Game.state3"},   {"/roms/Super.Game.Deluxe.sfc", 1, "Super.Game.Deluxe.state1"},
        {"/roms/.hidden", 2, ".hidden.state2"}, {"/roms/Game.sfc/", 4, "Game.state4"},
        {"/", 0, "Nom de ROM invalide"},        {"/roms/..", 0, "Nom de ROM invalide"},
        {"/roms/Game.sfc", 12, "Game.state12"}, {"/roms/Game.sfc", auto_slot, "Game.state.auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom.string());
        auto path = retroarch_state_path(states(), c.rom, c.slot);
        // A path outside the states folder is compared in full, so a right file name in a wrong
        // folder still fails.
        EXPECT_EQ(path ? (path->parent_path() == states() ? path->filename().string() : path->string()) : path.error(),
                  c.expected);
    }

    // The order of these checks matters. Asking for the screenshot path creates nothing, while
    // asking for the state path creates the console's folder, after which the first could no
    // longer be shown.
    EXPECT_FALSE(fs::exists(states() / "snes"));
    EXPECT_EQ(*app_slot_screenshot_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.png", md5));
    EXPECT_FALSE(fs::exists(states() / "snes"));
    EXPECT_EQ(*app_slot_state_path("snes", md5, 3), states() / "snes" / fmt::format("{}_slot3.state", md5));
    EXPECT_TRUE(fs::is_directory(states() / "snes"));

    // Only a console id of [a-z0-9]+ and a fingerprint of 32 hex digits become part of a path.
    const std::string upper_md5 = "0123456789ABCDEF0123456789ABCDEF";
    // Upper-case hex digits pass in a fingerprint, although upper-case letters are refused in a
    // console id.
    EXPECT_TRUE(app_slot_state_path("3ds", upper_md5, 0).has_value());
    // The bad fingerprints are one digit too long, one too short, of the right length with a
    // letter past f, and of the right length ending in a slash, so neither a length check nor a
    // character check alone would catch them all.
    for (auto [console, hash] :
         std::initializer_list<std::pair<std::string, std::string>>{{"../../x", md5},
                                                                    {"..", md5},
                                                                    {"", md5},
                                                                    {"SNES", md5},
                                                                    {"snes/x", md5},
                                                                    {"sn es", md5},
                                                                    {"snes", "../../../x"},
                                                                    {"snes", ""},
                                                                    {"snes", "abc123"},
                                                                    {"snes", std::string(md5) + "0"},
                                                                    {"snes", std::string(md5).substr(1)},
                                                                    {"snes", std::string(32, 'g')},
                                                                    {"snes", std::string(md5).substr(0, 31) + "/"}}) {
        SCOPED_TRACE(console + "|" + hash);
        EXPECT_EQ(app_slot_state_path(console, hash, 0).error(),
                  fmt::format("Chemin de save state invalide : {}/{}", console, hash));
        EXPECT_FALSE(app_slot_screenshot_path(console, hash, 0).has_value());
    }
    // A refused id must be turned down before the folder is created, or the refusal would still
    // leave a directory behind.
    EXPECT_FALSE(fs::exists(states() / "SNES"));
    EXPECT_FALSE(fs::exists(states() / "sn es"));

    // A plain file holds the name of the console's folder, so the id is valid but the folder can't
    // be created.
    write_file(states() / "blocked");
    EXPECT_TRUE(
        app_slot_state_path("blocked", md5, 0).error().starts_with("Erreur création dossier states/blocked : "));

    const auto game = add_game("Game", "snes", "/roms/Game.sfc");
    // With both variables unset there is no base for the data folder. The commands must pass that
    // error on rather than fall back to some other path.
    test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    test::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(saves_states_dir().error(), "Impossible de trouver AppData");
    EXPECT_EQ(app.call("create_save_state", slot_arg(game, 1)).error(), "Impossible de trouver AppData");
    EXPECT_EQ(app.call("get_saves_folder_size").error(), "Impossible de trouver AppData");
}

// The cases also fix the order of the checks. Game 999 does not exist, yet with slot 10 or -1 the
// answer is about the slot; with slot 0 it is about the game. The missing fingerprint is reported
// before any RetroArch file is looked for.
TEST_F(SavesTest, CreateRefusals) {
    const auto unhashed = add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt);
    const auto hashed = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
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
    fs::create_directories(copy_of("snes", md5, 1));  // a folder where the copy goes
    EXPECT_TRUE(app.call("create_save_state", slot_arg(hashed, 1)).error().starts_with("Erreur copie state : "));
}

// Creates the same slot twice. The second call must reuse the row and replace the copy, and it
// must drop the screenshot when the new source has none.
TEST_F(SavesTest, CreateCopiesRetroArchSlotAndUpdatesAgain) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto now = fs::file_time_type::clock::now();
    write_file(states() / "Jeu.state0", "zero");
    write_file(states() / "Jeu.state", "plain");
    write_file(states() / "Jeu.state.png", "shot");
    write_file(states() / "Jeu.state0.png", "zero shot");
    // Puts the plain file five seconds behind "Jeu.state0", so the first create takes "zero".
    // Further down the plain file is moved five seconds ahead, and the choice flips.
    fs::last_write_time(states() / "Jeu.state", now - std::chrono::seconds(5));
    fs::last_write_time(states() / "Jeu.state0", now);

    // Of RetroArch's two slot-0 files the one written last is taken, with its own screenshot.
    auto created = app.call("create_save_state", slot_arg(game, 0));
    ASSERT_TRUE(created.ok) << created.json;
    const auto copy = copy_of("snes", md5, 0);
    const auto shot = copy_of("snes", md5, 0, ".png");
    EXPECT_EQ(read_file(copy), "zero");
    EXPECT_EQ(read_file(shot), "zero shot");
    const auto first = created.value();
    EXPECT_EQ(first.dump().substr(0, 60).find(R"({"id":)"), 0u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // The keys are compared as a sequence, so moving a field in the answer fails here even when
    // the content is the same.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "game_id", "slot", "file_path", "screenshot_path", "file_size",
                                              "created_at", "updated_at"}));
    EXPECT_EQ(first["file_path"], copy.string());
    EXPECT_EQ(first["screenshot_path"], shot.string());
    EXPECT_EQ(first["file_size"], 4);
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    // The answer repeats the creation time as its update time, but the row itself has no update
    // time until the slot is created again.
    EXPECT_EQ(rows(game).at(0).updated_at, std::nullopt);

    write_file(states() / "Jeu.state", "zero again");
    fs::last_write_time(states() / "Jeu.state", now + std::chrono::seconds(5));
    // "Jeu.state0.png" is still there. The null screenshot below shows that a picture is taken
    // only from the file that was chosen, never from the other slot-0 file.
    fs::remove(states() / "Jeu.state.png");
    auto again = app.call("create_save_state", slot_arg(game, 0)).value();
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["file_size"], 10);
    EXPECT_EQ(again["screenshot_path"], nullptr);
    EXPECT_EQ(again["created_at"], again["updated_at"]);
    const auto row = rows(game).at(0);
    EXPECT_EQ(rows(game).size(), 1u);
    // The row keeps its first creation time and gets the new update time, while the answer to the
    // second call gives the new time for both.
    EXPECT_EQ(row.created_at, first["created_at"]);
    EXPECT_EQ(row.updated_at, again["updated_at"]);
    EXPECT_EQ(read_file(copy), "zero again");

    // For a slot other than 0 there is a single RetroArch name, and its screenshot is that name
    // with ".png" added.
    write_file(states() / "Jeu.state7", "seven");
    write_file(states() / "Jeu.state7.png", "seven shot");
    auto seventh = app.call("create_save_state", slot_arg(game, 7)).value();
    EXPECT_EQ(seventh["screenshot_path"], copy_of("snes", md5, 7, ".png").string());
    EXPECT_EQ(read_file(copy_of("snes", md5, 7, ".png")), "seven shot");

    // An empty RetroArch file is no state: the good copy stays.
    write_file(states() / "Jeu.state7", "");
    EXPECT_EQ(app.call("create_save_state", slot_arg(game, 7)).error(),
              "Save state RetroArch du slot 7 vide : rien à copier");
    EXPECT_EQ(read_file(copy_of("snes", md5, 7)), "seven");
}

// Loading only records a request for the next launch. The entry state is written later by
// write_resume_state, so here the states folder must stay without one.
TEST_F(SavesTest, LoadAsksTheNextLaunchToResumeAndWritesNothingYet) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(copy_of("snes", md5, 5), "five");
    // Slot 7 has a copy of zero bytes, which must be refused differently from slot 6, whose copy
    // does not exist.
    write_file(copy_of("snes", md5, 7), "");
    // Returns a copy of the request, so the lock is held only while it is read and the checks
    // below can't block a command.
    const auto pending = [&] { return **app.state().launch->resume.lock(); };

    EXPECT_EQ(app.call("load_save_state", slot_arg(game, 5)).json, "null");
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->game_id, game);
    EXPECT_EQ(pending()->slot, 5);
    EXPECT_FALSE(fs::exists(states() / "Jeu.state5.entry"));

    // A slot without a usable copy is refused and asks for nothing.
    **app.state().launch->resume.lock() = std::nullopt;
    // Slot 6 gets a row but no file: a row alone must not be enough to load.
    add_row(game, 6, copy_of("snes", md5, 6));
    struct Case {
        std::int64_t game;
        std::int64_t slot;
        std::string error;
    } cases[] = {
        {game, 6, "Save state slot 6 introuvable"},
        {game, 7, "Save state slot 7 vide : il ne peut pas être chargé"},
        {999, 0, "Jeu introuvable en base de données"},
        {add_game("Sans hash", "snes", roms / "Sans.sfc", std::nullopt), 0, "Chemin de save state invalide : snes/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(app.call("load_save_state", slot_arg(c.game, c.slot)).error(), c.error);
        // Checked after each refusal, since a request left behind would make the next launch
        // resume from a state that can't be used.
        EXPECT_FALSE(pending());
    }
}

// Writes entry states and then indexes two plays, one that saves nothing and one that saves slot
// 0. RetroArch's files hold other bytes than the copies where a mix-up would matter, so an
// overwrite in either direction shows in the content.
TEST_F(SavesTest, ResumeStateIsWrittenFromTheCopyAndEverySlotSurvives) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(copy_of("snes", md5, 0), "zero");
    write_file(copy_of("snes", md5, 5), "five");
    write_file(states() / "Jeu.state", "zero");  // RetroArch's slot 0, already indexed
    write_file(states() / "Jeu.state5", "retroarch five");
    write_file(states() / "Jeu.state.auto", "the player's auto save");
    const auto entry = states() / "Jeu.state5.entry";

    // Only the entry state, a name RetroArch only reads, is written: no file of RetroArch's is written over.
    EXPECT_EQ(write_resume_state(app.db(), {game, 5}, states()), entry);
    EXPECT_EQ(read_file(entry), "five");
    EXPECT_EQ(read_file(states() / "Jeu.state"), "zero");
    EXPECT_EQ(read_file(states() / "Jeu.state5"), "retroarch five");
    EXPECT_EQ(read_file(states() / "Jeu.state.auto"), "the player's auto save");
    // Resuming must not create a slot-0 file either, because that name would then compete with the
    // player's "Jeu.state".
    EXPECT_FALSE(fs::exists(states() / "Jeu.state0"));
    remove_resume_state(entry);
    EXPECT_FALSE(fs::exists(entry));
    // Slot 0 and the Auto slot, on which RetroArch cannot be started, resume through its slot 1.
    EXPECT_EQ(entry_slot_for(0), 1);
    EXPECT_EQ(entry_slot_for(auto_slot), 1);
    // The entry state is named after slot 1 but carries slot 0's bytes: the number in the name is
    // where RetroArch is started, not which copy is used.
    EXPECT_EQ(write_resume_state(app.db(), {game, 0}, states()), states() / "Jeu.state1.entry");
    EXPECT_EQ(read_file(states() / "Jeu.state1.entry"), "zero");

    // A play that saves nothing changes no copy, and the entry state is no slot.
    EXPECT_TRUE(write_resume_state(app.db(), {game, 5}, states()));
    // Taken after the files above were written, so they all count as older than the play and
    // nothing is indexed, even where RetroArch's bytes differ from the copy's, as in slot 5.
    const auto first_start = session_start_instant();
    EXPECT_EQ(index_save_states_after_session(app.db(), game, first_start), 0);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");

    // A play that saves slot 0: that save is taken; the player's auto save, older, is neither taken nor removed.
    const auto second_start = session_start_instant();
    // The copy is put one second before the start and RetroArch's file exactly on it. A file
    // written at the very instant the play starts therefore still belongs to the play.
    fs::last_write_time(copy_of("snes", md5, 0), second_start - std::chrono::seconds(1));
    write_file(states() / "Jeu.state", "saved in play");
    fs::last_write_time(states() / "Jeu.state", second_start);
    EXPECT_EQ(index_save_states_after_session(app.db(), game, second_start), 1);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "saved in play");
    EXPECT_EQ(read_file(copy_of("snes", md5, 5)), "five");
    EXPECT_EQ(read_file(states() / "Jeu.state.auto"), "the player's auto save");

    // Slot 6 has no copy, and the error names the slot asked for.
    EXPECT_EQ(write_resume_state(app.db(), {game, 6}, states()).error(), "Save state slot 6 introuvable");
    fs::remove(entry);
    fs::create_directories(entry / "inside");  // the entry state's place is a folder
    EXPECT_TRUE(
        write_resume_state(app.db(), {game, 5}, states()).error().starts_with("Erreur copie state vers RetroArch : "));
    remove_resume_state(entry);  // a folder there is not the program's to remove
    EXPECT_TRUE(fs::is_directory(entry / "inside"));
}

// For a RetroArch game the app's copy and its screenshot are deleted with the row, and RetroArch's
// own file stays. For a PS2 game the row points at PCSX2's own file, so only the rows go.
TEST_F(SavesTest, DeletesCopiesAndRowsOnly) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    write_file(copy_of("snes", md5, 2), "copy");
    write_file(copy_of("snes", md5, 2, ".png"), "shot");
    write_file(states() / "Jeu.state2", "retroarch");
    const auto id = add_row(game, 2, copy_of("snes", md5, 2));
    // A second row for slot 2. Deleting by the id of the first must remove both, or the slot would
    // still be listed with its file gone.
    add_row(game, 2, copy_of("snes", md5, 2));
    add_row(game, 4, copy_of("snes", md5, 4));
    test::LogCapture log;

    EXPECT_EQ(app.call("delete_save_state", R"({"id":999})").error(), "Save state ID 999 introuvable");
    EXPECT_EQ(app.call("delete_save_state", R"({"id":)" + std::to_string(id) + "}").json, "null");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2)));
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 2, ".png")));
    EXPECT_TRUE(fs::exists(states() / "Jeu.state2"));
    ASSERT_EQ(rows(game).size(), 1u);  // both rows of slot 2 went

    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    const auto p2s = tmp.path() / "sstates" / "Course.01.p2s";
    write_file(p2s);
    add_row(ps2, 1, p2s);
    add_row(ps2, 1, p2s);
    // The answer counts rows, not slots: two rows of slot 1 give 2. With nothing left the command
    // still succeeds and answers 0.
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "2");
    EXPECT_TRUE(fs::exists(p2s));
    EXPECT_TRUE(rows(ps2).empty());
    EXPECT_EQ(app.call("delete_all_save_states", game_arg(ps2)).json, "0");
    // The log is compared whole and in order. The refused id 999 adds no line, the two rows of the
    // RetroArch slot share one, and the PS2 rows get one each.
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              (std::vector<std::string>{fmt::format("Save state supprimé — jeu {} slot 2", game),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("Save state supprimé — jeu {} slot 1", ps2),
                                        fmt::format("2 save state(s) supprimé(s) pour le jeu {}", ps2),
                                        fmt::format("0 save state(s) supprimé(s) pour le jeu {}", ps2)}));

    write_file(copy_of("snes", md5, 4) / "inside");  // a folder that cannot be removed as a file
    EXPECT_TRUE(app.call("delete_all_save_states", game_arg(game)).error().starts_with("Erreur suppression state : "));
    // The row of slot 4 must outlive the failed removal, so that the slot can still be seen and
    // deleted later.
    EXPECT_EQ(rows(game).size(), 1u);
}

// Every file of a slot's folder, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // With an error code a folder that can't be opened gives an empty map instead of an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

// Deleting touches files and rows, and the database can refuse after the files were dealt with.
// Both delete commands are tried while another connection holds the write lock, and neither may
// cost the slot anything.
TEST_F(SavesTest, ADeleteTheDatabaseRefusesKeepsTheSlotWhole) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto folder = states() / "snes";
    write_file(copy_of("snes", md5, 1), "one");
    write_file(copy_of("snes", md5, 1, ".png"), "shot");
    write_file(copy_of("snes", md5, 2), "two");
    const auto id = add_row(game, 1, copy_of("snes", md5, 1));
    add_row(game, 2, copy_of("snes", md5, 2));
    // Names and bytes are both recorded, hidden files included, so a file left under a temporary
    // name would show up as a difference.
    const auto before = folder_files(folder);
    const std::string one = R"({"id":)" + std::to_string(id) + "}";
    {
        // The lock lives only as long as this block. The same delete is repeated after it and must
        // then succeed.
        test::DatabaseWriteLock other_program(test::library_file(app.home().data_dir()));
        EXPECT_EQ(app.call("delete_save_state", one).error(), "Erreur suppression DB : database is locked");
        EXPECT_EQ(app.call("delete_all_save_states", game_arg(game)).error(),
                  "Erreur suppression DB : database is locked");
    }
    EXPECT_EQ(folder_files(folder), before);
    EXPECT_EQ(rows(game).size(), 2u);
    // Three bytes is the length of "one": the listing finds the copy under its own name again.
    EXPECT_EQ(app.call("list_save_states", game_arg(game)).value().at(0)["file_size"], 3);

    // Slot 1 goes with its screenshot, and slot 2 is untouched by the delete of its neighbour.
    EXPECT_EQ(app.call("delete_save_state", one).json, "null");
    EXPECT_EQ(folder_files(folder), (std::map<std::string, std::string>{{md5 + std::string("_slot2.state"), "two"}}));
    EXPECT_EQ(rows(game).size(), 1u);
}

// The reverse of the locked database: here the files can't be changed, so the row must stay too.
TEST_F(SavesTest, ADeleteOnAReadOnlyStatesFolderKeepsTheSlotWhole) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    // The mount covers the console's folder, so the files have to be written after it and before
    // it turns read-only.
    test::TmpfsMount disk(states() / "snes");
    write_file(copy_of("snes", md5, 1), "one");
    write_file(copy_of("snes", md5, 1, ".png"), "shot");
    const auto id = add_row(game, 1, copy_of("snes", md5, 1));
    disk.remount_read_only();
    EXPECT_EQ(app.call("delete_save_state", R"({"id":)" + std::to_string(id) + "}").error(),
              "Erreur suppression state : Read-only file system (os error 30)");
    EXPECT_EQ(folder_files(states() / "snes"),
              (std::map<std::string, std::string>{{md5 + std::string("_slot1.png"), "shot"},
                                                  {md5 + std::string("_slot1.state"), "one"}}));
    EXPECT_EQ(rows(game).size(), 1u);
}

// A missing row answers "not found"; a row that cannot be read answers why.
TEST_F(SavesTest, AFailedReadIsToldApartFromAMissingRow) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Course", "ps2", roms / "Course.iso");
    const auto unreadable = add_game("Cassé", "snes", roms / "Casse.sfc", "fedcba9876543210fedcba9876543210");
    // SQLite stores a blob in the column whatever its declared type. This one game row then fails
    // when read as text, while the other games remain readable.
    app.exec("UPDATE games SET console_id = X'00' WHERE id = " + std::to_string(unreadable));
    write_file(copy_of("snes", md5, 3), "three");
    const auto id = add_row(game, 3, copy_of("snes", md5, 3));
    const std::string no_table = "no such table: save_states";
    struct Case {
        const char* name;
        std::string command;
        std::string payload;
        std::string error;
        // Set for the cases where the save_states table has to be out of reach while the command
        // runs.
        bool tables_renamed;
    } cases[] = {
        {"no such slot row", "delete_save_state", R"({"id":999})", "Save state ID 999 introuvable", false},
        {"slot rows unreadable", "delete_save_state", R"({"id":)" + std::to_string(id) + "}",
         fmt::format("Erreur lecture save state ID {} : {}", id, no_table), true},
        {"no such game", "create_save_state", slot_arg(999, 1), "Jeu introuvable en base de données", false},
        {"game row unreadable", "create_save_state", slot_arg(unreadable, 1),
         "Erreur lecture jeu : Invalid column type Blob at index: 1, name: console_id", false},
        {"no PS2 slot row", "load_save_state", slot_arg(ps2, 1), "Save state PS2 slot 1 introuvable", false},
        {"PS2 slot rows unreadable", "load_save_state", slot_arg(ps2, 1),
         "Erreur lecture save state PS2 slot 1 : " + no_table, true},
        {"PS2 slot rows unreadable at creation", "create_save_state", slot_arg(ps2, 1),
         "Erreur lecture slot 1 : " + no_table, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Renaming the table makes reads of slot rows fail without losing them. It is renamed back
        // right after the call, because the next case and the final checks need it.
        if (c.tables_renamed) app.exec("ALTER TABLE save_states RENAME TO save_states_kept");
        EXPECT_EQ(app.call(c.command, c.payload).error(), c.error);
        if (c.tables_renamed) app.exec("ALTER TABLE save_states_kept RENAME TO save_states");
    }
    // The failed delete of slot 3 must have removed neither the copy nor the row.
    EXPECT_EQ(read_file(copy_of("snes", md5, 3)), "three");
    EXPECT_EQ(rows(game).size(), 1u);
}

// Each slot stands for one rule. Slot 0 has no copy yet, slot 1 has an older one, slot 2 one of
// the same age, slot 3 a newer one, and slot 4 was saved before the play. Only the first two are
// copied.
TEST_F(SavesTest, IndexingAfterPlayCopiesNewerSlots) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto now = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    write_file(states() / "Jeu.state", "zero");  // slot 0 without a .state0
    write_file(states() / "Jeu.state.png", "zero shot");
    // A screenshot without its state file. Slot 0 comes from "Jeu.state" here, so it must take
    // "Jeu.state.png" and leave this one alone.
    write_file(states() / "Jeu.state0.png", "another file's shot");
    write_file(states() / "Jeu.state1", "one");
    write_file(states() / "Jeu.state2", "two");
    write_file(states() / "Jeu.state3", "three");
    write_file(copy_of("snes", md5, 1), "old one");
    write_file(copy_of("snes", md5, 2), "same time");
    write_file(copy_of("snes", md5, 3), "later copy");
    fs::last_write_time(states() / "Jeu.state1", now);
    // One nanosecond is enough to make the copy older. The comparison is strict, so slot 2 with
    // equal times is left as it is.
    fs::last_write_time(copy_of("snes", md5, 1), now - std::chrono::nanoseconds(1));
    fs::last_write_time(states() / "Jeu.state2", now);
    fs::last_write_time(copy_of("snes", md5, 2), now);
    fs::last_write_time(states() / "Jeu.state3", now);
    fs::last_write_time(copy_of("snes", md5, 3), now + std::chrono::seconds(1));
    const auto session_start = now - std::chrono::seconds(10);
    write_file(states() / "Jeu.state4", "before the session");
    // One nanosecond before the start is outside the play, although slot 4 has no copy at all and
    // would otherwise be taken.
    fs::last_write_time(states() / "Jeu.state4", session_start - std::chrono::nanoseconds(1));
    test::LogCapture log;

    EXPECT_EQ(index_save_states_after_session(app.db(), game, session_start), 2);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "zero");
    EXPECT_EQ(read_file(copy_of("snes", md5, 0, ".png")), "zero shot");
    EXPECT_EQ(read_file(copy_of("snes", md5, 1)), "one");
    EXPECT_EQ(read_file(copy_of("snes", md5, 2)), "same time");
    EXPECT_EQ(read_file(copy_of("snes", md5, 3)), "later copy");
    EXPECT_FALSE(fs::exists(copy_of("snes", md5, 4)));
    // Slots 2 and 3 have copies on disk but get no rows, since indexing records only the slots it
    // has just copied.
    const auto indexed = rows(game);
    ASSERT_EQ(indexed.size(), 2u);
    EXPECT_EQ(indexed[0].slot, 0);
    EXPECT_EQ(indexed[0].screenshot_path, copy_of("snes", md5, 0, ".png").string());
    EXPECT_EQ(indexed[1].slot, 1);
    EXPECT_EQ(indexed[1].screenshot_path, std::nullopt);
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              std::vector<std::string>{fmt::format("2 save state(s) indexé(s) pour le jeu {}", game)});

    // This ROM has the same stem as the first game, so RetroArch's files would match it. Without a
    // fingerprint there is no name for a copy, and the answer is 0 rather than an error.
    const auto unhashed = add_game("Jeu", "snes", roms / "Other" / "Jeu.sfc", std::nullopt);
    const auto empty = add_game("Vide", "snes", roms / "Vide.sfc");
    EXPECT_EQ(index_save_states_after_session(app.db(), unhashed, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), empty, session_start), 0);
    EXPECT_EQ(index_save_states_after_session(app.db(), 999, session_start).error(),
              "Jeu introuvable en base de données");
    // Still the one line from the first call: indexing nothing is not logged.
    EXPECT_EQ(log.messages("korvane_lib::saves").size(), 1u);
}

// A leftover "Jeu.state0" must not win just because it exists. Two plays in a row save the plain
// file, and both saves have to reach the copy.
TEST_F(SavesTest, AStaleState0HidesNoLaterSlot0Save) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto session_start = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    write_file(states() / "Jeu.state0", "stale, from an older RetroArch");
    fs::last_write_time(states() / "Jeu.state0", session_start - std::chrono::hours(24));
    for (int play = 1; play <= 2; ++play) {
        SCOPED_TRACE(play);
        const std::string saved = fmt::format("saved in play {}", play);
        write_file(states() / "Jeu.state", saved);
        // The plays save one and two seconds after the start, both still well in the past because
        // the start lies a minute back.
        fs::last_write_time(states() / "Jeu.state", session_start + std::chrono::seconds(play));
        EXPECT_EQ(index_save_states_after_session(app.db(), game, session_start), 1);
        EXPECT_EQ(read_file(copy_of("snes", md5, 0)), saved);
        // The copy has just been written and so carries the present time, later than the second
        // save at start plus two seconds. Without this step the second play would look already
        // copied.
        fs::last_write_time(copy_of("snes", md5, 0), session_start);  // copied before the next play saves
    }
    // RetroArch's own slot 0, as create_save_state sees it, is the newer file too.
    EXPECT_EQ(retroarch_state_path(states(), roms / "Jeu.sfc", 0), states() / "Jeu.state");
    // Losing to the newer file does not mean being cleaned up: the stale file is RetroArch's and
    // keeps its bytes.
    EXPECT_EQ(read_file(states() / "Jeu.state0"), "stale, from an older RetroArch");

    // An empty file written during the play is no save: the copy stays.
    write_file(states() / "Jeu.state", "");
    // This time is inside the play and later than the copy's, so the empty content is the only
    // thing left that can keep the file from being taken.
    fs::last_write_time(states() / "Jeu.state", session_start + std::chrono::seconds(3));
    EXPECT_EQ(index_save_states_after_session(app.db(), game, session_start), 0);
    EXPECT_EQ(read_file(copy_of("snes", md5, 0)), "saved in play 2");
}

// States as large as a disc console's, every byte the same.
constexpr std::size_t large_state_size = 96u << 20;
// Must divide the full size evenly, since both helpers below work in whole blocks: 96 MiB is 96
// blocks of 1 MiB.
constexpr std::size_t block_size = 1u << 20;

// Writes block by block, so a state never has to fit in memory as one string. Cutting the file
// first matters when a new letter goes over an old one.
void write_large_state(const fs::path& path, char byte) {
    const std::string block(block_size, byte);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < large_state_size; written += block_size) out << block;
}

// A short read or a foreign byte fails in the loop, and the final peek fails a file that is longer
// than expected.
bool is_large_state_of(const fs::path& path, char byte) {
    const std::string expected(block_size, byte);
    std::string block(block_size, '\0');
    std::ifstream in(path, std::ios::binary);
    for (std::size_t read = 0; read < large_state_size; read += block_size) {
        if (!in.read(block.data(), static_cast<std::streamsize>(block_size)) || block != expected) return false;
    }
    return in.peek() == std::char_traits<char>::eof();
}

// Run by CopyKilledHalfwayLeavesThePreviousCopyWhole in a process of its own, over that test's data folder.
TEST(SaveCopyChild, DISABLED_CreatesSlot0Again) {
    auto db = database_new();
    ASSERT_TRUE(db) << db.error();
    // The game's id comes through the environment because the command line is taken up by the test
    // filter.
    const char* game = std::getenv("KORVANE_COPY_GAME");
    ASSERT_TRUE(game);
    EXPECT_TRUE(create_save_state(**db, std::atoll(game), 0));
}

// Whether a copy over target is being written: a temporary file beside it that is not empty yet, or target itself
// short of its full size.
bool copy_in_progress(const fs::path& target) {
    // A missing target counts as size zero and so as in progress. This also catches a copy written
    // straight into the target, which the content check of the kill test would then report.
    if (file_size_or_zero(target) < large_state_size) return true;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        const auto name = entry.path().filename().string();
        // A temporary of full size no longer counts, as its bytes are all there. An empty one
        // doesn't count either, so the kill lands only after some bytes were written.
        if (temporary_target_name(name) == target.filename() && file_size_or_zero(entry.path()) > 0 &&
            file_size_or_zero(entry.path()) < large_state_size) {
            return true;
        }
    }
    return false;
}

// A first copy holds the letter A, then RetroArch's file is filled with B and a child process is
// killed while copying it. The letter found in the copy tells which state survived, and a mix of
// both would fail.
TEST_F(SavesTest, CopyKilledHalfwayLeavesThePreviousCopyWhole) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto retroarch_file = states() / "Jeu.state0";
    const auto copy = copy_of("snes", md5, 0);
    write_large_state(retroarch_file, 'A');
    ASSERT_TRUE(app.call("create_save_state", slot_arg(game, 0)).ok);
    const auto row = rows(game).at(0);
    write_large_state(retroarch_file, 'B');

    // kill -9 a second create_save_state while it copies.
    test::ScopedEnv child_game("KORVANE_COPY_GAME", std::to_string(game));
    bool killed_halfway = false;
    for (int attempt = 0; attempt < 5 && !killed_halfway; ++attempt) {
        // The child is this same test program, started again with a filter that picks only the
        // disabled helper test. A separate process is needed because SIGKILL would otherwise end
        // the test itself.
        auto child = platform::ChildProcess::spawn(
            "/proc/self/exe",
            {"--gtest_filter=SaveCopyChild.DISABLED_CreatesSlot0Again", "--gtest_also_run_disabled_tests"},
            [] { return std::chrono::steady_clock::now(); });
        ASSERT_TRUE(child) << child.error();
        // Also stops waiting once the child has exited, so a copy too quick to be seen does not
        // cost the full minute.
        test::wait_until([&] { return copy_in_progress(copy) || *child->has_exited(); }, 60s);
        // The child is stopped before it is looked at. Otherwise the copy could finish between the
        // check and the kill, and the check would describe a state that no longer holds.
        ASSERT_TRUE(child->send_signal(SIGSTOP));
        killed_halfway = copy_in_progress(copy);
        ASSERT_TRUE(child->send_signal(SIGKILL));
        child->wait_for_exit(10s);
        if (!killed_halfway) {  // the copy ended before it was caught: A back, and again
            ASSERT_TRUE(app.call("create_save_state", slot_arg(game, 0)).ok);
            write_large_state(retroarch_file, 'B');
        }
    }
    // Without this a run that never caught the copy would pass without having tested anything.
    ASSERT_TRUE(killed_halfway) << "the copy was never caught halfway";

    // The copy is A's whole, its row as it was; it is listed with its size and can be resumed from.
    EXPECT_TRUE(is_large_state_of(copy, 'A'));
    ASSERT_EQ(rows(game).size(), 1u);
    EXPECT_EQ(rows(game).at(0).file_path, row.file_path);
    // The update time is the one recorded before the kill, so the row is not touched for a copy
    // that was never completed.
    EXPECT_EQ(rows(game).at(0).updated_at, row.updated_at);
    EXPECT_EQ(app.call("list_save_states", game_arg(game)).value().at(0)["file_size"], large_state_size);
    EXPECT_TRUE(app.call("load_save_state", slot_arg(game, 0)).ok);
    // What the killed copy left is not counted in the saves' size (RetroArch's file and the copy are).
    EXPECT_EQ(app.call("get_saves_folder_size").value(), mebibytes_two_decimals(2 * large_state_size));

    // The next copy clears what the killed one left and takes B.
    ASSERT_TRUE(app.call("create_save_state", slot_arg(game, 0)).ok);
    // No half-written temporary remains for this target after a copy that ran to its end.
    EXPECT_FALSE(copy_in_progress(copy));
    EXPECT_TRUE(is_large_state_of(copy, 'B'));
}

// The counts returned and logged must come from rows the database accepted, not from files found
// or copied.
TEST_F(SavesTest, OnlyWrittenRowsAreCounted) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    const auto ps2 = add_game("Sky Racer X", "ps2", roms / "Sky Racer X.iso");
    write_file(states() / "Jeu.state1", "one");
    write_file(tmp.path() / "PCSX2" / "sstates" / "Sky Racer X.03.p2s");
    set_ps2_emulator(tmp.path() / "PCSX2" / "pcsx2-qt");
    // The trigger refuses inserts only, so files can still be read and copied and the failure
    // comes at the very last step.
    app.exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON save_states BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    test::LogCapture log;
    // The earliest possible time as the start lets a file of any age count as part of the play.
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 0);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 0);
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");
    EXPECT_TRUE(log.messages("korvane_lib::saves").empty());

    app.exec("DROP TRIGGER refuse_rows");
    write_file(states() / "Jeu.state1", "one again");
    // A copy may be there although its row was refused. It is set back an hour so that RetroArch's
    // file, one minute old, is the newer and gets indexed this time.
    if (fs::exists(copy_of("snes", md5, 1))) {
        fs::last_write_time(copy_of("snes", md5, 1), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    fs::last_write_time(states() / "Jeu.state1", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_EQ(index_save_states_after_session(app.db(), game, fs::file_time_type::min()), 1);
    EXPECT_EQ(index_ps2_saves(app.db(), ps2), 1);
}

// Slots are indexed in rising order, and the first copy that fails ends the run with an error
// naming its slot.
TEST_F(SavesTest, IndexingStopsAtAFailedCopy) {
    const auto game = add_game("Jeu", "snes", roms / "Jeu.sfc");
    for (const char* name : {"Jeu.state0", "Jeu.state1", "Jeu.state2", "Jeu.state3"}) write_file(states() / name);
    fs::create_directories(copy_of("snes", md5, 2));  // the copy of slot 2 cannot be written
    // The folder in the copy's place must look older than RetroArch's file, or slot 2 would be
    // skipped as up to date and the copy never tried.
    fs::last_write_time(copy_of("snes", md5, 2), fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(states() / "Jeu.state2", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const auto indexed = index_save_states_after_session(app.db(), game, fs::file_time_type::min());
    ASSERT_FALSE(indexed.has_value());
    EXPECT_TRUE(indexed.error().starts_with("Erreur copie state slot 2 : ")) << indexed.error();
    const auto kept = rows(game);
    // Slots 0 and 1 were finished before the failure and keep their rows. Slot 3 has a state file
    // too but gets none, because the run stopped before it.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].slot, 0);
    EXPECT_EQ(kept[1].slot, 1);
}

}  // namespace
}  // namespace korvane
