#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>

#include "library/game_identity.h"
#include "scanning/importer.h"
#include "support/atomic_file.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

void set_roms_folder(test::TestApp& app, const std::string& value) {
    ASSERT_TRUE(app.call("update_setting", ordered_json{{"key", "roms_folder"}, {"value", value}}.dump()).ok);
}

test::CallResult import(test::TestApp& app, const std::vector<std::string>& paths) {
    return app.call("import_games", ordered_json{{"filePaths", paths}}.dump());
}

std::vector<std::vector<std::string>> game_rows(test::TestApp& app) { return test::game_rows(app.db(), "id"); }

ino_t inode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(ImportGames, RejectedWholeWithoutAUsableGameFolder) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.sfc", "a");
    test::write_file(dir.path() / "plain-file", "x");
    const std::string not_configured = "Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.";
    const std::string no_folder_there = "Aucun dossier ROMs accessible (disque débranché ou dossier absent)";
    struct Case {
        std::string roms_folder;
        std::vector<std::string> paths;
        std::string rejection;
    } cases[] = {
        {"", {}, not_configured},
        {"[]", {(dir.path() / "a.sfc").string()}, not_configured},
        {"[1]", {}, not_configured},
        {(dir.path() / "plain-file").string(),
         {(dir.path() / "a.sfc").string()},
         no_folder_there + " : " + (dir.path() / "plain-file").string()},
        {ordered_json::array({(dir.path() / "missing").string(), (dir.path() / "plain-file").string()}).dump(),
         {(dir.path() / "a.sfc").string()},
         no_folder_there + " : " + (dir.path() / "missing").string() + ", " + (dir.path() / "plain-file").string()},
    };
    for (const auto& c : cases) {
        test::TestApp app;
        set_roms_folder(app, c.roms_folder);
        EXPECT_EQ(import(app, c.paths).error(), c.rejection) << c.roms_folder;
        EXPECT_TRUE(game_rows(app).empty());
    }
    EXPECT_FALSE(fs::exists("[]"));

    test::TestApp app;
    set_roms_folder(app, (dir.path() / "roms").string());
    app.db().conn().poison();
    EXPECT_EQ(import(app, {}).error(), test::poisoned_lock_error(lock_db_prefix));
}

TEST(ImportGames, CopiesEachGameIntoItsConsoleFolderOfTheFirstGameFolder) {
    test::TempDir dir;
    const fs::path drop = dir.path() / "drop", roms = dir.path() / "roms";
    const std::pair<const char*, const char*> games[] = {
        // clang-format off
        {"Super Game (USA).sfc", "SNES"}, {"b.SMC", "SNES"}, {"c.fig", "SNES"}, {"d.gba", "GBA"}, {"e.agb", "GBA"},
        {"f.img", "PS1"}, {"g.chd", "PS2"}, {"h.md", "MD"}, {"i.gen", "MD"}, {"j.smd", "MD"}, {"k.z64", "N64"},
        {"l.n64", "N64"}, {"m.v64", "N64"}, {"n.nes", "NES"}, {"o.gb", "GB"}, {"p.GBC", "GB"}, {"disc.bin", "PS1"},
        {"cart.bin", "MD"}, {"x.iso", "PS1"},
        // clang-format on
    };
    std::vector<std::string> paths;
    for (const auto& [file, console] : games) {
        test::write_file(drop / file, std::string("bytes of ") + file);
        paths.push_back((drop / file).string());
    }
    test::write_file(drop / "disc.cue", "FILE disc.bin BINARY");
    test::write_file(drop / "README", "r");
    test::write_file(drop / "notes.TXT", "n");
    fs::create_directories(drop / "folder.sfc");
    paths.push_back((drop / "disc.cue").string());
    paths.push_back((drop / "README").string());
    paths.push_back((drop / "notes.TXT").string());
    paths.push_back((drop / "absent.sfc").string());
    paths.push_back((drop / "folder.sfc").string());
    paths.push_back((drop / "h.md").string());  // given twice: its destination is recorded by then

    test::TestApp app;
    fs::create_directories(roms);  // the second is missing, and not needed
    set_roms_folder(app, ordered_json::array({roms.string(), (dir.path() / "second").string()}).dump());
    const auto answer = import(app, paths);
    EXPECT_EQ(answer.value(), ordered_json::parse(ordered_json{
                                  {"imported", 19},
                                  {"skipped", 2},
                                  {"errors",
                                   {"Pas d'extension : " + (drop / "README").string(), "Extension non reconnue : .txt",
                                    "Fichier introuvable : " + (drop / "absent.sfc").string(),
                                    "Fichier introuvable : " + (drop / "folder.sfc").string()}}}
                                                      .dump()));

    const auto rows = game_rows(app);
    ASSERT_EQ(rows.size(), 19u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [file, console] = games[i];
        const fs::path destination = roms / console / file;
        const std::string content = std::string("bytes of ") + file;
        EXPECT_EQ(test::read_file(destination), content) << file;
        std::string lower = console;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        const std::string name = i == 0 ? "Super Game" : fs::path(file).stem().string();
        EXPECT_EQ(rows[i], (std::vector<std::string>{destination.string(), name, lower, test::md5_hex(content)}));
    }
    // The sheet that names the disc image came along with it, and counts as skipped itself.
    EXPECT_EQ(test::read_file(roms / "PS1" / "disc.cue"), "FILE disc.bin BINARY");
    EXPECT_FALSE(fs::exists(dir.path() / "second"));
}

TEST(ImportGames, FilesAlreadyInPlaceAndDestinationsAlreadyTaken) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "SNES" / "inplace.sfc", "in place");
    test::write_file(roms / "SNES" / "stale.sfc", "old stale bytes");
    test::write_file(dir.path() / "drop" / "stale.sfc", "new");
    test::write_file(roms / "GBA" / "linked.gba", "linked");
    fs::create_hard_link(roms / "GBA" / "linked.gba", dir.path() / "drop" / "linked.gba");
    const auto in_place_inode = inode(roms / "SNES" / "inplace.sfc");
    test::TestApp app;
    set_roms_folder(app, roms.string());

    const std::vector<std::string> paths = {(roms / "SNES" / "inplace.sfc").string(),
                                            (dir.path() / "drop" / "stale.sfc").string(),
                                            (dir.path() / "drop" / "linked.gba").string()};
    EXPECT_EQ(import(app, paths).json, R"({"imported":3,"skipped":0,"errors":[]})");
    // The same file, under its own path or another name for it, is not copied onto itself.
    EXPECT_EQ(inode(roms / "SNES" / "inplace.sfc"), in_place_inode);
    EXPECT_EQ(inode(roms / "GBA" / "linked.gba"), inode(dir.path() / "drop" / "linked.gba"));
    EXPECT_EQ(test::read_file(roms / "SNES" / "inplace.sfc"), "in place");
    EXPECT_EQ(test::read_file(roms / "SNES" / "stale.sfc"), "new");

    // Both destinations are recorded now: the same files again are skipped, and so is other content
    // under a recorded destination name.
    test::write_file(dir.path() / "drop2" / "inplace.sfc", "different");
    EXPECT_EQ(import(app, {paths[0], paths[1], (dir.path() / "drop2" / "inplace.sfc").string()}).json,
              R"({"imported":0,"skipped":3,"errors":[]})");
    EXPECT_EQ(test::read_file(roms / "SNES" / "inplace.sfc"), "in place");
    EXPECT_EQ(std::distance(fs::directory_iterator(roms / "SNES"), fs::directory_iterator()), 2);
}

TEST(ImportGames, ADiscImageComesWithItsCueSheetAndEveryTrackItNames) {
    test::TempDir dir;
    const fs::path drop = dir.path() / "drop", roms = dir.path() / "roms", ps1 = roms / "PS1";
    const std::string sheet =
        "FILE \"Racer X (Europe) (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
        "FILE \"Racer X (Europe) (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n"
        "FILE \"Racer X (Europe) (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n";
    test::write_file(drop / "Racer X (Europe).cue", sheet);
    for (int track = 1; track <= 3; ++track) {
        test::write_file(drop / fmt::format("Racer X (Europe) (Track {}).bin", track), fmt::format("track {}", track));
    }
    test::write_file(drop / "Cart (USA).bin", "cartridge");
    // Track 3 is already a recorded game of the console folder: its file stays as it is, and its row (a track
    // recorded before its sheet came) becomes part of the disc's game.
    test::write_file(ps1 / "Racer X (Europe) (Track 3).bin", "recorded");
    test::TestApp app;
    set_roms_folder(app, roms.string());
    test::add_game(app, {.name = "Racer X",
                         .file_path = (ps1 / "Racer X (Europe) (Track 3).bin").string(),
                         .console_id = "md",
                         .is_favorite = 1,
                         .play_count = 2});

    EXPECT_EQ(
        import(app, {(drop / "Racer X (Europe) (Track 1).bin").string(), (drop / "Cart (USA).bin").string()}).json,
        R"({"imported":2,"skipped":0,"errors":[]})");
    EXPECT_EQ(test::read_file(ps1 / "Racer X (Europe).cue"), sheet);
    EXPECT_EQ(test::read_file(ps1 / "Racer X (Europe) (Track 1).bin"), "track 1");
    EXPECT_EQ(test::read_file(ps1 / "Racer X (Europe) (Track 2).bin"), "track 2");
    EXPECT_EQ(test::read_file(ps1 / "Racer X (Europe) (Track 3).bin"), "recorded");
    EXPECT_EQ(test::read_file(roms / "MD" / "Cart (USA).bin"), "cartridge");
    const std::vector<std::string> rows = {(ps1 / "Racer X (Europe) (Track 1).bin").string() + "|Racer X|ps1|1|2",
                                           (roms / "MD" / "Cart (USA).bin").string() + "|Cart|md|0|0"};
    const std::string rows_sql = "SELECT file_path, name, console_id, is_favorite, play_count FROM games ORDER BY id";
    EXPECT_EQ(test::table_rows(app.db(), rows_sql), rows);

    // A later scan of the program's own copies sees a PlayStation disc, one game: the tracks it names after the
    // first are no rows of their own.
    ASSERT_TRUE(app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).ok);
    EXPECT_EQ(test::table_rows(app.db(), rows_sql), rows);
    // Dropping the whole disc again: its first track is known, the others are part of it.
    EXPECT_EQ(
        import(app, {(drop / "Racer X (Europe) (Track 1).bin").string(),
                     (drop / "Racer X (Europe) (Track 2).bin").string(), (drop / "Racer X (Europe).cue").string()})
            .json,
        R"({"imported":0,"skipped":3,"errors":[]})");
}

// A later track dropped without its first track is no game: the answer says so, and names the track to drop with
// it (the sheet alone does not bring the disc); dropped with it, it goes along quietly.
TEST(ImportGames, ALaterTrackDroppedAloneIsTold) {
    test::TempDir dir;
    const fs::path drop = dir.path() / "drop", roms = dir.path() / "roms";
    test::write_file(drop / "Disc.cue", "FILE \"Disc (Track 1).bin\" BINARY\nFILE \"Disc (Track 2).bin\" BINARY\n");
    test::write_file(drop / "Disc (Track 1).bin", "track 1");
    test::write_file(drop / "Disc (Track 2).bin", "track 2");
    fs::create_directories(roms);
    test::TestApp app;
    set_roms_folder(app, roms.string());
    const std::string later = (drop / "Disc (Track 2).bin").string();
    const std::string told =
        "Piste de disque seule, non enregistrée : Disc (Track 2).bin (dépose sa première piste, Disc (Track 1).bin)";
    EXPECT_EQ(import(app, {later}).value(), (ordered_json{{"imported", 0}, {"skipped", 0}, {"errors", {told}}}));
    EXPECT_TRUE(game_rows(app).empty());
    EXPECT_FALSE(fs::exists(roms / "PS1" / "Disc (Track 2).bin"));
    EXPECT_EQ(import(app, {(drop / "Disc.cue").string(), later}).value()["errors"].size(), 1u);
    // With its first track, given before it.
    EXPECT_EQ(import(app, {later, (drop / "Disc (Track 1).bin").string()}).json,
              R"({"imported":1,"skipped":1,"errors":[]})");
    EXPECT_EQ(test::read_file(roms / "PS1" / "Disc (Track 2).bin"), "track 2");
}

// A disc downloaded into a game folder file by file, each file reported as it arrives, in every order: one
// PlayStation game, the first track's row, holding the plays of a track that had a row before its sheet came.
TEST(ImportGames, ADiscWhoseFilesArriveInAnyOrderIsOneGame) {
    const std::string sheet = "FILE \"Disc (Track 1).bin\" BINARY\nFILE \"Disc (Track 2).bin\" BINARY\n";
    std::vector<std::string> arrivals = {"Disc (Track 1).bin", "Disc (Track 2).bin", "Disc.cue"};
    std::sort(arrivals.begin(), arrivals.end());
    do {
        test::TempDir dir;
        const fs::path roms = dir.path() / "roms";
        test::TestApp app;
        set_roms_folder(app, roms.string());
        std::string first_id;
        for (const auto& file : arrivals) {
            test::write_file(roms / file, file == "Disc.cue" ? sheet : file);
            ASSERT_TRUE(import(app, {(roms / file).string()}).ok);
            app.exec("UPDATE games SET play_count = 5 WHERE file_path = '" + (roms / "Disc (Track 2).bin").string() +
                     "'");
            const auto first = test::table_rows(
                app.db(), "SELECT id FROM games WHERE file_path = '" + (roms / "Disc (Track 1).bin").string() + "'");
            if (first_id.empty() && !first.empty()) first_id = first[0];
        }
        const auto at = [&](const char* file) { return std::find(arrivals.begin(), arrivals.end(), file); };
        const int plays = at("Disc (Track 2).bin") < at("Disc.cue") ? 5 : 0;  // a row of its own, then joined
        const std::string order = fmt::format("{}", fmt::join(arrivals, ", "));
        EXPECT_EQ(test::table_rows(app.db(), "SELECT id, file_path, name, console_id, play_count FROM games"),
                  std::vector<std::string>{
                      fmt::format("{}|{}|Disc|ps1|{}", first_id, (roms / "Disc (Track 1).bin").string(), plays)})
            << order;
    } while (std::next_permutation(arrivals.begin(), arrivals.end()));
}

mode_t permission_bits(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(ImportGames, CopiesKeepTheSourcesPermissionBits) {
    test::TempDir dir;
    const fs::path drop = dir.path() / "drop", roms = dir.path() / "roms";
    const std::pair<const char*, mode_t> files[] = {
        {"private.gba", 0600},        {"read-only.nes", 0444}, {"shared.sfc", 0664},
        {"Disc (Track 1).bin", 0640}, {"Disc.cue", 0400},      {"Disc (Track 2).bin", 0604},
    };
    test::write_file(drop / "Disc.cue", "FILE \"Disc (Track 1).bin\" BINARY\nFILE \"Disc (Track 2).bin\" BINARY\n");
    for (const auto& [file, mode] : files) {
        if (!fs::exists(drop / file)) test::write_file(drop / file, file);
        fs::permissions(drop / file, fs::perms(mode));
    }
    test::TestApp app;
    fs::create_directories(roms);
    set_roms_folder(app, roms.string());
    const mode_t previous_umask = ::umask(077);
    const auto answer = import(app, {(drop / "private.gba").string(), (drop / "read-only.nes").string(),
                                     (drop / "shared.sfc").string(), (drop / "Disc (Track 1).bin").string()});
    ::umask(previous_umask);
    EXPECT_EQ(answer.json, R"({"imported":4,"skipped":0,"errors":[]})");
    const std::pair<fs::path, mode_t> copies[] = {
        {roms / "GBA" / "private.gba", 0600}, {roms / "NES" / "read-only.nes", 0444},
        {roms / "SNES" / "shared.sfc", 0664}, {roms / "PS1" / "Disc (Track 1).bin", 0640},
        {roms / "PS1" / "Disc.cue", 0400},    {roms / "PS1" / "Disc (Track 2).bin", 0604},
    };
    for (const auto& [copy, mode] : copies) EXPECT_EQ(permission_bits(copy), mode) << copy;
}

// A sheet that names a link out of its folder, a FIFO, a folder and an absent file: only its regular files go
// along, the import never waits on the FIFO, and a sheet with a byte-order mark still names its first track.
TEST(ImportGames, ASheetBringsAlongOnlyTheRegularFilesOfItsFolder) {
    test::TempDir dir;
    const fs::path drop = dir.path() / "drop", roms = dir.path() / "roms", ps1 = roms / "PS1";
    test::write_file(drop / "Sheet.cue",
                     "\xEF\xBB\xBF"
                     "FILE \"Game (Track 1).bin\" BINARY\nFILE \"Game (Track 2).bin\" BINARY\n"
                     "FILE \"Game (Track 3).bin\" BINARY\nFILE \"Game (Track 4).bin\" BINARY\n"
                     "FILE \"Game (Track 5).bin\" BINARY\n");
    test::write_file(drop / "Game (Track 1).bin", "data");
    test::write_file(dir.path() / "secret.txt", "secret");
    fs::permissions(dir.path() / "secret.txt", fs::perms(0600));
    fs::create_symlink(dir.path() / "secret.txt", drop / "Game (Track 2).bin");
    ASSERT_EQ(::mkfifo((drop / "Game (Track 3).bin").c_str(), 0600), 0);
    fs::create_directory(drop / "Game (Track 4).bin");
    test::TestApp app;
    fs::create_directories(roms);
    set_roms_folder(app, roms.string());

    // Each track refused is named, with the sheet that names it.
    const auto answer = import(app, {(drop / "Game (Track 1).bin").string(), (drop / "Sheet.cue").string()});
    EXPECT_EQ(answer.value(), ordered_json::parse(R"json({"imported":1,"skipped":1,"errors":[
        "Piste hors du dossier du fichier CUE : Game (Track 2).bin (nommée par Sheet.cue)",
        "Piste qui n'est pas un fichier : Game (Track 3).bin (nommée par Sheet.cue)",
        "Piste qui n'est pas un fichier : Game (Track 4).bin (nommée par Sheet.cue)",
        "Piste introuvable : Game (Track 5).bin (nommée par Sheet.cue)"]})json"));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT file_path, console_id FROM games"),
              (std::vector<std::string>{(ps1 / "Game (Track 1).bin").string() + "|ps1"}));
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(ps1)) copied.push_back(entry.path().filename());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"Game (Track 1).bin", "Sheet.cue"}));
    EXPECT_FALSE(fs::exists(roms / "MD"));
    // The FIFO itself, dropped, is refused without being opened.
    EXPECT_EQ(import(app, {(drop / "Game (Track 3).bin").string()}).json,
              fmt::format(R"({{"imported":0,"skipped":0,"errors":["Fichier introuvable : {}"]}})",
                          (drop / "Game (Track 3).bin").string()));
}

TEST(ImportGames, AGameAlreadyInAGameFolderIsRecordedWhereItLies) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms", second = dir.path() / "other drive" / "jeux";
    test::write_file(roms / "root.sfc", "root");
    test::write_file(second / "sub" / "deep.gba", "deep");
    test::write_file(dir.path() / "outside" / "target.md", "target");
    fs::create_symlink(dir.path() / "outside" / "target.md", roms / "linked.md");
    fs::create_directory_symlink(roms, dir.path() / "roms-link");
    test::write_file(roms / "via link.nes", "via link");
    // A folder of another drive linked into the game folder: its games are reached inside the game folder.
    test::TmpfsMount nas(dir.path() / "nas");
    test::write_file(dir.path() / "nas" / "gb" / "Far.gb", "far");
    fs::create_directory_symlink(dir.path() / "nas" / "gb", roms / "linked");
    test::TestApp app;
    set_roms_folder(app,
                    ordered_json::array({roms.string(), (dir.path() / "unplugged").string(), second.string()}).dump());
    const std::vector<std::string> paths = {
        (roms / "root.sfc").string(), (second / "sub" / "deep.gba").string(), (roms / "linked.md").string(),
        (dir.path() / "roms-link" / "via link.nes").string(), (roms / "linked" / "Far.gb").string()};
    EXPECT_EQ(import(app, paths).json, R"({"imported":5,"skipped":0,"errors":[]})");
    EXPECT_EQ(game_rows(app), (std::vector<std::vector<std::string>>{
                                  {(roms / "root.sfc").string(), "root", "snes", test::md5_hex("root")},
                                  {(second / "sub" / "deep.gba").string(), "deep", "gba", test::md5_hex("deep")},
                                  {(roms / "linked.md").string(), "linked", "md", test::md5_hex("target")},
                                  {(roms / "via link.nes").string(), "via link", "nes", test::md5_hex("via link")},
                                  {(roms / "linked" / "Far.gb").string(), "Far", "gb", test::md5_hex("far")}}));
    for (const char* console : {"SNES", "GBA", "MD", "NES", "GB"}) {
        EXPECT_FALSE(fs::exists(roms / console)) << console;
    }
    EXPECT_EQ(import(app, paths).json, R"({"imported":0,"skipped":5,"errors":[]})");
    // A scan of those folders finds nothing new.
    for (const auto& folder : {roms, second}) {
        EXPECT_EQ(app.call("scan_folder", ordered_json{{"path", folder.string()}}.dump()).value()["newly_added"], 0);
    }
}

// What the watcher reports after a game is renamed or moved, and what a drop brings after a move: the row of
// the game follows its file, with its favourite.
TEST(ImportGames, AGameMovedOrRenamedKeepsItsRow) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms", drop = dir.path() / "drop";
    const std::pair<const char*, const char*> recorded[] = {
        {"Alpha.sfc", "alpha"}, {"Beta.gba", "beta"}, {"Gamma.nes", "gamma"}, {"Delta.md", "delta"}};
    std::vector<std::string> sources;
    for (const auto& [file, content] : recorded) {
        test::write_file(drop / file, content);
        sources.push_back((drop / file).string());
    }
    test::TestApp app;
    fs::create_directories(roms);
    set_roms_folder(app, roms.string());
    ASSERT_EQ(import(app, sources).json, R"({"imported":4,"skipped":0,"errors":[]})");
    const auto ids = test::table_rows(app.db(), "SELECT id FROM games ORDER BY id");
    for (const auto& id : ids) ASSERT_EQ(app.call("toggle_favorite", "{\"gameId\":" + id + "}").json, "true");

    struct Change {
        fs::path from, to;
        std::string imported;  // the path given to the import
        std::string recorded;  // where the game's row then points
    } changes[] = {
        // renamed where it lies, as the watcher reports it
        {roms / "SNES" / "Alpha.sfc", roms / "SNES" / "Alpha Redux.sfc", (roms / "SNES" / "Alpha Redux.sfc").string(),
         (roms / "SNES" / "Alpha Redux.sfc").string()},
        // moved inside the game folder, then dropped
        {roms / "GBA" / "Beta.gba", roms / "Sorted" / "Beta.gba", (roms / "Sorted" / "Beta.gba").string(),
         (roms / "Sorted" / "Beta.gba").string()},
        // moved out of the game folder, then dropped from there: copied back in
        {roms / "NES" / "Gamma.nes", dir.path() / "elsewhere" / "Gamma (E).nes",
         (dir.path() / "elsewhere" / "Gamma (E).nes").string(), (roms / "NES" / "Gamma (E).nes").string()},
    };
    std::vector<std::string> imported;
    for (const auto& change : changes) {
        fs::create_directories(change.to.parent_path());
        fs::rename(change.from, change.to);
        imported.push_back(change.imported);
    }
    // A copy beside its still present original is a game of its own.
    fs::copy_file(roms / "MD" / "Delta.md", roms / "MD" / "Delta copy.md");
    imported.push_back((roms / "MD" / "Delta copy.md").string());

    EXPECT_EQ(import(app, imported).json, R"({"imported":4,"skipped":0,"errors":[]})");
    EXPECT_EQ(test::table_rows(app.db(), "SELECT id, name, file_path, is_favorite FROM games ORDER BY id"),
              (std::vector<std::string>{ids[0] + "|Alpha Redux|" + changes[0].recorded + "|1",
                                        ids[1] + "|Beta|" + changes[1].recorded + "|1",
                                        ids[2] + "|Gamma|" + changes[2].recorded + "|1",
                                        ids[3] + "|Delta|" + (roms / "MD" / "Delta.md").string() + "|1",
                                        "5|Delta copy|" + (roms / "MD" / "Delta copy.md").string() + "|0"}));
    EXPECT_EQ(import(app, imported).json, R"({"imported":0,"skipped":4,"errors":[]})");
}

// What the watcher reports after a game is patched where it lies, or a zero-byte file arrives: the patched file's
// row takes its new fingerprint (so it is followed when renamed later), and each zero-byte file is a game of its
// own, never the row of another whose file is gone.
TEST(ImportGames, AFileChangedWhereItLiesKeepsItsRowAndEmptyFilesAreEachTheirOwn) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Hack.sfc", "version 1");
    test::write_file(roms / "Blank.gb", "");
    test::TestApp app;
    set_roms_folder(app, roms.string());
    ASSERT_EQ(import(app, {(roms / "Hack.sfc").string(), (roms / "Blank.gb").string()}).json,
              R"({"imported":2,"skipped":0,"errors":[]})");
    const auto ids = test::table_rows(app.db(), "SELECT id FROM games ORDER BY id");
    for (const auto& id : ids) ASSERT_EQ(app.call("toggle_favorite", "{\"gameId\":" + id + "}").json, "true");

    test::write_file(roms / "Hack.sfc", "version 2");
    EXPECT_EQ(import(app, {(roms / "Hack.sfc").string()}).json, R"({"imported":0,"skipped":1,"errors":[]})");
    fs::rename(roms / "Hack.sfc", roms / "Hack v2.sfc");
    fs::remove(roms / "Blank.gb");
    test::write_file(roms / "Other blank.gb", "");
    EXPECT_EQ(import(app, {(roms / "Hack v2.sfc").string(), (roms / "Other blank.gb").string()}).json,
              R"({"imported":2,"skipped":0,"errors":[]})");
    EXPECT_EQ(test::table_rows(app.db(), "SELECT id, name, file_hash, is_favorite FROM games ORDER BY id"),
              (std::vector<std::string>{ids[0] + "|Hack v2|" + test::md5_hex("version 2") + "|1",
                                        ids[1] + "|Blank|" + std::string(empty_content_fingerprint) + "|1",
                                        "3|Other blank|" + std::string(empty_content_fingerprint) + "|0"}));
}

TEST(ImportGames, FailedCopyLeavesNothingBehind) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "GBA" / "game.gba" / "keep.txt", "kept");  // a non-empty folder at the destination
    test::write_file(dir.path() / "game.gba", "rom bytes");
    test::write_file(dir.path() / "next.gba", "next bytes");
    test::TestApp app;
    set_roms_folder(app, roms.string());

    const auto answer = import(app, {(dir.path() / "game.gba").string(), (dir.path() / "next.gba").string()});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value()["imported"], 1);
    ASSERT_EQ(answer.value()["errors"].size(), 1u);
    EXPECT_TRUE(answer.value()["errors"][0].get<std::string>().starts_with("Erreur copie 'game.gba' : "));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(roms / "GBA")) {
        left.push_back(fs::relative(entry.path(), roms / "GBA").string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"game.gba", "game.gba/keep.txt", "next.gba"}));
    EXPECT_EQ(test::read_file(roms / "GBA" / "game.gba" / "keep.txt"), "kept");
    EXPECT_EQ(game_rows(app).size(), 1u);
}

TEST(ImportGames, TemporaryCopiesOfAnImportCutShortAreRemovedBeforeTheNext) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    const fs::path abandoned = roms / "SNES" / temporary_file_name("Cut.sfc", "Ab12Cd");
    const fs::path in_progress = roms / "SNES" / temporary_file_name("Copying.sfc", "Zz99Yy");
    // What a person or another tool named alike (a backup, a copy in progress), what is ours but not a game's, what
    // lies outside a console folder, and what a folder linked into the game folder holds: never ours to remove.
    const fs::path linked = dir.path() / "elsewhere";
    const std::vector<fs::path> kept = {in_progress,
                                        roms / "SNES" / ".Tetris (Europe).gb.backup",
                                        roms / "SNES" / ".Other.sfc.Xx11Yy",
                                        roms / "SNES" / temporary_file_name("notes.txt", "Xx11Yy"),
                                        roms / "SNES" / "game.sfc",
                                        roms / temporary_file_name("Root.sfc", "Qq11Rr"),
                                        linked / temporary_file_name("Linked.gb", "Ab12Cd")};
    for (const auto& file : kept) test::write_file(file, "kept");
    fs::create_directory_symlink(linked, roms / "GB");
    test::write_file(abandoned, std::string(4096, 'x'));
    test::write_file(roms / "GBA" / temporary_file_name("Cut.gba", "Ee55Ff"), "cut");
    const int holder = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);  // another import still copying
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    test::TestApp app;
    set_roms_folder(app, roms.string());

    ASSERT_TRUE(import(app, {}).ok);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(roms / "GBA" / temporary_file_name("Cut.gba", "Ee55Ff")));
    for (const auto& file : kept) EXPECT_EQ(test::read_file(file), "kept") << file;
    ::close(holder);

    test::write_file(abandoned, "cut again");
    remove_abandoned_import_files({(dir.path() / "absent").string(), roms.string()});  // as at start
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(in_progress));  // its holder is gone now
    EXPECT_TRUE(fs::exists(linked / temporary_file_name("Linked.gb", "Ab12Cd")));
}

// With the setting [drive, local], a drop goes to the drive while it is mounted, to the local folder while it is out
// (its mount point left empty on the system disk receives nothing), and is refused with the reason when no folder
// is there.
TEST(ImportGames, ADropGoesToTheFirstGameFolderThatIsThere) {
    test::TempDir dir;
    const fs::path drive = dir.path() / "drive", local = dir.path() / "local", drop = dir.path() / "drop";
    fs::create_directories(local);
    test::write_file(drop / "First.gba", "first");
    test::write_file(drop / "Second.gba", "second");
    std::optional<test::TmpfsMount> plugged(std::in_place, drive);
    test::TestApp app;
    set_roms_folder(app, ordered_json::array({drive.string(), local.string()}).dump());
    ASSERT_EQ(import(app, {(drop / "First.gba").string()}).json, R"({"imported":1,"skipped":0,"errors":[]})");
    EXPECT_TRUE(fs::exists(drive / "GBA" / "First.gba"));

    plugged.reset();
    ASSERT_TRUE(fs::is_empty(drive));
    EXPECT_EQ(import(app, {(drop / "Second.gba").string()}).json, R"({"imported":1,"skipped":0,"errors":[]})");
    EXPECT_TRUE(fs::is_empty(drive));
    EXPECT_EQ(test::read_file(local / "GBA" / "Second.gba"), "second");

    set_roms_folder(app, ordered_json::array({drive.string(), (dir.path() / "missing").string()}).dump());
    EXPECT_EQ(import(app, {(drop / "Second.gba").string()}).error(),
              "Aucun dossier ROMs accessible (disque débranché ou dossier absent) : " + drive.string() + ", " +
                  (dir.path() / "missing").string());
    EXPECT_TRUE(fs::is_empty(drive));
    EXPECT_EQ(game_rows(app),
              (std::vector<std::vector<std::string>>{
                  {(drive / "GBA" / "First.gba").string(), "First", "gba", test::md5_hex("first")},
                  {(local / "GBA" / "Second.gba").string(), "Second", "gba", test::md5_hex("second")}}));
}

TEST(ImportGames, RacingImportsOfTheSameFilesRecordEachOnce) {
    test::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        const auto file = dir.path() / "drop" / fmt::format("game{:02}.nes", i);
        test::write_file(file, fmt::format("game {}", i));
        paths.push_back(file.string());
    }
    test::TestApp app;
    fs::create_directories(dir.path() / "roms");
    set_roms_folder(app, (dir.path() / "roms").string());
    auto first = std::async(std::launch::async, [&] { return import(app, paths); });
    auto second = std::async(std::launch::async, [&] { return import(app, paths); });
    const auto a = first.get().value(), b = second.get().value();
    EXPECT_EQ(a["imported"].get<int>() + b["imported"].get<int>(), 30);
    EXPECT_EQ(a["skipped"].get<int>() + b["skipped"].get<int>(), 30);
    EXPECT_TRUE(a["errors"].empty() && b["errors"].empty()) << a << b;
    EXPECT_EQ(game_rows(app).size(), 30u);
}

}  // namespace
}  // namespace korvane
