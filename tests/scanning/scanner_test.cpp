#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "library/game_identity.h"
#include "scanning/hasher.h"
#include "scanning/scan_writer.h"
#include "scanning/scanner.h"
#include "support/log.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"
#include "support/text.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(ConsoleRecognition, ExtensionsSpecialRulesAndOutcomes) {
    test::TempDir dir;
    const fs::path root = dir.path();
    test::write_file(root / "disc.bin", "d");
    test::write_file(root / "disc.cue", "c");
    test::write_file(root / "other" / "lone.cue", "c");
    test::write_file(root / "lone.bin", "b");
    using K = ConsoleMatch::Kind;
    struct Case {
        fs::path path;
        K kind;
        const char* value;
    } cases[] = {
        {root / "GAME.SFC", K::Recognised, "snes"},
        {root / "game.Sfc", K::Recognised, "snes"},
        {root / "x.GBC", K::Recognised, "gb"},
        {root / "x.chd", K::Recognised, "ps2"},
        {root / "disc.bin", K::Recognised, "ps1"},
        {root / "lone.bin", K::Recognised, "md"},  // its sheet lies in another folder
        {root / "missing.BIN", K::Recognised, "md"},
        {root / "PS2 Games" / "a" / "g.iso", K::Recognised, "ps2"},
        {root / "my-ps2" / "g.ISO", K::Recognised, "ps2"},
        {root / "PS2" / "g.iso", K::Recognised, "ps2"},
        {root / "games" / "ps2-game.iso", K::Recognised, "ps1"},
        {root / "disc.cue", K::CueSheet, ""},
        {root / "DISC.CUE", K::CueSheet, ""},
        {root / "README", K::NoExtension, ""},
        {root / ".hidden", K::NoExtension, ""},
        {root / "archive.", K::Unrecognised, ""},
        {root / "notes.TXT", K::Unrecognised, "txt"},
        {root / "game.wbfs", K::Unrecognised, "wbfs"},
        {root / "jeu.ÉTÉ", K::Unrecognised, "été"},
    };
    for (const auto& c : cases) {
        const auto match = console_for_file(c.path);
        EXPECT_EQ(match.kind, c.kind) << c.path;
        EXPECT_EQ(match.value, c.value) << c.path;
    }
}

TEST(ConsoleRecognition, ABinFileNamedByACueSheetBesideItIsAPlayStationDisc) {
    test::TempDir dir;
    const fs::path root = dir.path();
    test::write_file(root / "Racer X (Europe).cue",
                     "REM made elsewhere\r\n"
                     "FILE \"Racer X (Europe) (Track 1).bin\" BINARY\r\n"
                     "\t\tFILE \"RACER X (EUROPE) (TRACK 2).BIN\" BINARY\r\n"
                     "file track03.bin BINARY\r\n"
                     "FILE \"sub/Racer X (Europe) (Track 4).bin\" BINARY\r\n"
                     "FILE \"Unclosed (Track 5).bin BINARY\r\n"
                     "FILES \"Racer X (Europe) (Track 6).bin\" BINARY\r\n");
    const char* bins[] = {"Racer X (Europe) (Track 1).bin", "Racer X (Europe) (Track 2).bin", "track03.bin",
                          "Unclosed (Track 5).bin",         "Racer X (Europe) (Track 6).bin", "Lone (Track 1).bin"};
    for (const char* bin : bins) test::write_file(root / bin, "b");
    test::write_file(root / "sub" / "Racer X (Europe) (Track 4).bin", "b");
    test::write_file(root / "elsewhere" / "Far.cue", "FILE \"../Far (Track 1).bin\" BINARY\nFILE Near.bin BINARY");
    test::write_file(root / "Far (Track 1).bin", "b");
    test::write_file(root / "Near.bin", "b");
    const std::pair<fs::path, const char*> cases[] = {
        // clang-format off
        {root / bins[0], "ps1"},      {root / bins[1], "ps1"}, {root / bins[2], "ps1"},
        {root / bins[3], "md"},       {root / bins[4], "md"},  {root / bins[5], "md"},
        {root / "sub" / "Racer X (Europe) (Track 4).bin", "md"}, {root / "Far (Track 1).bin", "md"},
        {root / "Near.bin", "md"},
        // clang-format on
    };
    ConsoleRecognizer recognizer;
    for (const auto& [path, console] : cases) {
        EXPECT_EQ(console_for_file(path).value, console) << path;
        EXPECT_EQ(recognizer.console_for_file(path).value, console) << path;
    }
    // The tracks after the first one are part of its disc, not games of their own.
    using K = ConsoleMatch::Kind;
    const std::pair<fs::path, K> kinds[] = {
        {root / bins[0], K::Recognised}, {root / bins[1], K::DiscTrack},     {root / bins[2], K::DiscTrack},
        {root / bins[3], K::Recognised}, {root / "Near.bin", K::Recognised},
    };
    for (const auto& [path, kind] : kinds) EXPECT_EQ(recognizer.console_for_file(path).kind, kind) << path;
    const auto sheets = recognizer.cue_sheets_of(root / bins[1]);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].path, root / "Racer X (Europe).cue");
    EXPECT_EQ(sheets[0].files, (std::vector<fs::path>{root / bins[0], root / bins[1], root / bins[2]}));
}

// Sheets as they come from elsewhere: a byte-order mark, links out of the folder, a FIFO; only the regular files
// of the sheet's own folder (links resolved) go along with it, and nothing is waited on.
TEST(ConsoleRecognition, ASheetBringsOnlyTheRegularFilesOfItsFolder) {
    test::TempDir dir;
    const fs::path disc = dir.path() / "disc";
    test::write_file(disc / "Sheet.cue",
                     "\xEF\xBB\xBF"
                     "FILE \"Game (Track 1).bin\" BINARY\n"
                     "FILE \"Game (Track 2).bin\" BINARY\nFILE \"Game (Track 3).bin\" BINARY\n"
                     "FILE \"Game (Track 4).bin\" BINARY\nFILE \"Game (Track 5).bin\" BINARY\n"
                     "FILE \"../Game (Track 6).bin\" BINARY\nFILE \"Game (Track 7).bin\" BINARY\n");
    test::write_file(disc / "Game (Track 1).bin", "data");
    test::write_file(dir.path() / "Game (Track 6).bin", "above");
    test::write_file(dir.path() / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "secret.txt", disc / "Game (Track 2).bin");
    ASSERT_EQ(::mkfifo((disc / "Game (Track 3).bin").c_str(), 0600), 0);
    test::write_file(disc / "kept.raw", "audio");
    fs::create_symlink("kept.raw", disc / "Game (Track 4).bin");
    fs::create_directory(disc / "Game (Track 5).bin");
    // A sheet that is a link to one outside, and a FIFO named as a sheet.
    test::write_file(dir.path() / "outside.cue", "FILE \"Game (Track 1).bin\" BINARY\n");
    fs::create_symlink(dir.path() / "outside.cue", disc / "Linked.cue");
    ASSERT_EQ(::mkfifo((disc / "Pipe.cue").c_str(), 0600), 0);

    ConsoleRecognizer recognizer;
    EXPECT_EQ(recognizer.console_for_file(disc / "Game (Track 1).bin").value, "ps1");  // the mark is not a name
    const auto sheets = recognizer.cue_sheets_of(disc / "Game (Track 1).bin");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].path, disc / "Sheet.cue");
    EXPECT_EQ(sheets[0].files, (std::vector<fs::path>{disc / "Game (Track 1).bin", disc / "Game (Track 4).bin"}));
    EXPECT_EQ(sheets[0].first_track, disc / "Game (Track 1).bin");
    // What stays behind, and why, in the sheet's order.
    using R = RefusedTrack::Reason;
    std::vector<std::pair<std::string, R>> refused;
    for (const auto& track : sheets[0].refused) refused.emplace_back(track.name, track.reason);
    EXPECT_EQ(refused, (std::vector<std::pair<std::string, R>>{{"Game (Track 2).bin", R::Outside},
                                                               {"Game (Track 3).bin", R::NotAFile},
                                                               {"Game (Track 5).bin", R::NotAFile},
                                                               {"../Game (Track 6).bin", R::Outside},
                                                               {"Game (Track 7).bin", R::Absent}}));
}

TEST(GameNames, BracketGroupsAreRemovedAndEndsTrimmed) {
    const std::pair<const char*, const char*> cases[] = {
        {"Super Game (USA).sfc", "Super Game"},
        {"Super Game (USA) [!].sfc", "Super Game"},
        {"Super Game [b] (Europe) (Rev 1).md", "Super Game"},
        {"Quest (Disc 1 [alt]).bin", "Quest"},
        {"Quest [Hack (Rev B)].sfc", "Quest"},
        {"Racer (USA.nes", "Racer (USA"},
        {"Racer ) Two (J).nes", "Racer ) Two"},
        {"Pilot  Wings (E).sfc", "Pilot  Wings"},
        {"(Prototype).gba", ""},
        {"Game.Rev.A.sfc", "Game.Rev.A"},
        {"\xE2\x80\x83Jeu\xC2\xA0(F).nes", "Jeu"},
    };
    for (const auto& [file, name] : cases) EXPECT_EQ(clean_game_name(fs::path("/roms") / file), name) << file;
}

// A tree with every console extension, the special rules, odd names, a link loop, a duplicate and a large file.
struct FixtureTree {
    test::TempDir dir;
    fs::path root = dir.path() / "roms";
    // file name -> {game name, console}
    std::map<std::string, std::pair<std::string, std::string>> games;

    FixtureTree() {
        const std::pair<const char*, const char*> by_extension[] = {
            // clang-format off
            {"Super Game (USA).sfc", "snes"}, {"b.SMC", "snes"}, {"c.fig", "snes"}, {"d.gba", "gba"},
            {"e.agb", "gba"}, {"f.img", "ps1"}, {"g.chd", "ps2"}, {"h.md", "md"}, {"i.gen", "md"},
            {"j.smd", "md"}, {"k.z64", "n64"}, {"l.n64", "n64"}, {"m.v64", "n64"}, {"n.nes", "nes"},
            {"o.gb", "gb"}, {"p.GBC", "gb"}, {"disc.bin", "ps1"}, {"cart.bin", "md"},
            // clang-format on
        };
        for (const auto& [file, console] : by_extension) add(root / file, console);
        test::write_file(root / "disc.cue", "FILE disc.bin BINARY");
        add(root / "PS2 Games" / "sub" / "Deep (E).iso", "ps2");
        add(root / "other" / "ps2-game.iso", "ps1");
        add(root / "nested" / "deeper" / "x.nes", "nes");
        test::write_file(root / "dup.sfc", "content of Super Game (USA).sfc");
        games["dup.sfc"] = {"dup", "snes"};
        test::write_file(root / "readme.txt", "text");
        test::write_file(root / "README", "text");
        test::write_file(root / ".hidden", "text");
        test::write_file(root / "archive.", "text");
        test::write_file(root / "\xFF\xFE.sfc", "bad name");
        std::string big(whole_file_hash_limit + 1, 'z');
        test::write_file(root / "PS2 Games" / "big.iso", big);
        games["big.iso"] = {"big", "ps2"};
        fs::create_directory_symlink(root, root / "nested" / "loop");
    }
    void add(const fs::path& path, const std::string& console) {
        test::write_file(path, "content of " + path.filename().string());
        games[path.filename().string()] = {clean_game_name(path), console};
    }
    std::string text(const std::string& relative) const { return (root / relative).string(); }
};

std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<std::vector<std::string>> game_rows(test::TestApp& app) { return test::game_rows(app.db(), "file_path"); }

// Whether every one of some is in all, in the same order.
bool in_order_among(const std::vector<std::string>& some, const std::vector<std::string>& all) {
    auto next = all.begin();
    for (const auto& one : some) {
        next = std::find(next, all.end(), one);
        if (next == all.end()) return false;
        ++next;
    }
    return true;
}

TEST(FolderScan, RecordsEveryGameAndReportsProgressInWalkOrder) {
    FixtureTree tree;
    test::TestApp app;
    test::LogCapture logs;
    const auto answer = app.call("scan_folder", ordered_json{{"path", tree.root.string()}}.dump());
    ASSERT_TRUE(answer.ok) << answer.json;

    auto result = answer.value();
    EXPECT_EQ(sorted(result["unrecognized"].get<std::vector<std::string>>()),
              sorted({tree.text("readme.txt"), tree.text("archive."), tree.text("\xEF\xBF\xBD\xEF\xBF\xBD.sfc")}));
    result.erase("unrecognized");
    EXPECT_EQ(result.dump(), R"({"total_found":23,"newly_added":22,"already_known":1})");
    const auto complete = app.events().named("scan_complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].payload, answer.json);

    // Progress: the first recognised file's event, then in walk order those of files taken up once the interval had
    // passed, each as it stood before its file was recorded; the last holds the counters the scan ended with.
    const auto walked = walk_rom_dir(tree.root);
    ASSERT_EQ(walked.size(), 29u);
    std::vector<std::string> each_file;
    std::uint32_t processed = 0, added = 0;
    bool duplicate_seen = false;
    fs::path last_game;
    for (const auto& file : walked) {
        ++processed;
        const std::string name = file.filename().string();
        const bool duplicate = name == "dup.sfc" || name == "Super Game (USA).sfc";
        if (!tree.games.contains(name)) continue;
        each_file.push_back(
            ordered_json(ScanProgress{file.string(), 29, processed, tree.games[name].first, added}).dump());
        if (!duplicate || !duplicate_seen) ++added;
        duplicate_seen = duplicate_seen || duplicate;
        last_game = file;
    }
    auto progress = app.events().payloads("scan_progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), ordered_json(ScanProgress{last_game.string(), 29, 29,
                                                         tree.games[last_game.filename().string()].first, 22})
                                   .dump());
    progress.pop_back();
    EXPECT_EQ(progress.front(), each_file.front());
    EXPECT_TRUE(in_order_among(progress, each_file));
    EXPECT_EQ(app.events().events().back().name, "scan_complete");

    // Rows: every game with its console and cleaned name; the duplicate and the second sheet are absent.
    const auto rows = game_rows(app);
    ASSERT_EQ(rows.size(), 22u);
    for (const auto& row : rows) {
        const std::string file = fs::path(row[0]).filename().string();
        ASSERT_TRUE(tree.games.contains(file)) << file;
        EXPECT_EQ(row[1], tree.games[file].first) << file;
        EXPECT_EQ(row[2], tree.games[file].second) << file;
        EXPECT_EQ(row[3].size(), 32u);
    }
    EXPECT_TRUE(logs.contains("korvane_lib::scanner|warning|Nom de fichier non UTF-8 ignoré : "));
    EXPECT_TRUE(logs.contains(
        "korvane_lib::scanner|info|Scan terminé : 23 trouvés, 22 ajoutés, 1 déjà connus, 3 non reconnus"));

    // A second scan of the same folder knows every game.
    const auto again = app.call("scan_folder", ordered_json{{"path", tree.root.string()}}.dump());
    auto second = again.value();
    second.erase("unrecognized");
    EXPECT_EQ(second.dump(), R"({"total_found":23,"newly_added":0,"already_known":23})");
    EXPECT_EQ(game_rows(app), rows);
}

// A sheet's text as written by tools elsewhere: UTF-8 with or without its mark, UTF-16 of either order with its mark.
std::string utf16_with_mark(std::string_view utf8, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t at = 0; at < utf8.size();) {
        const auto decoded = decode_utf8(utf8.substr(at));
        char32_t point = decoded->code_point;
        at += decoded->length;
        std::vector<char16_t> units;
        if (point >= 0x10000) {
            point -= 0x10000;
            units = {static_cast<char16_t>(0xD800 + (point >> 10)), static_cast<char16_t>(0xDC00 + (point & 0x3FF))};
        } else {
            units = {static_cast<char16_t>(point)};
        }
        for (const char16_t unit : units) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            out += big_endian ? std::string{high, low} : std::string{low, high};
        }
    }
    return out;
}

// One disc is one game: its first track is the row, whatever else its sheet names, whatever its text's encoding.
TEST(FolderScan, ADiscIsOneRowWhateverTracksItsSheetNames) {
    const std::string sheet =
        "FILE \"Racé 🏁 (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
        "FILE \"Racé 🏁 (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n"
        "FILE \"Racé 🏁 (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n";
    const std::pair<const char*, std::string> encodings[] = {
        {"UTF-8", sheet},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + sheet},
        {"UTF-16 little-endian", utf16_with_mark(sheet, false)},
        {"UTF-16 big-endian", utf16_with_mark(sheet, true)},
    };
    for (const auto& [encoding, text] : encodings) {
        test::TempDir dir;
        const fs::path roms = dir.path() / "roms";
        test::write_file(roms / "Racé.cue", text);
        for (int track = 1; track <= 3; ++track) {
            test::write_file(roms / fmt::format("Racé 🏁 (Track {}).bin", track), fmt::format("track {}", track));
        }
        test::TestApp app;
        const auto answer = app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump());
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.value()["total_found"], 1) << encoding;
        EXPECT_EQ(test::table_rows(app.db(), "SELECT file_path, console_id FROM games"),
                  (std::vector<std::string>{(roms / "Racé 🏁 (Track 1).bin").string() + "|ps1"}))
            << encoding;
    }
}

// A sheet written by an older Windows tool, in its code page (Windows-1252) and not UTF-8, names the accented files
// on disk: one PlayStation game, at the first scan and at the next.
TEST(FolderScan, ASheetInTheLegacyCodePageKeepsItsDiscOneGame) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    // "L’Épée de Noël": ’ is 0x92, É 0xC9 and ë 0xEB in Windows-1252.
    test::write_file(roms / "L’Épée de Noël.cue",
                     "FILE \"L\x92\xC9p\xE9"
                     "e de No\xEB"
                     "l (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
                     "FILE \"L\x92\xC9p\xE9"
                     "e de No\xEB"
                     "l (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n");
    test::write_file(roms / "L’Épée de Noël (Track 1).bin", "track 1");
    test::write_file(roms / "L’Épée de Noël (Track 2).bin", "track 2");
    test::TestApp app;
    const std::vector<std::string> one_disc = {(roms / "L’Épée de Noël (Track 1).bin").string() + "|ps1"};
    for (const char* scan : {"first", "again"}) {
        const auto answer = app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump());
        EXPECT_EQ(answer.value()["total_found"], 1) << scan;
        EXPECT_EQ(test::table_rows(app.db(), "SELECT file_path, console_id FROM games"), one_disc) << scan;
    }
}

// A library split by tracks that came before their sheet (the first a Mega Drive game, the others games of their
// own): a rescan makes them one PlayStation game, the first track's row, holding what each row held.
TEST(FolderScan, ARescanJoinsTheTracksOfADiscIntoItsFirstTracksRow) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Disc (Track 1).bin", "track 1");
    test::write_file(roms / "Disc (Track 2).bin", "track 2");
    test::write_file(roms / "Disc (Track 3).bin", "track 3");
    test::write_file(roms / "Alone.bin", "cartridge");
    test::TestApp app;
    const auto scan = [&] { return app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value(); };
    ASSERT_EQ(scan()["newly_added"], 4);
    const auto id_at = [&](const std::string& file) {
        return test::table_rows(app.db(), "SELECT id FROM games WHERE file_path = '" + (roms / file).string() + "'")
            .at(0);
    };
    const std::string first = id_at("Disc (Track 1).bin"), second = id_at("Disc (Track 2).bin"),
                      third = id_at("Disc (Track 3).bin");
    app.exec("UPDATE games SET is_favorite = 1 WHERE id = " + first);
    app.exec("INSERT INTO metadata (game_id, title) VALUES (" + first + ", 'The Disc')");
    app.exec("INSERT INTO metadata (game_id, title, genre) VALUES (" + second + ", 'Wrong', 'Course')");
    app.exec("UPDATE games SET play_count = 2, total_play_time = 90 WHERE id = " + second);
    app.exec("INSERT INTO sessions (game_id, started_at, duration) VALUES (" + third + ", 't', 60)");
    app.exec("INSERT INTO collections (id, name, created_at) VALUES (9, 'Rétro', 't')");
    app.exec("INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (9, " + third + ", 't')");
    test::write_file(roms / "Disc.cue",
                     "FILE \"Disc (Track 1).bin\" BINARY\nFILE \"Disc (Track 2).bin\" BINARY\n"
                     "FILE \"Disc (Track 3).bin\" BINARY\n");

    test::LogCapture logs;
    EXPECT_EQ(scan().dump(), R"({"total_found":2,"newly_added":0,"already_known":2,"unrecognized":[]})");
    EXPECT_TRUE(logs.contains("korvane_lib::scanner|info|Piste réunie à son disque : " +
                              (roms / "Disc (Track 2).bin").string() + " → " + (roms / "Disc (Track 1).bin").string()));
    EXPECT_EQ(test::table_rows(app.db(),
                               "SELECT g.id, g.file_path, g.console_id, g.is_favorite, g.play_count, "
                               "g.total_play_time, m.title, m.genre, "
                               "(SELECT COUNT(*) FROM sessions s WHERE s.game_id = g.id), "
                               "(SELECT COUNT(*) FROM collection_games c WHERE c.game_id = g.id) "
                               "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.file_path"),
              (std::vector<std::string>{
                  id_at("Alone.bin") + "|" + (roms / "Alone.bin").string() + "|md|0|0|0|-|-|0|0",
                  first + "|" + (roms / "Disc (Track 1).bin").string() + "|ps1|1|2|90|The Disc|Course|1|1"}));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM metadata"), std::vector<std::string>{"1"});
    // Done once: the next rescan finds the library as it left it.
    EXPECT_EQ(scan().dump(), R"({"total_found":2,"newly_added":0,"already_known":2,"unrecognized":[]})");
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM games"), std::vector<std::string>{"2"});
}

// A child process that scans folder through a connection of its own to the library file, held inside the
// transaction that joins a disc's tracks (once it deletes a folded row) until it is killed. Answers once the
// child is ready to scan.
pid_t scan_held_while_joining(const std::string& database, const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(ready[1]);
        char signal = 0;
        const bool started = ::read(ready[0], &signal, 1) == 1;
        ::close(ready[0]);
        return started ? child : -1;
    }
    auto conn = sqlite::Connection::open(database, database_open_flags, database_busy_timeout_ms);
    if (!conn || !conn->exec("CREATE TEMP TABLE filler (x INTEGER); "
                             "INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 2000) SELECT i FROM n; "
                             "CREATE TEMP TRIGGER hold AFTER DELETE ON main.games BEGIN "
                             "SELECT COUNT(*) FROM filler a, filler b, filler c, filler d "
                             "WHERE a.x + b.x + c.x + d.x > 0; END;")) {
        ::_exit(1);
    }
    Database own(std::move(*conn));
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    (void)scan_roms(shell::AppHandle(), own, std::make_shared<std::atomic<bool>>(false), folder.string());
    ::_exit(2);
}

// Whether another connection holds the library's write lock for longer than the wait (short locks that readers
// take are waited out): the child's scan takes it only to join the tracks, and holds it there.
bool write_lock_held(const std::string& database) {
    auto conn = sqlite::Connection::open(database, database_open_flags, 200);
    if (!conn) return false;
    auto began = conn->exec("BEGIN IMMEDIATE");
    if (!began) return began.error().code() == SQLITE_BUSY;
    (void)conn->exec("ROLLBACK");
    return false;
}

// Killed in the middle of joining a disc's tracks, the rescan leaves the library as it was, whole; the next one
// joins them.
TEST(FolderScan, ARescanKilledWhileJoiningADiscLeavesTheLibraryWhole) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Disc (Track 1).bin", "track 1");
    test::write_file(roms / "Disc (Track 2).bin", "track 2");
    test::TestApp app;
    ASSERT_EQ(app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value()["newly_added"], 2);
    app.exec("UPDATE games SET play_count = 3 WHERE name = 'Disc'");
    test::write_file(roms / "Disc.cue", "FILE \"Disc (Track 1).bin\" BINARY\nFILE \"Disc (Track 2).bin\" BINARY\n");
    const std::string all_rows = "SELECT id, file_path, console_id, play_count FROM games ORDER BY id";
    const auto before = test::table_rows(app.db(), all_rows);
    const std::string first_track = (roms / "Disc (Track 1).bin").string();
    const std::string first_id =
        test::table_rows(app.db(), "SELECT id FROM games WHERE file_path = '" + first_track + "'").at(0);
    std::string database;
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn);
        database = (*conn)->filename();
    }

    const pid_t child = scan_held_while_joining(database, roms);
    ASSERT_GT(child, 0);
    bool held = false;
    for (int tries = 0; tries < 30000 && !held; ++tries) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the scan ended without joining";
        held = write_lock_held(database);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(held);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(test::table_rows(app.db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(test::table_rows(app.db(), all_rows), before);
    ASSERT_TRUE(app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).ok);
    EXPECT_EQ(test::table_rows(app.db(), all_rows), std::vector<std::string>{first_id + "|" + first_track + "|ps1|6"});
}

TEST(FolderScan, EmptyFolderAndMissingFolder) {
    test::TempDir dir;
    test::TestApp app;
    test::LogCapture logs;
    const auto empty = app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    EXPECT_EQ(empty.json, R"({"total_found":0,"newly_added":0,"already_known":0,"unrecognized":[]})");
    ASSERT_EQ(app.events().named("scan_complete").size(), 1u);
    EXPECT_EQ(app.events().named("scan_complete")[0].payload, empty.json);
    EXPECT_EQ(logs.messages("korvane_lib::scanner"),
              (std::vector<std::string>{"Début du scan : " + dir.path().string(), "0 fichiers trouvés dans le dossier",
                                        "Scan terminé : 0 trouvés, 0 ajoutés, 0 déjà connus, 0 non reconnus"}));

    test::write_file(dir.path() / "file.sfc", "x");
    for (const auto& path : {(dir.path() / "absent").string(), (dir.path() / "file.sfc").string()}) {
        const auto missing = app.call("scan_folder", ordered_json{{"path", path}}.dump());
        EXPECT_EQ(missing.error(), "Le dossier '" + path + "' n'existe pas");
    }
    EXPECT_EQ(app.events().events().size(), 1u);
    EXPECT_EQ(app.call("get_scan_status").json, "false");
}

// A file changed where it lies (a patched hack) is the game of its path: its row takes the new fingerprint.
TEST(FolderScan, APathRecordedUnderAnotherFingerprintTakesTheNewOne) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.sfc", "changed content");
    test::write_file(dir.path() / "b.gba", "other");
    test::TestApp app;
    test::LogCapture logs;
    const auto id =
        test::add_game(app, {.name = "a", .file_path = (dir.path() / "a.sfc").string(), .file_hash = "old"});
    const auto answer = app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    EXPECT_EQ(answer.json, R"({"total_found":2,"newly_added":1,"already_known":1,"unrecognized":[]})");
    EXPECT_TRUE(logs.contains("korvane_lib::scanner|info|Fichier modifié, empreinte mise à jour : " +
                              (dir.path() / "a.sfc").string()));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT id, file_hash FROM games WHERE name = 'a'"),
              std::vector<std::string>{fmt::format("{}|{}", id, test::md5_hex("changed content"))});
    EXPECT_EQ(game_rows(app).size(), 2u);
}

// One file, one row, whatever happened to its bytes: patched where it lies, then renamed, a game keeps its row;
// zero-byte files, which all share the digest of empty content, are each a game of their own path.
TEST(FolderScan, OneFileKeepsOneRowWhateverHappenedToItsBytes) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Hack.sfc", "version 1");
    test::write_file(roms / "Blank A.gb", "");
    test::write_file(roms / "Blank B.gb", "");
    test::TestApp app;
    const auto scan = [&] { return app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value(); };
    ASSERT_EQ(scan()["newly_added"], 3);
    const auto id_of = [&](const std::string& name) {
        return test::table_rows(app.db(), "SELECT id FROM games WHERE name = '" + name + "'").at(0);
    };
    const std::string hack = id_of("Hack"), blank_a = id_of("Blank A");
    for (const auto& id : {hack, blank_a})
        ASSERT_EQ(app.call("toggle_favorite", "{\"gameId\":" + id + "}").json, "true");
    app.exec("UPDATE games SET total_play_time = 600 WHERE id = " + blank_a);

    test::write_file(roms / "Hack.sfc", "version 2");  // patched where it lies
    EXPECT_EQ(scan().dump(), R"({"total_found":3,"newly_added":0,"already_known":3,"unrecognized":[]})");
    fs::rename(roms / "Hack.sfc", roms / "Hack v2.sfc");
    fs::remove(roms / "Blank A.gb");
    test::write_file(roms / "Blank C.gb", "");
    EXPECT_EQ(scan().dump(), R"({"total_found":3,"newly_added":1,"already_known":2,"unrecognized":[]})");
    EXPECT_EQ(test::table_rows(app.db(),
                               "SELECT id, name, file_hash, is_favorite, total_play_time FROM games "
                               "WHERE name IN ('Hack v2', 'Blank A', 'Blank C') ORDER BY name"),
              (std::vector<std::string>{
                  blank_a + "|Blank A|" + std::string(empty_content_fingerprint) + "|1|600",  // its file is gone
                  "4|Blank C|" + std::string(empty_content_fingerprint) + "|0|0",
                  hack + "|Hack v2|" + test::md5_hex("version 2") + "|1|0",
              }));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM games"), std::vector<std::string>{"4"});
}

TEST(FolderScan, ManyFilesKeepWalkOrderAndKnowFingerprintsFromBeforeAndDuringTheScan) {
    test::TempDir outside, dir;
    const fs::path copy = outside.path() / "copy.nes";  // still there: the files of its content are copies
    test::write_file(copy, "content 7");
    const auto recorded = hash_file_md5(copy);
    ASSERT_TRUE(recorded);
    // More files than are fingerprinted ahead at once; 100 distinct contents.
    for (int i = 0; i < 150; ++i) {
        test::write_file(dir.path() / fmt::format("g{:03}.nes", i), fmt::format("content {}", i % 100));
    }
    test::TestApp app;
    test::add_game(app, {.name = "copy", .file_path = copy.string(), .file_hash = *recorded, .console_id = "nes"});
    test::add_game(app, {.name = "none", .file_path = "/elsewhere/none.nes", .console_id = "nes"});
    // Raw SQL: test::add_game cannot store a BLOB fingerprint.
    app.exec(
        "INSERT INTO games (name, file_path, file_hash, console_id, added_at) VALUES "
        "('blob', '/elsewhere/blob.nes', x'00', 'nes', 'x')");
    const auto started = std::chrono::steady_clock::now();
    const auto answer = app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.json, R"({"total_found":150,"newly_added":99,"already_known":51,"unrecognized":[]})");
    EXPECT_EQ(game_rows(app).size(), 102u);

    // One progress event per interval at most, each naming the file it counts to, and a last one with the end's
    // counters.
    const auto walked = walk_rom_dir(dir.path());
    const auto progress = app.events().payloads("scan_progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LE(progress.size(), static_cast<std::size_t>(took / scan_progress_interval) + 2);
    std::size_t counted = 0;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        const auto payload = nlohmann::json::parse(progress[i]);
        ASSERT_GT(payload["processed"], counted);
        counted = payload["processed"];
        ASSERT_LE(counted, walked.size());
        EXPECT_EQ(payload["current_file"], walked[counted - 1].string());
    }
    const auto last = nlohmann::json::parse(progress.back());
    EXPECT_EQ(last["processed"], walked.size());
    EXPECT_EQ(last["total_files"], walked.size());
    EXPECT_EQ(last["newly_added"], 99);
    EXPECT_EQ(last["current_file"], walked.back().string());
}

TEST(FolderScan, AGameFileRenamedOrMovedKeepsItsRowWithEverythingAttached) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms", second = dir.path() / "second";
    test::write_file(roms / "Alpha (USA).sfc", "alpha");
    test::write_file(roms / "sub" / "Beta.gba", "beta");
    test::write_file(roms / "Gamma.nes", "gamma");
    test::write_file(roms / "Delta.md", "delta");
    test::write_file(roms / "Epsilon.gb", "epsilon");
    test::write_file(roms / "Zeta.gb", "zeta");
    test::TestApp app;
    const auto scan = [&](const fs::path& folder) {
        return app.call("scan_folder", ordered_json{{"path", folder.string()}}.dump()).value();
    };
    ASSERT_EQ(scan(roms)["newly_added"], 6);
    const auto id_of = [&](const std::string& name) {
        return test::table_rows(app.db(), "SELECT id FROM games WHERE name = '" + name + "'").at(0);
    };
    const std::string alpha = id_of("Alpha"), beta = id_of("Beta"), gamma = id_of("Gamma"), delta = id_of("Delta"),
                      epsilon = id_of("Epsilon"), zeta = id_of("Zeta");
    ASSERT_EQ(app.call("toggle_favorite", "{\"gameId\":" + alpha + "}").json, "true");
    app.exec("INSERT INTO sessions (game_id, started_at, duration) VALUES (" + beta + ", 't', 60)");
    app.exec("INSERT INTO save_states (game_id, slot, file_path, created_at) VALUES (" + alpha + ", 1, '/s/1', 't')");
    app.exec("INSERT INTO collections (id, name, created_at) VALUES (9, 'Rétro', 't')");
    app.exec("INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (9, " + gamma + ", 't')");

    fs::rename(roms / "Alpha (USA).sfc", roms / "Alpha Redux (USA).sfc");  // renamed
    fs::create_directories(roms / "moved");
    fs::rename(roms / "sub" / "Beta.gba", roms / "moved" / "Beta.gba");  // moved inside the folder
    fs::create_directories(second);
    fs::rename(roms / "Gamma.nes", second / "Gamma.nes");  // moved to another game folder
    fs::copy_file(roms / "Delta.md", roms / "Delta copy.md");
    fs::remove(roms / "Delta.md");                  // copied, then removed
    fs::remove(roms / "Epsilon.gb");                // its content now lies at a
    test::write_file(roms / "Zeta.gb", "epsilon");  // path that is recorded
    test::LogCapture logs;
    auto result = scan(roms);
    EXPECT_EQ(result.dump(), R"({"total_found":4,"newly_added":0,"already_known":4,"unrecognized":[]})");
    EXPECT_EQ(scan(second).dump(), R"({"total_found":1,"newly_added":0,"already_known":1,"unrecognized":[]})");
    EXPECT_TRUE(logs.contains("korvane_lib::scanner|info|Déplacé : " + (roms / "Alpha (USA).sfc").string() + " → " +
                              (roms / "Alpha Redux (USA).sfc").string()));

    // Each row kept its id, and with it the favourite, the session, the save state and the collection.
    EXPECT_EQ(
        test::table_rows(app.db(),
                         "SELECT g.id, g.name, g.file_path, g.is_favorite, "
                         "(SELECT COUNT(*) FROM sessions s WHERE s.game_id = g.id), "
                         "(SELECT COUNT(*) FROM save_states v WHERE v.game_id = g.id), "
                         "(SELECT COUNT(*) FROM collection_games c WHERE c.game_id = g.id) "
                         "FROM games g WHERE g.id IN (" +
                             alpha + "," + beta + "," + gamma + "," + delta + ") ORDER BY g.name"),
        (std::vector<std::string>{alpha + "|Alpha Redux|" + (roms / "Alpha Redux (USA).sfc").string() + "|1|0|1|0",
                                  beta + "|Beta|" + (roms / "moved" / "Beta.gba").string() + "|0|1|0|0",
                                  delta + "|Delta copy|" + (roms / "Delta copy.md").string() + "|0|0|0|0",
                                  gamma + "|Gamma|" + (second / "Gamma.nes").string() + "|0|0|0|1"}));
    // Zeta's file now holds Epsilon's content, whose file is gone: Zeta's row records that file and takes the
    // content's fingerprint; Epsilon's row joins no recorded file and stays, naming its missing file.
    EXPECT_FALSE(logs.contains("korvane_lib::scanner|info|Déplacé : " + (roms / "Epsilon.gb").string()));
    EXPECT_EQ(test::table_rows(app.db(),
                               "SELECT id, name, file_path, file_hash FROM games WHERE name IN ('Epsilon', "
                               "'Zeta') ORDER BY name"),
              (std::vector<std::string>{
                  epsilon + "|Epsilon|" + (roms / "Epsilon.gb").string() + "|" + test::md5_hex("epsilon"),
                  zeta + "|Zeta|" + (roms / "Zeta.gb").string() + "|" + test::md5_hex("epsilon")}));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM games"), std::vector<std::string>{"6"});
}

// Two rows for one game, the older's file gone, the newer's there (a copy renamed while the program was closed, or a
// move recorded as a new game): a row whose file is gone joins only a file that no row records, so the rescan
// keeps both rows as they are.
TEST(FolderScan, ARowWhoseFileIsGoneIsNeverJoinedIntoARecordedFile) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Alpha.sfc", "alpha");
    test::TestApp app;
    const auto scan = [&] { return app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value(); };
    ASSERT_EQ(scan()["newly_added"], 1);
    const std::string old_id = test::table_rows(app.db(), "SELECT id FROM games").at(0);
    ASSERT_EQ(app.call("toggle_favorite", "{\"gameId\":" + old_id + "}").json, "true");
    fs::rename(roms / "Alpha.sfc", roms / "Alpha Redux.sfc");
    const auto new_id = test::add_game(app, {.name = "Alpha Redux",
                                             .file_path = (roms / "Alpha Redux.sfc").string(),
                                             .file_hash = test::md5_hex("alpha"),
                                             .added_at = "2030-01-01T00:00:00+00:00"});
    app.exec(fmt::format("INSERT INTO sessions (game_id, started_at, duration) VALUES ({}, 't', 60)", new_id));
    app.exec(fmt::format("UPDATE games SET play_count = 1, total_play_time = 60 WHERE id = {}", new_id));
    const auto before = test::table_rows(app.db(), "SELECT * FROM games ORDER BY id");

    test::LogCapture logs;
    EXPECT_EQ(scan().dump(), R"({"total_found":1,"newly_added":0,"already_known":1,"unrecognized":[]})");
    EXPECT_FALSE(logs.contains("korvane_lib::scanner|info|Jeux fusionnés"));
    EXPECT_EQ(test::table_rows(app.db(), "SELECT * FROM games ORDER BY id"), before);
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM sessions WHERE game_id = " + std::to_string(new_id)),
              std::vector<std::string>{"1"});
}

void set_game_folders(test::TestApp& app, const std::vector<fs::path>& folders) {
    std::vector<std::string> texts;
    for (const auto& folder : folders) texts.push_back(folder.string());
    ASSERT_TRUE(
        app.call("update_setting", ordered_json{{"key", "roms_folder"}, {"value", ordered_json(texts).dump()}}.dump())
            .ok);
}

std::string scan_answer(test::TestApp& app, const fs::path& folder) {
    return app.call("scan_folder", ordered_json{{"path", folder.string()}}.dump()).json;
}

// Files already in a game folder, recorded where they lie (two copies of one game are two rows).
void record_in_place(test::TestApp& app, const std::vector<fs::path>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    const auto answer = app.call("import_games", ordered_json{{"filePaths", paths}}.dump());
    ASSERT_EQ(answer.value()["imported"], files.size()) << answer.json;
}

const std::string rows_with_favourite = "SELECT id, file_path, is_favorite FROM games ORDER BY id";

// Two copies of one game on a drive, each a row; one is renamed while the program is closed. Whichever the walk
// meets first, the rescan keeps the untouched copy's row where it is and the renamed copy's row follows it. (A tmpfs
// lists the newest entry first: renamed in place it is met first, moved into the older folder "sub", last.)
TEST(FolderScan, TwoCopiesStayTwoGamesWhenOneIsRenamedWhatevertheWalkOrder) {
    struct Variant {
        const char* renamed;
        const char* new_name;
    } variants[] = {{"Copy A.gba", "Renamed.gba"},
                    {"Copy B.gba", "Renamed.gba"},
                    {"Copy A.gba", "sub/Renamed.gba"},
                    {"Copy B.gba", "sub/Renamed.gba"}};
    std::set<bool> renamed_met_first;
    for (const auto& variant : variants) {
        test::TempDir dir;
        const fs::path roms = dir.path() / "roms";
        test::TmpfsMount drive(roms);
        fs::create_directory(roms / "sub");
        test::write_file(roms / "Copy A.gba", "one dump");
        test::write_file(roms / "Copy B.gba", "one dump");
        test::TestApp app;
        set_game_folders(app, {roms});
        record_in_place(app, {roms / "Copy A.gba", roms / "Copy B.gba"});
        const std::string kept = variant.renamed == std::string("Copy A.gba") ? "Copy B.gba" : "Copy A.gba";
        app.exec("UPDATE games SET is_favorite = 1 WHERE file_path = '" + (roms / variant.renamed).string() + "'");
        const auto id_of = [&](const std::string& file) {
            return test::table_rows(app.db(), "SELECT id FROM games WHERE file_path = '" + (roms / file).string() + "'")
                .at(0);
        };
        const std::string renamed_id = id_of(variant.renamed), kept_id = id_of(kept);

        fs::rename(roms / variant.renamed, roms / variant.new_name);
        const auto walked = walk_rom_dir(roms);
        renamed_met_first.insert(walked.front() == roms / variant.new_name);
        EXPECT_EQ(scan_answer(app, roms), R"({"total_found":2,"newly_added":0,"already_known":2,"unrecognized":[]})");
        std::vector<std::string> expected = {renamed_id + "|" + (roms / variant.new_name).string() + "|1",
                                             kept_id + "|" + (roms / kept).string() + "|0"};
        std::ranges::sort(expected);
        EXPECT_EQ(test::table_rows(app.db(), rows_with_favourite), expected) << variant.new_name;
    }
    EXPECT_EQ(renamed_met_first, (std::set<bool>{false, true})) << "both walk orders are met";
}

// The same dump on a drive and in the local folder, each a row. While the drive is out (its mount point left
// empty on the system disk), its row is out of reach, not gone: a rescan of the local folder folds nothing into
// it, a local copy renamed takes only its own row, and once the drive is back its game is there as before.
TEST(FolderScan, AGameOnADriveThatIsOutIsNotGone) {
    test::TempDir dir;
    const fs::path drive = dir.path() / "drive", local = dir.path() / "local";
    std::optional<test::TmpfsMount> plugged(std::in_place, drive);
    test::write_file(drive / "Game.gba", "one dump");
    test::write_file(local / "Game.gba", "one dump");
    test::TestApp app;
    set_game_folders(app, {drive, local});
    record_in_place(app, {drive / "Game.gba", local / "Game.gba"});
    app.exec("UPDATE games SET is_favorite = 1 WHERE file_path = '" + (drive / "Game.gba").string() + "'");
    const auto before = test::table_rows(app.db(), rows_with_favourite);
    ASSERT_EQ(before.size(), 2u);
    const std::string drive_id = before[0].substr(0, before[0].find('|'));
    const std::string local_id = before[1].substr(0, before[1].find('|'));

    plugged.reset();
    ASSERT_TRUE(fs::is_empty(drive));
    const std::string one_known = R"({"total_found":1,"newly_added":0,"already_known":1,"unrecognized":[]})";
    EXPECT_EQ(scan_answer(app, local), one_known);
    EXPECT_EQ(test::table_rows(app.db(), rows_with_favourite), before);

    fs::rename(local / "Game.gba", local / "Game (Rev 1).gba");
    EXPECT_EQ(scan_answer(app, local), one_known);
    const std::vector<std::string> after_rename = {drive_id + "|" + (drive / "Game.gba").string() + "|1",
                                                   local_id + "|" + (local / "Game (Rev 1).gba").string() + "|0"};
    EXPECT_EQ(test::table_rows(app.db(), rows_with_favourite), after_rename);

    plugged.emplace(drive);
    test::write_file(drive / "Game.gba", "one dump");
    EXPECT_EQ(scan_answer(app, drive), one_known);
    EXPECT_EQ(test::table_rows(app.db(), rows_with_favourite), after_rename);
}

TEST(FolderScan, CancelledBetweenFilesAnswersTheCountersReached) {
    test::TempDir dir;
    for (int i = 0; i < 5; ++i) test::write_file(dir.path() / fmt::format("g{}.nes", i), fmt::format("{}", i));
    test::TestApp app;
    test::LogCapture logs;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto sink = std::make_shared<test::RecordingSink>();
    sink->on_emit([&](const test::RecordedEvent&) { cancel->store(true); });
    auto result = scan_roms(shell::AppHandle(sink), app.db(), cancel, dir.path().string());
    ASSERT_TRUE(result);
    EXPECT_EQ(ordered_json(*result).dump(), R"({"total_found":1,"newly_added":1,"already_known":0,"unrecognized":[]})");
    // The first file's progress, then the counters reached; no completion.
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "scan_progress");
    EXPECT_EQ(events[1].name, "scan_progress");
    const auto reached = nlohmann::json::parse(events[1].payload);
    EXPECT_EQ(reached["processed"], 1);
    EXPECT_EQ(reached["newly_added"], 1);
    EXPECT_EQ(logs.messages("korvane_lib::scanner").back(), "Scan annulé par l'utilisateur");
}

// Runs a callback on the logging thread for each message logged while it lives.
class LogHook {
public:
    explicit LogHook(std::function<void(std::string_view)> hook) : sink_(std::make_shared<Sink>(std::move(hook))) {
        log::add_sink(sink_);
    }
    ~LogHook() { log::remove_sink(sink_); }
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::function<void(std::string_view)> hook) : hook(std::move(hook)) {}
        void sink_it_(const spdlog::details::log_msg& message) override {
            hook(std::string_view(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}
        std::function<void(std::string_view)> hook;
    };
    std::shared_ptr<Sink> sink_;
};

// The scan commits in batches: while it runs, another connection sees every file recorded but those of one batch
// at most, which is all a kill could take back; at the end it sees them all.
TEST(FolderScan, CommitsInBatchesSoThatAKillLosesAtMostOne) {
    test::TempDir dir;
    const int files = 2 * static_cast<int>(scan_batch_files) + 50;
    for (int i = 0; i < files; ++i) test::write_file(dir.path() / fmt::format("g{:04}.nes", i), fmt::format("{}", i));
    test::TestApp app;
    std::string database;
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn);
        database = (*conn)->filename();
    }
    auto reader = sqlite::Connection::open(database, database_open_flags, database_busy_timeout_ms);
    ASSERT_TRUE(reader);
    const auto committed = [&] {
        auto count = reader->prepare("SELECT COUNT(*) FROM games");
        return count && count->step().value_or(false) ? count->integer_or_none(0).value_or(-1) : -1;
    };
    // Looked at as each file's insert is logged.
    std::int64_t recorded = 0, most_open = 0;
    const LogHook each_insert([&](std::string_view message) {
        if (!message.starts_with("Ajouté : ")) return;
        ++recorded;
        most_open = std::max(most_open, recorded - committed());
    });
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto result = scan_folder_blocking_task(database, cancel, dir.path().string(), shell::AppHandle());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->newly_added, static_cast<std::uint32_t>(files));
    EXPECT_EQ(recorded, files);
    EXPECT_LE(most_open, static_cast<std::int64_t>(scan_batch_files));
    EXPECT_GT(most_open, 0);
    EXPECT_EQ(committed(), files);
}

// A library on a disk that fills up during the scan: the scan answers the failure, never counters, the library stays
// whole, and once there is room again the next scan records every file.
TEST(FolderScan, ADiskThatFillsUpEndsTheScanWithItsFailureAndTheNextRecordsEverything) {
    test::TempDir dir;
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        test::write_file(dir.path() / "roms" / fmt::format("{:0>120}.nes", i), fmt::format("{}", i));
    }
    test::TestApp app;
    app.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::string shared;
    {
        auto conn = app.db().lock();
        ASSERT_TRUE(conn);
        shared = (*conn)->filename();
    }
    const fs::path disk = dir.path() / "disk", library = disk / "library.sqlite";
    test::TmpfsMount mount(disk, fmt::format("size={}k", fs::file_size(shared) / 1024 + 512));
    fs::copy_file(shared, library);
    const auto library_rows = [&](const std::string& sql) {
        Database db(sqlite::Connection::open(library.native(), database_open_flags, 0).value());
        return test::table_rows(db, sql);
    };
    const auto scan = [&] {
        return scan_folder_blocking_task(library, std::make_shared<std::atomic<bool>>(false),
                                         (dir.path() / "roms").string(), shell::AppHandle());
    };

    const auto full = scan();
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().starts_with("Erreur insertion jeu '")) << full.error();
    const std::string count = "SELECT COUNT(*) FROM games";
    EXPECT_EQ(library_rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_NE(library_rows(count), std::vector<std::string>{std::to_string(files)});

    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    const auto again = scan();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->total_found, static_cast<std::uint32_t>(files));
    EXPECT_EQ(library_rows(count), std::vector<std::string>{std::to_string(files)});
}

TEST(ScanCommands, StateCancelAndRefusalWhileTheScanWaitsOnTheSharedConnection) {
    test::TempDir dir;
    for (int i = 0; i < 3; ++i) test::write_file(dir.path() / fmt::format("g{}.gb", i), fmt::format("{}", i));
    test::TestApp app;
    EXPECT_EQ(app.call("cancel_scan").error(), "Aucun scan en cours");
    EXPECT_EQ(app.call("get_scan_status").json, "false");

    // The shared connection holds the write lock: the scan's first insert waits on its busy timeout.
    app.exec("BEGIN IMMEDIATE");
    auto scan = std::async(std::launch::async, [&] {
        return app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    });
    while (app.events().named("scan_progress").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(app.call("get_scan_status").json, "true");
    EXPECT_EQ(app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump()).error(),
              "Un scan est déjà en cours");
    EXPECT_TRUE(app.call("get_settings").ok);
    EXPECT_EQ(app.call("cancel_scan").json, "null");
    app.exec("COMMIT");

    const auto answer = scan.get();
    EXPECT_EQ(answer.json, R"({"total_found":1,"newly_added":1,"already_known":0,"unrecognized":[]})");
    EXPECT_TRUE(app.events().named("scan_complete").empty());
    EXPECT_EQ(app.call("get_scan_status").json, "false");

    // The next scan starts afresh and completes.
    const auto next = app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    EXPECT_EQ(next.json, R"({"total_found":3,"newly_added":2,"already_known":1,"unrecognized":[]})");
    EXPECT_EQ(app.events().named("scan_complete").size(), 1u);
}

TEST(ScanCommands, DatabaseThatCannotBeLocatedRefusesTheScanAndLeavesItIdle) {
    test::TempDir dir;
    test::TestApp app;
    test::write_file(dir.path() / "not-a-folder", "x");
    setenv("XDG_DATA_HOME", (dir.path() / "not-a-folder").c_str(), 1);  // restored by the app's data home
    const auto refused = app.call("scan_folder", ordered_json{{"path", dir.path().string()}}.dump());
    EXPECT_TRUE(refused.error().starts_with("Erreur création dossier DB : ")) << refused.json;
    EXPECT_EQ(app.call("get_scan_status").json, "false");
    EXPECT_TRUE(app.events().events().empty());
}

}  // namespace
}  // namespace korvane
