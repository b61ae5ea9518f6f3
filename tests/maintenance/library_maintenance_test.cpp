/*
 * Drives the maintenance commands through a test application with a real database and temporary
 * folders, then compares rows, files and captured log lines. Deletion tests seed a game, call
 * delete_game and check that row and file go together or stay together, including when the commit
 * fails or a run was cut short. Settings tests do the same for the settings table and the
 * autostart entry. The small helpers at the top seed rows, count them, build the JSON arguments
 * and filter the log. Most tests start the log capture after seeding, so that only lines from the
 * command under test are compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "maintenance/library_maintenance.h"
#include "support/set_aside_file.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/mounts.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

using test::LogCapture;
using test::TempDir;
using test::TestApp;

// A game with a metadata row, a save state, a session and a collection membership.
void add_game_with_dependents(TestApp& app, std::int64_t id, const std::string& path) {
    // The game row goes in first because the rows below refer to its id.
    test::add_game(app, {.id = id, .file_path = path});
    // Every {0} takes the same id, so one argument fills all the statements. Collection 1 is
    // inserted with OR IGNORE because a test may call this for several games: the second call
    // reuses the collection and only adds its own membership.
    app.exec(
        fmt::format("INSERT INTO metadata (game_id, title) VALUES ({0}, 'T');"
                    "INSERT INTO save_states (game_id, slot, file_path, created_at) VALUES ({0}, 1, '/s', 't');"
                    "INSERT INTO sessions (game_id, started_at) VALUES ({0}, 't');"
                    "INSERT OR IGNORE INTO collections (id, name, created_at) VALUES (1, 'c', 't');"
                    "INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (1, {0}, 't');",
                    id));
}

// The table name is pasted into the SQL, so pass only fixed names. The connection stays locked
// until the function returns, which means a caller must not already hold that lock.
std::int64_t count_rows(TestApp& app, const std::string& table) {
    auto conn = app.db().lock();
    auto statement = (*conn)->prepare("SELECT COUNT(*) FROM " + table);
    (void)statement->step();
    // COUNT(*) yields one row even for an empty table, so the result of step() can be dropped and
    // column 0 read directly.
    return *statement->integer(0);
}

// "level|message" lines of the core target.
std::vector<std::string> core_lines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
        // The prefix includes the bar, so a submodule target such as korvane_lib::updater does not
        // match. What remains is, for example, "info|Jeu 1 supprimé de la bibliothèque".
        if (line.starts_with("korvane_lib|")) out.push_back(line.substr(std::string("korvane_lib|").size()));
    }
    return out;
}

std::string delete_call(std::int64_t id, bool delete_file) {
    // Doubled braces are fmt's escape for literal ones, and a bool prints as true or false, which
    // is already valid JSON: id 1 with false gives {"gameId": 1, "deleteFile": false}.
    return fmt::format(R"({{"gameId": {}, "deleteFile": {}}})", id, delete_file);
}

TEST(DeleteGame, CascadesToEveryDependentRowAndKeepsTheFileUnlessAsked) {
    TestApp app;
    TempDir roms;
    const auto rom = roms.path() / "game.sfc";
    std::ofstream(rom) << "rom";
    add_game_with_dependents(app, 1, rom.string());
    LogCapture log;
    EXPECT_EQ(app.call("delete_game", delete_call(1, false)).json, "null");
    // One row per table was seeded, so a zero in each shows that the delete reached it. The
    // collection itself does not belong to the game and must survive, as the count of 1 below
    // checks.
    for (const char* table : {"games", "metadata", "save_states", "sessions", "collection_games"}) {
        EXPECT_EQ(count_rows(app, table), 0) << table;
    }
    EXPECT_EQ(count_rows(app, "collections"), 1);
    EXPECT_TRUE(fs::exists(rom));
    // The whole list is compared, so an extra line announcing a removed file would fail here as
    // well.
    EXPECT_EQ(core_lines(log), (std::vector<std::string>{"info|Jeu 1 supprimé de la bibliothèque"}));
}

TEST(DeleteGame, UnknownIdChangesNothing) {
    TestApp app;
    TempDir roms;
    test::add_game(app, {.id = 1, .file_path = (roms.path() / "a").string()});
    LogCapture log;
    // File deletion is requested on purpose: an unknown id must be refused before anything is
    // touched, and game 1 must not be affected by a request for game 2.
    EXPECT_EQ(app.call("delete_game", delete_call(2, true)).error(), "Jeu introuvable");
    EXPECT_EQ(count_rows(app, "games"), 1);
    EXPECT_TRUE(core_lines(log).empty());
}

// A file or a link at the stored path goes with the row (a link as a link, its target kept); anything else there
// keeps the game and says so.
TEST(DeleteGame, DeleteFileRemovesAFileOrALinkNeverItsTarget) {
    // All cases share this folder and this target. If any of them followed the link and removed
    // what it points to, the two checks after the loop would fail.
    TempDir roms;
    const fs::path target = roms.path() / "target.sfc";
    std::ofstream(target) << "keep me";
    const std::string kept = "Erreur suppression fichier : ce n'est ni un fichier ni un lien";
    struct Case {
        const char* name;
        void (*make)(const fs::path& at, const fs::path& target);
        std::string error;  // empty: deleted with its file
        // Expected core lines in order; a {} stands for the path of the case and is filled in
        // inside the loop. An empty list means that a refused delete logs nothing on this target.
        std::vector<std::string> log;
    } cases[] = {
        {"regular.sfc",
         [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; },
         "",
         {"info|Fichier ROM supprimé : {}", "info|Jeu 1 supprimé de la bibliothèque"}},
        {"missing.sfc", [](const fs::path&, const fs::path&) {}, "", {"info|Jeu 1 supprimé de la bibliothèque"}},
        {"link.sfc",
         [](const fs::path& at, const fs::path& target) { fs::create_symlink(target, at); },
         "",
         {"info|Fichier ROM supprimé : {}", "info|Jeu 1 supprimé de la bibliothèque"}},
        {"dangling.sfc",
         [](const fs::path& at, const fs::path&) { fs::create_symlink("gone.sfc", at); },
         "",
         {"info|Fichier ROM supprimé : {}", "info|Jeu 1 supprimé de la bibliothèque"}},
        {"folder.sfc",
         [](const fs::path& at, const fs::path&) {
             // The folder is given content, so the check is not limited to an empty folder, which
             // a plain remove would take.
             fs::create_directories(at / "inner");
             std::ofstream(at / "inner" / "file") << "x";
         },
         kept,
         {}},
        {"fifo.sfc", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, kept, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application per case gives each one an empty database, so id 1 can be used again.
        TestApp app;
        const fs::path at = roms.path() / c.name;
        c.make(at, target);
        // symlink_status looks at the name itself. With status, the dangling link would count as
        // not found and the link to the target as a regular file, and neither removal nor survival
        // of the link could be told apart.
        const auto kind_before = fs::symlink_status(at).type();
        test::add_game(app, {.id = 1, .file_path = at.string()});
        LogCapture log;
        const auto answer = app.call("delete_game", delete_call(1, true));
        std::vector<std::string> expected;
        // The template is only known at run time, hence fmt::runtime. A line without {} ignores
        // the extra argument, so the same call serves both kinds of line.
        for (const auto& line : c.log) expected.push_back(fmt::format(fmt::runtime(line), at.string()));
        EXPECT_EQ(core_lines(log), expected);
        if (c.error.empty()) {
            EXPECT_EQ(answer.json, "null");
            EXPECT_EQ(count_rows(app, "games"), 0);
            // This also holds for missing.sfc, where nothing was there to begin with: an absent
            // file does not stop the game from being deleted.
            EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::not_found);
        } else {
            EXPECT_EQ(answer.error(), c.error);
            EXPECT_EQ(count_rows(app, "games"), 1);
            EXPECT_EQ(fs::symlink_status(at).type(), kind_before);
        }
    }
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(test::read_file(target), "keep me");
}

// A path the program cannot trust is never removed, and the game stays with it.
TEST(DeleteGame, OnlyAnAbsolutePathWithoutNulIsEverRemoved) {
    TempDir roms;
    const fs::path victim = roms.path() / "victim.doc";
    std::ofstream(victim) << "precious";
    const fs::path previous_cwd = fs::current_path();
    // The working folder is moved next to the victim so that the relative path "victim.doc" really
    // resolves to it. Otherwise the file would survive simply because nothing was found.
    fs::current_path(roms.path());
    // The NUL needs the explicit length 5 (NUL, dot, s, f, c), since a plain C string would end
    // before it. A system call given the first stored path would stop at the NUL and see exactly
    // victim.doc, which is why such a path has to be refused.
    const struct {
        std::string stored;
        std::string error;
    } cases[] = {
        {victim.string() + std::string("\0.sfc", 5),
         "Erreur suppression fichier : chemin de fichier contenant un caractère NUL"},
        {"victim.doc", "Erreur suppression fichier : chemin de fichier non absolu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TestApp app;
        test::add_game(app, {.id = 1, .file_path = c.stored});
        LogCapture log;
        EXPECT_EQ(app.call("delete_game", delete_call(1, true)).error(), c.error);
        EXPECT_EQ(count_rows(app, "games"), 1);
        EXPECT_TRUE(core_lines(log).empty());
    }
    // The working folder belongs to the whole process, so it is put back for later tests and
    // before the temporary folder goes out of scope. The checks above are EXPECTs, which do not
    // leave the test early.
    fs::current_path(previous_cwd);
    EXPECT_TRUE(fs::is_regular_file(victim));
}

// The row's delete fails only at its commit (a deferred constraint, as a full disk fails the write of the
// journal): the file, or the link, is back under its name with its bytes, and nothing is left beside it.
TEST(DeleteGame, AFileGoesOnlyOnceTheRowsDeleteIsCommitted) {
    for (const bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "link" : "file");
        TestApp app;
        TempDir roms;
        const fs::path target = roms.path() / "target.sfc";
        std::ofstream(target) << "rom bytes";
        // Without a link the game's file is the target itself, so the folder holds one name; with
        // a link it holds two.
        const fs::path rom = as_link ? roms.path() / "game.sfc" : target;
        if (as_link) fs::create_symlink(target, rom);
        add_game_with_dependents(app, 1, rom.string());
        // A deferred reference is checked at commit rather than at the DELETE. The row in holds
        // still names game 1, so the delete statement passes and the commit fails, after the
        // dependents have already been removed inside the transaction.
        app.exec(
            "CREATE TABLE holds (game_id INTEGER REFERENCES games(id) DEFERRABLE INITIALLY DEFERRED);"
            "INSERT INTO holds VALUES (1);");
        LogCapture log;
        EXPECT_EQ(app.call("delete_game", delete_call(1, true)).error(),
                  "Erreur suppression jeu : FOREIGN KEY constraint failed");
        // Each count back at 1 shows that the rollback covered the dependents too, not just the
        // game.
        for (const auto* table : {"games", "metadata", "save_states", "sessions", "collection_games"}) {
            EXPECT_EQ(count_rows(app, table), 1) << table;
        }
        EXPECT_EQ(fs::symlink_status(rom).type(), as_link ? fs::file_type::symlink : fs::file_type::regular);
        // For the link case this reads through the link, so it proves both that the link still
        // resolves and that its target kept its bytes.
        EXPECT_EQ(test::read_file(rom), "rom bytes");
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(roms.path())) names.push_back(entry.path().filename());
        // A file left under a set-aside name would raise the count above the names created at the
        // start.
        EXPECT_EQ(names.size(), as_link ? 2U : 1U);
        EXPECT_TRUE(core_lines(log).empty());
    }
}

TEST(DeleteGame, UnremovableFileRejectsAndKeepsTheGame) {
    TestApp app;
    add_game_with_dependents(app, 1, "/proc/self/status");  // a regular file that no one can unlink
    LogCapture log;
    auto answer = app.call("delete_game", delete_call(1, true));
    EXPECT_TRUE(answer.error().starts_with("Erreur suppression fichier : ")) << answer.json;
    // The text after the prefix comes from the system and may vary, so only the presence of an
    // error number is required.
    EXPECT_TRUE(answer.error().contains("(os error ")) << answer.json;
    for (const auto* table : {"games", "metadata", "save_states", "sessions", "collection_games"})
        EXPECT_EQ(count_rows(app, table), 1) << table;
    EXPECT_TRUE(core_lines(log).empty());
    // The same game can still be deleted when its file is left alone, so a failed attempt does not
    // block a later one.
    EXPECT_EQ(app.call("delete_game", delete_call(1, false)).json, "null");
}

TEST(DeleteGame, FileInAReadOnlyFolderStaysAndSoDoesTheGame) {
    TestApp app;
    const TempDir roms;
    const fs::path rom = roms.path() / "game.gba";
    // Only the row exists at this point; the file is written by the first callback below, while
    // the folder can still be written to.
    test::add_game(app, {.id = 1, .file_path = rom.string()});
    // The second callback runs with the folder read-only and packs what it saw into one string:
    // the error, the number of games and whether the file is still there, separated by newlines.
    // The comparison is then made outside.
    const auto answer = test::in_read_only_folder(
        roms.path(), [&] { std::ofstream(rom) << "rom"; },
        [&] {
            const auto deleted = app.call("delete_game", delete_call(1, true));
            return deleted.error() + "\n" + std::to_string(count_rows(app, "games")) + "\n" +
                   std::to_string(fs::is_regular_file(rom));
        });
    // An empty result means the read-only view could not be set up, so the test is skipped rather
    // than failed.
    if (!answer) GTEST_SKIP() << "no mount namespace here";
    // Error 30 is EROFS on Linux. The two trailing 1s are the remaining game and the file still
    // present.
    EXPECT_EQ(*answer, "Erreur suppression fichier : Read-only file system (os error 30)\n1\n1");
}

// A disc: its sheet, written in another letter case than the files, names two tracks; the game's row is the first.
struct Disc {
    fs::path sheet, first, second;
};
Disc write_disc(const fs::path& folder) {
    Disc disc{folder / "Game.cue", folder / "Game (Track 1).bin", folder / "Game (Track 2).bin"};
    // On a case-sensitive file system "game (track 1).bin" matches no file exactly, so finding the
    // first track from the sheet requires a comparison that ignores case. The second name is
    // spelled as on disk.
    std::ofstream(disc.sheet) << "FILE \"game (track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                 "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n";
    std::ofstream(disc.first) << "data";
    std::ofstream(disc.second) << "audio";
    return disc;
}

std::vector<fs::path> folder_names(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list. A
    // space sorts before a dot, which puts "Game (Track 2).bin" ahead of "Game.cue".
    std::sort(names.begin(), names.end());
    return names;
}

// The file of the game goes with every file of its disc; when one of them cannot go, none does.
TEST(DeleteGame, ADiscGoesWithItsSheetAndEveryTrackOrNotAtAll) {
    {
        TestApp app;
        TempDir roms;
        const auto disc = write_disc(roms.path());
        // A neighbour the sheet does not name, to show that the delete goes by the sheet's content
        // and not by the folder.
        std::ofstream(roms.path() / "Other.bin") << "another game";
        test::add_game(app, {.id = 1, .file_path = disc.first.string(), .console_id = "ps1"});
        LogCapture log;
        EXPECT_EQ(app.call("delete_game", delete_call(1, true)).json, "null");
        EXPECT_EQ(folder_names(roms.path()), std::vector<fs::path>{"Other.bin"});
        // The order is part of the check: the game's own file first, then the sheet, then the
        // other track, and the line for the game last.
        EXPECT_EQ(core_lines(log), (std::vector<std::string>{
                                       "info|Fichier ROM supprimé : " + disc.first.string(),
                                       "info|Fichier ROM supprimé : " + disc.sheet.string(),
                                       "info|Fichier ROM supprimé : " + disc.second.string(),
                                       "info|Jeu 1 supprimé de la bibliothèque",
                                   }));
        // The journal rows written for the files must be gone once the delete has finished.
        EXPECT_EQ(count_rows(app, "game_file_deletions"), 0);
    }
    {
        TestApp app;
        TempDir roms;
        const auto disc = write_disc(roms.path());
        // The second track is replaced by a FIFO, which may not be removed. The error names the
        // sheet and the track, and the first track and the sheet must still be under their names.
        fs::remove(disc.second);
        ASSERT_EQ(::mkfifo(disc.second.c_str(), 0600), 0);
        test::add_game(app, {.id = 1, .file_path = disc.first.string(), .console_id = "ps1"});
        EXPECT_EQ(app.call("delete_game", delete_call(1, true)).error(),
                  "Erreur suppression fichier : " + disc.sheet.string() +
                      " nomme Game (Track 2).bin, qui n'est ni un fichier ni un lien");
        EXPECT_EQ(count_rows(app, "games"), 1);
        EXPECT_EQ(folder_names(roms.path()),
                  (std::vector<fs::path>{"Game (Track 1).bin", "Game (Track 2).bin", "Game.cue"}));
        EXPECT_EQ(test::read_file(disc.first), "data");
        EXPECT_EQ(count_rows(app, "game_file_deletions"), 0);
    }
}

// What a delete killed at any point left: each file it set aside is back under its name while the game's row is
// there, gone once the row is; a file made under the name since is the one kept.
TEST(DeleteGame, FilesOfADeleteCutShortAreSettledAtTheNextStart) {
    // The interrupted state is built by hand from journal rows and renamed files. Games 1, 3 and 4
    // have rows; game 2 is never added, so Gone.gba stands for a delete that had already
    // committed.
    TestApp app;
    TempDir roms;
    const auto disc = write_disc(roms.path());
    const fs::path gone = roms.path() / "Gone.gba", renewed = roms.path() / "Renewed.sfc",
                   never_aside = roms.path() / "Never.md";
    std::ofstream(gone) << "gone";
    std::ofstream(renewed) << "old";
    std::ofstream(never_aside) << "kept";
    test::add_game(app, {.id = 1, .file_path = disc.first.string(), .console_id = "ps1"});
    test::add_game(app, {.id = 3, .file_path = renewed.string()});
    test::add_game(app, {.id = 4, .file_path = never_aside.string()});
    for (const auto& [file, game] : std::vector<std::pair<fs::path, int>>{
             {disc.first, 1}, {disc.sheet, 1}, {disc.second, 1}, {gone, 2}, {renewed, 3}, {never_aside, 4}}) {
        // The path is placed between SQL quotes, so the file names used here must not contain an
        // apostrophe.
        app.exec(fmt::format("INSERT INTO game_file_deletions (path, game_id) VALUES ('{}', {})", file.string(), game));
        // Never.md is journaled but keeps its name, as after a stop between the journal entry and
        // the rename. Settling must accept that no set-aside file exists for it.
        if (file != never_aside) fs::rename(file, set_aside_path(file));
    }
    std::ofstream(renewed) << "new";  // copied in again after the kill

    // The result is the number of journal entries settled, six here, including Never.md, which had
    // nothing to move.
    EXPECT_EQ(settle_interrupted_game_deletions(app.db()), 6u);
    // Five names remain: the disc's three files are back, Gone.gba is gone, and no set-aside name
    // is left, not even the old copy of Renewed.sfc.
    EXPECT_EQ(folder_names(roms.path()), (std::vector<fs::path>{"Game (Track 1).bin", "Game (Track 2).bin", "Game.cue",
                                                                "Never.md", "Renewed.sfc"}));
    EXPECT_EQ(test::read_file(disc.first), "data");
    EXPECT_EQ(test::read_file(renewed), "new");
    EXPECT_EQ(test::read_file(never_aside), "kept");
    EXPECT_EQ(count_rows(app, "game_file_deletions"), 0);
    EXPECT_EQ(count_rows(app, "games"), 3);
}

TEST(ClearMetadataCache, CountsEmptiesTheCoverFolderAndTheCachedUrls) {
    TestApp app;
    add_game_with_dependents(app, 1, "/a");
    add_game_with_dependents(app, 2, "/b");
    const fs::path covers = app.home().cover_dir();
    // A subfolder is added so that emptying the cover folder is tested on more than plain files.
    fs::create_directories(covers / "sub");
    std::ofstream(covers / "1.webp") << "RIFF";
    // Asking for the artwork once fills the in-memory cache. The assertion after it makes sure of
    // that, since the later null would otherwise say nothing about the cache being cleared.
    ASSERT_TRUE(app.call("get_artwork_data_url", R"({"gameId": 1})").ok);
    ASSERT_TRUE(app.state().cache->contains(1));

    LogCapture log;
    // The answer counts metadata rows, two here, and not files, of which there is only one cover.
    EXPECT_EQ(app.call("clear_metadata_cache").json, "2");
    EXPECT_EQ(core_lines(log), (std::vector<std::string>{"info|2 métadonnées et artwork supprimés"}));
    // The folder itself must remain; only its content goes.
    EXPECT_TRUE(fs::is_directory(covers));
    EXPECT_TRUE(fs::is_empty(covers));
    EXPECT_EQ(app.call("get_artwork_data_url", R"({"gameId": 1})").json, "null");  // not served stale
    for (const auto& game : app.call("get_all_games").value()) EXPECT_TRUE(game["metadata"].is_null());
    EXPECT_EQ(count_rows(app, "games"), 2);

    // With nothing left to clear, a second call succeeds and answers 0.
    EXPECT_EQ(app.call("clear_metadata_cache").json, "0");
}

TEST(ResetAllSettings, LeavesExactlyTheDefaults) {
    TestApp app;
    // Taken before any change, so the comparison after the reset does not depend on a list of
    // defaults kept in this test.
    auto defaults = app.call("get_settings").json;
    app.call("update_setting", R"({"key": "retroarch_path", "value": "/opt/ra"})");
    app.call("update_setting", R"({"key": "theme", "value": "light"})");
    LogCapture log;
    EXPECT_EQ(app.call("reset_all_settings").json, "null");
    EXPECT_EQ(app.call("get_settings").json, defaults);
    EXPECT_EQ(core_lines(log), (std::vector<std::string>{"info|Tous les réglages réinitialisés"}));

    // Poisoning comes last because later commands that need this connection would fail too. The
    // reset must report the lock error instead of answering null.
    app.db().conn().poison();
    EXPECT_EQ(app.call("reset_all_settings").error(), test::poisoned_lock_error(lock_db_prefix));
}

TEST(ResetAllSettings, StopsStartingWithTheSessionOrResetsNothing) {
    TestApp app;
    const fs::path entry = app.home().config_dir() / "autostart" / "korvane.desktop";
    // Turning the setting on creates the desktop entry, which the reset then has to remove along
    // with the setting.
    ASSERT_EQ(app.call("update_setting", R"({"key": "startup_with_windows", "value": "true"})").json, "null");
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(app.call("reset_all_settings").json, "null");
    EXPECT_FALSE(fs::exists(entry));

    app.call("update_setting", R"({"key": "theme", "value": "light"})");
    fs::create_directories(entry);  // a folder that cannot be removed as the entry
    auto answer = app.call("reset_all_settings");
    EXPECT_TRUE(answer.error().starts_with("Erreur suppression entrée de démarrage ")) << answer.json;
    // The theme is still light, so a failure to remove the entry leaves the settings untouched.
    EXPECT_TRUE(app.call("get_settings").json.contains(R"({"key":"theme","value":"light"})"));
}

// The user's own entry, a file or a link to one, is back as it was when the settings stay.
TEST(ResetAllSettings, RefusedByTheDatabaseKeepsTheSettingsAndPutsTheUsersEntryBack) {
    TestApp app;
    const fs::path entry = app.home().config_dir() / "autostart" / "korvane.desktop";
    const fs::path dotfile = app.home().config_dir() / "dotfiles" / "korvane.desktop";
    // Content with the user's own options, so that an entry merely written again by the program
    // would not compare equal.
    const std::string own = "[Desktop Entry]\nType=Application\nExec=/opt/korvane --plein-ecran\nX-GNOME-Delay=5\n";
    ASSERT_EQ(app.call("update_setting", R"({"key": "startup_with_windows", "value": "true"})").json, "null");
    app.call("update_setting", R"({"key": "theme", "value": "light"})");
    test::write_file(dotfile, own);
    const auto before = app.call("get_settings").json;
    for (const bool as_link : {false, true}) {
        // Clears the name for the next form, since create_symlink fails when it is taken. For a
        // link, remove takes the link and not the dotfile behind it.
        fs::remove(entry);
        if (as_link) {
            fs::create_symlink(dotfile, entry);
        } else {
            test::write_file(entry, own);
        }
        // The reset both deletes and inserts settings, and each trigger refuses one of the two.
        // RAISE(ABORT) undoes only the current statement, so when the insert is refused the rows
        // deleted before it return only if the whole transaction is rolled back.
        for (const auto* refusal : {"BEFORE DELETE ON settings", "BEFORE INSERT ON settings"}) {
            SCOPED_TRACE(std::string(refusal) + (as_link ? " (link)" : ""));
            app.exec(fmt::format("CREATE TRIGGER refuse {} BEGIN SELECT RAISE(ABORT, 'refusé'); END", refusal));
            const auto answer = app.call("reset_all_settings");
            EXPECT_TRUE(answer.error().ends_with("refusé")) << answer.json;
            EXPECT_EQ(app.call("get_settings").json, before);
            EXPECT_EQ(fs::symlink_status(entry).type(), as_link ? fs::file_type::symlink : fs::file_type::regular);
            EXPECT_EQ(test::read_file(entry), own);
            // One name in the folder means that no copy put aside during the attempt was left
            // beside the entry.
            EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
            // Both rounds use the same trigger name, so it is dropped before the next CREATE.
            app.exec("DROP TRIGGER refuse");
        }
    }
    // The loop ended with the link in place and no trigger. This reset therefore succeeds, and
    // must remove the link while its dotfile keeps its content.
    EXPECT_EQ(app.call("reset_all_settings").json, "null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_EQ(test::read_file(dotfile), own);
}

TEST(AppLogPath, NamesTheLogsFolderWithoutCreatingIt) {
    TestApp app;
    const auto expected = app.home().data_dir() / "logs";
    EXPECT_EQ(app.call("get_app_log_path").value(), expected.string());
    // The folder is checked after the call, so neither starting the application nor asking for the
    // path may create it.
    EXPECT_FALSE(fs::exists(expected));
}

}  // namespace
}  // namespace korvane
