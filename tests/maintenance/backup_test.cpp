/*
 * Exercises the writing of a game library to a JSON backup and its reading back, first on plain
 * structs and text, then through the export_library and import_library commands, and in a few
 * tests through direct calls on mounted disks. The command tests fill a library with SQL or
 * helpers, export it or write a file by hand, and compare answers, log lines, progress events and
 * table rows with exact text. The hand-written JSON grows out of one minimal game edited by text
 * replacement, so changing that text shifts the error columns expected elsewhere. Tests that act
 * in the middle of a run do so from an event handler, inside which the running import or export
 * waits. Triggers, resource limits, small disks and a forked child supply the failures, and each
 * is set up before the call it disturbs.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <map>

#include "maintenance/backup.h"
#include "support/atomic_file.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Stream buffer iterators copy the bytes as they are, whitespace and line ends included, which the
// exact comparisons rely on. A file that cannot be opened yields an empty string and no error, so
// tests that care about existence ask fs::exists as well.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream dies at the end of the statement, which flushes and closes the file before
// the caller hands it to an import. An existing file is truncated first.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Shorthand for tests that own a TestApp; those that open a database directly call
// test::table_rows themselves.
Texts table_rows(test::TestApp& app, const std::string& sql) { return test::table_rows(app.db(), sql); }

// The library without row ids: games with metadata, collections, memberships by name and path.
Texts library_contents(test::TestApp& app) {
    // Flattening the library into one list lets a test compare a whole library before and after
    // with a single equality.
    Texts all;
    // The LEFT JOIN keeps games without a metadata row, whose metadata columns then read as null.
    // Rows are ordered by path and name because a restored library may number its games
    // differently. The cover path is selected although backups do not carry it, so a cover lost or
    // kept by an import shows here.
    for (const char* sql :
         {"SELECT g.file_path, g.name, g.file_hash, g.console_id, g.is_favorite, g.play_count, g.total_play_time, "
          "g.last_played_at, g.added_at, g.screenscraper_id, m.title, m.description, m.year, m.genre, m.publisher, "
          "m.region, m.rating, m.artwork_path, m.has_multiplayer, m.max_players FROM games g LEFT JOIN metadata m "
          "ON m.game_id = g.id ORDER BY g.file_path",
          "SELECT name, icon, created_at FROM collections ORDER BY name, id",
          "SELECT c.name, g.file_path, cg.added_at FROM collection_games cg JOIN collections c ON c.id = "
          "cg.collection_id JOIN games g ON g.id = cg.game_id ORDER BY c.name, g.file_path"}) {
        for (auto& row : table_rows(app, sql)) all.push_back(std::move(row));
        // The marker closes each of the three groups, an empty one included, so a row that is
        // missing from one group cannot be made up for by a row of the next.
        all.push_back("--");
    }
    return all;
}

// The ids 1 to 3 are fixed, so this has to run on a library that does not use them yet. The three
// games differ on purpose: one complete, one without metadata, one whose metadata is only a cover
// and multiplayer values.
void fill_library(test::TestApp& app) {
    test::add_game(app, {.id = 1,
                         .name = "Éclair",
                         .file_path = "/roms/snes/eclair.sfc",
                         .file_hash = "abc",
                         .console_id = "snes",
                         .is_favorite = 1,
                         .play_count = 3,
                         .total_play_time = 420,
                         .last_played_at = "2024-03-01T10:00:00+00:00",
                         .added_at = "2024-01-01T00:00:00+00:00",
                         .screenscraper_id = "77"});
    // The favourite value 5 is neither 0 nor 1: the export reads it as true and a restored library
    // holds 1. The backslash is an ordinary character of a Linux file name, and it has to come out
    // doubled in the JSON text and single again after the import.
    test::add_game(app, {.id = 2,
                         .name = "Bolt",
                         .file_path = "/jeux/gba\\bolt.gba",
                         .console_id = "gba",
                         .is_favorite = 5,
                         .added_at = "2024-01-02T00:00:00+00:00"});
    test::add_game(app, {.id = 3,
                         .name = "Cover only",
                         .file_path = "/roms/md/c.md",
                         .console_id = "md",
                         .added_at = "2024-01-03T00:00:00+00:00"});
    // Game 1 has each metadata column filled, with a quote, a newline and a tab in its description
    // that JSON must escape. Game 3 has nulls except for its cover, its multiplayer flag and its
    // player count. Game 2 gets no row, which is a different case from a row of nulls.
    app.exec(
        "INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, artwork_path, "
        "has_multiplayer, max_players) VALUES "
        "(1, 'Éclair DX', 'Un \"jeu\"\n\ttab', 1994, 'Action', 'Pub', 'eu', 4.0, '/covers/1.webp', 1, 4), "
        "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/covers/3.webp', 1, 2)");
    // The second collection never receives a member, so it comes back only if collections are
    // saved for themselves and not derived from memberships.
    app.exec(
        "INSERT INTO collections (id, name, icon, created_at) VALUES (1, 'Favoris', '⭐', '2024-02-01T00:00:00+00:00'), "
        "(2, 'Vide', '📁', '2024-02-02T00:00:00+00:00')");
    app.exec(
        "INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (1, 1, '2024-02-03T00:00:00+00:00'), "
        "(1, 2, '2024-02-04T00:00:00+00:00')");
}

// Building the argument with the JSON library keeps it valid for paths that contain quotes or
// backslashes.
std::string path_payload(const fs::path& path) { return nlohmann::json{{"path", path.string()}}.dump(); }

// Holds the fields a game cannot do without and none of the optional ones. Tests search it for
// exact fragments such as "play_count":0, so its spelling and spacing matter. It is 159 bytes
// long, a length that enters several expected error columns.
constexpr const char* minimal_game =
    R"({"name":"A","file_path":"/a","console_id":"snes","is_favorite":false,"play_count":0,)"
    R"("total_play_time":0,"added_at":"t","has_multiplayer":false,"max_players":1})";

// Edits the first occurrence only, which is why callers pass fragments that are specific enough,
// such as "name":"A" with its key.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // When the fragment is absent, find gives npos and replace throws std::out_of_range, so a test
    // whose sample no longer matches fails instead of running on unedited text.
    return text.replace(text.find(from), from.size(), to);
}

std::string document_with_games(const std::string& games) {
    return R"({"version":1,"exported_at":"x","games":[)" + games + R"(],"collections":[],"collection_games":[]})";
}

// count games "/g/0.sfc".. with a title and a long description, one collection holding every tenth.
LibraryBackup many_games(int count) {
    LibraryBackup backup;
    for (int i = 0; i < count; ++i) {
        BackupGame game;
        game.name = fmt::format("Jeu {}", i);
        game.file_path = fmt::format("/g/{}.sfc", i);
        game.console_id = "snes";
        game.added_at = "t";
        // A title and a description give each imported game a metadata row, so tests can count
        // those rows beside the games.
        game.title = game.name;
        // The length gives the data weight: 4000 games carry 1,600,000 bytes of descriptions, more
        // than the 1 MiB disk of the full disk test can hold.
        game.description = std::string(400, 'd');
        backup.games.push_back(std::move(game));
    }
    backup.collections.push_back({"Dixièmes", "🔟", "c"});
    // Games 0, 10, 20 and so on become members: 3000 games give 300 memberships, and 20 games give
    // two, for games 0 and 10.
    for (int i = 0; i < count; i += 10)
        backup.collection_games.push_back({"Dixièmes", fmt::format("/g/{}.sfc", i), "m"});
    return backup;
}

// Pins the written text byte for byte, including key order, two-space indentation, empty lists on
// one line and no newline at the end. Any change of layout fails here, even one that a JSON reader
// would not notice.
TEST(BackupFormat, WritesTheDocumentLayout) {
    LibraryBackup backup;
    backup.exported_at = "2024-05-01T12:00:00+02:00";
    BackupGame game;
    game.name = "Café \"1\"";
    game.file_path = "C:\\Jeux\\snes\\a.sfc";
    game.console_id = "snes";
    game.is_favorite = true;
    game.play_count = -2;
    game.added_at = "t";
    game.description = std::string("a/b\x01\x1f\b\f\n\r\t");
    game.rating = 4.0;
    // The game is copied into the list, so the same object can be altered afterwards and pushed
    // again as a second game that differs only in its rating and year.
    backup.games.push_back(game);
    // JSON has no notation for NaN, so this rating has to be written as null and is read back as
    // absent.
    game.rating = std::numeric_limits<double>::quiet_NaN();
    game.year = 1999;
    backup.games.push_back(game);
    backup.collection_games.push_back({"Favoris", "/a", "t2"});
    const std::string text = serialize_library_backup(backup);
    // Both games share these lines, since they differ only from the year on. Unset optionals are
    // written as null and not left out, which keeps the same keys in each game.
    const std::string game_lines =
        "      \"name\": \"Café \\\"1\\\"\",\n"
        "      \"file_path\": \"C:\\\\Jeux\\\\snes\\\\a.sfc\",\n"
        "      \"file_hash\": null,\n"
        "      \"console_id\": \"snes\",\n"
        "      \"is_favorite\": true,\n"
        "      \"play_count\": -2,\n"
        "      \"total_play_time\": 0,\n"
        "      \"last_played_at\": null,\n"
        "      \"added_at\": \"t\",\n"
        "      \"screenscraper_id\": null,\n"
        "      \"title\": null,\n"
        "      \"description\": \"a/b\\u0001\\u001f\\b\\f\\n\\r\\t\",\n";
    const std::string tail_lines =
        "      \"genre\": null,\n"
        "      \"publisher\": null,\n"
        "      \"region\": null,\n";
    EXPECT_EQ(text,
              "{\n"
              "  \"version\": 1,\n"
              "  \"exported_at\": \"2024-05-01T12:00:00+02:00\",\n"
              "  \"games\": [\n"
              "    {\n" +
                  game_lines + "      \"year\": null,\n" + tail_lines +
                  "      \"rating\": 4.0,\n"
                  "      \"has_multiplayer\": false,\n"
                  "      \"max_players\": 1\n"
                  "    },\n"
                  "    {\n" +
                  game_lines + "      \"year\": 1999,\n" + tail_lines +
                  "      \"rating\": null,\n"
                  "      \"has_multiplayer\": false,\n"
                  "      \"max_players\": 1\n"
                  "    }\n"
                  "  ],\n"
                  "  \"collections\": [],\n"
                  "  \"collection_games\": [\n"
                  "    {\n"
                  "      \"collection_name\": \"Favoris\",\n"
                  "      \"game_file_path\": \"/a\",\n"
                  "      \"added_at\": \"t2\"\n"
                  "    }\n"
                  "  ]\n"
                  "}");
    // The written text goes back through the reader, so escapes are checked in both directions and
    // not just against the literal above.
    auto back = deserialize_library_backup(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->games.size(), 2u);
    EXPECT_EQ(back->games[0].name, "Café \"1\"");
    EXPECT_EQ(back->games[0].file_path, "C:\\Jeux\\snes\\a.sfc");
    EXPECT_EQ(back->games[0].description, game.description);
    EXPECT_EQ(back->games[0].rating, 4.0);
    EXPECT_FALSE(back->games[1].rating);
    EXPECT_EQ(back->collection_games[0].game_file_path, "/a");
}

// The reader takes a record either as an object with named keys or as an array in field order.
// Unknown keys are passed over whatever their value, and an optional key may be null or missing.
TEST(BackupFormat, AcceptsBothRecordFormsUnknownKeysAndAbsentOptionals) {
    const std::string all_null_optionals =
        R"({"name":"A","file_path":"/a","file_hash":null,"console_id":"snes","is_favorite":true,"play_count":2,)"
        R"("total_play_time":9,"last_played_at":null,"added_at":"t","screenscraper_id":null,"title":null,)"
        R"("description":null,"year":null,"genre":null,"publisher":null,"region":null,"rating":null,)"
        R"("has_multiplayer":true,"max_players":3})";
    // The array form relies on position alone, so its 19 values follow the order in which the
    // export writes a game's keys, with the rating as the third from last.
    const std::string array_game =
        R"(["A","/a",null,"snes",true,2,9,null,"t",null,null,null,null,null,null,null,4,true,3])";
    // Unknown keys stand at the top level, inside a game and inside a membership, with nested
    // values that have to be skipped whole. The rating is the integer 4, which must be accepted
    // where a floating point number is stored, and the collection is an array while its membership
    // is an object.
    const std::string unknown_keys =
        R"({"extra":{"deep":[1,{"x":null}]},"version":7,"exported_at":"x","games":[{"zz":[true,"\u00e9"],)"
        R"("name":"A","file_path":"/a","console_id":"snes","is_favorite":true,"play_count":2,"total_play_time":9,)"
        R"("added_at":"t","has_multiplayer":true,"max_players":3,"rating":4}],)"
        R"("collections":[["C","i","c"]],"collection_games":[{"collection_name":"C","game_file_path":"/a",)"
        R"("added_at":"m","more":{}}]})";
    // The three samples are the object form with nulls, the array form at each level surrounded by
    // spaces, and the mixture with unknown keys. They describe the same game, so one set of
    // expectations serves them.
    for (const std::string& text : {document_with_games(all_null_optionals),
                                    std::string(R"( [1, "x", [)") + array_game +
                                        R"(], [{"name":"C","icon":"i","created_at":"c"}], [["C","/a","m"]]] )",
                                    unknown_keys}) {
        SCOPED_TRACE(text);
        auto backup = deserialize_library_backup(text);
        ASSERT_TRUE(backup) << backup.error();
        ASSERT_EQ(backup->games.size(), 1u);
        const BackupGame& game = backup->games[0];
        EXPECT_EQ(game.name, "A");
        EXPECT_TRUE(game.is_favorite);
        EXPECT_TRUE(game.has_multiplayer);
        EXPECT_EQ(game.max_players, 3);
        // The rating is left out of this check because two of the three samples set it to 4.
        EXPECT_FALSE(game.file_hash || game.last_played_at || game.screenscraper_id || game.title || game.description ||
                     game.year || game.genre || game.publisher || game.region);
    }
    auto versioned = deserialize_library_backup(unknown_keys);
    // A version other than 1 is kept as read and does not make the file unreadable.
    EXPECT_EQ(versioned->version, 7u);
    EXPECT_EQ(versioned->games[0].rating, 4.0);
    // An integer rating in the file is written out again with a decimal, so 4 becomes 4.0.
    EXPECT_NE(serialize_library_backup(*versioned).find("\"rating\": 4.0,"), std::string::npos);
    ASSERT_EQ(versioned->collections.size(), 1u);
    EXPECT_EQ(versioned->collections[0].icon, "i");
    EXPECT_EQ(versioned->collection_games[0].added_at, "m");
}

// Pins the wording and position of each refusal, as the message is what a user gets to find the
// fault in a file. Columns count from 1 and name the last character read: in {"version":-1} the
// number ends at column 13.
TEST(BackupFormat, RejectsMalformedFilesWithWhereReadingStopped) {
    // Dropping the field removes 24 of the 159 bytes. The missing field is noticed at the game's
    // closing brace, so its column is 40 + 135 = 175.
    const std::string game_without = replaced(minimal_game, R"(,"has_multiplayer":false)", "");
    // The rest of a valid document, so that a faulty games value is the first fault the reader
    // meets in the samples that use it.
    const std::string lists = R"(,"collections":[],"collection_games":[]})";
    // Some samples mark boundaries. 4294967296 is one more than a 32-bit unsigned number can hold.
    // In the nested sample the outer object is the first level and its brackets start after 5
    // bytes, so the 127th bracket, at column 132, opens level 128 and is refused. The sample with
    // a byte order mark shows that the mark is not skipped.
    struct Case {
        std::string text;
        // The position is part of the expected text. A wrong type is reported at the end of the
        // offending value: is_favorite starts 49 bytes into the game, its key and colon take 14,
        // and the 1 after them is at column 40 + 49 + 14 + 1 = 104.
        std::string error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {document_with_games("") + " {}", "trailing characters at line 1 column 83"},
        {R"({"version":1,"exported_at":"x","games":[],"collection_games":[]})",
         "missing field `collections` at line 1 column 64"},
        {R"({"version":1,"exported_at":"x","games":[],"collections":[]})",
         "missing field `collection_games` at line 1 column 59"},
        {R"({"version":1,"exported_at":"x","games":[],"collections":null,"collection_games":[]})",
         "invalid type: unit value, expected a sequence at line 1 column 60"},
        {R"({"version":1,"version" :2})", "duplicate field `version` at line 1 column 23"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {document_with_games(game_without), "missing field `has_multiplayer` at line 1 column 175"},
        {document_with_games(replaced(minimal_game, R"("is_favorite":false)", R"("is_favorite":1)")),
         "invalid type: integer `1`, expected a boolean at line 1 column 104"},
        {document_with_games(replaced(minimal_game, R"("play_count":0)", R"("play_count":3.0)")),
         "invalid type: floating point `3.0`, expected i64 at line 1 column 125"},
        {document_with_games(replaced(minimal_game, R"("A")", "null")),
         "invalid type: unit value, expected a string at line 1 column 52"},
        {R"({"version":1,"exported_at":"x","games":"x")" + lists,
         "invalid type: string \"x\", expected a sequence at line 1 column 42"},
        {R"({"version":1,"exported_at":"x","games":[5])" + lists,
         "invalid type: integer `5`, expected struct BackupGame at line 1 column 41"},
        {R"({"version":1,"exported_at":"x","games":[{}, true])" + lists, "missing field `name` at line 1 column 42"},
        {R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
        {R"(7)", "invalid type: integer `7`, expected struct LibraryBackup at line 1 column 1"},
        {R"([1, "x", [], []])", "invalid length 4, expected struct LibraryBackup with 5 elements at line 1 column 16"},
        {R"([1, "x", [], [], [], []])", "trailing characters at line 1 column 22"},
        {R"([1, "x", [], [["c", "i"]], []])",
         "invalid length 2, expected struct BackupCollection with 3 elements at line 1 column 24"},
        {"{\n  \"version\": true\n}", "invalid type: boolean `true`, expected u32 at line 2 column 17"},
        {R"({"version" 1})", "expected `:` at line 1 column 12"},
        {R"({"version":1,})", "trailing comma at line 1 column 14"},
        {R"({"version":1 "x":2})", "expected `,` or `}` at line 1 column 14"},
        {R"([1,"x",[] []])", "expected `,` or `]` at line 1 column 11"},
        {R"([1,"x",[],[],[],])", "trailing comma at line 1 column 17"},
        {R"({"version":tru})", "expected ident at line 1 column 15"},
        {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
        {R"({"exported_at":"a\qb"})", "invalid escape at line 1 column 19"},
        {R"({"exported_at":"\u12"})", "invalid escape at line 1 column 21"},
        {R"({"exported_at":"\u12)", "EOF while parsing a string at line 1 column 20"},
        {R"({"exported_at":"\ud800x"})", "unexpected end of hex escape at line 1 column 23"},
        {R"({"exported_at":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 28"},
        {R"({"exported_at":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 22"},
        {"{\"exported_at\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
        {R"({"exported_at":"abc)", "EOF while parsing a string at line 1 column 19"},
        {R"({5:1})", "key must be a string at line 1 column 2"},
        {R"({"version":01})", "invalid number at line 1 column 13"},
        {R"({"version":-x})", "invalid number at line 1 column 13"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {R"({"x":1e999})", "number out of range at line 1 column 10"},
        {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
        {R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
        {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 132"},
    };
    for (const auto& c : cases) {
        // The traced text tells which sample failed, since the assertions are the same for each.
        SCOPED_TRACE(c.text);
        auto backup = deserialize_library_backup(c.text);
        // ASSERT leaves the test here, because asking for the error of a result that holds a value
        // is not allowed.
        ASSERT_FALSE(backup);
        EXPECT_EQ(backup.error(), c.error);
    }
}

// Checks decoding by value and not by round trip. The pair d83c dfae combines to U+1F3AE, one
// character outside the basic plane, and an escaped slash becomes a plain slash. The rating
// -0.1e-1 has to give the same double as -0.01.
TEST(BackupFormat, ReadsTheRatingAndSurrogatePairsExactly) {
    auto backup = deserialize_library_backup(document_with_games(
        std::string(minimal_game).replace(1, 10, R"("name":"\ud83c\udfae \u00e9\/","rating":-0.1e-1,"title":"x")")));
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->games[0].name, "🎮 é/");
    EXPECT_EQ(backup->games[0].rating, -0.01);
}

// Runs the commands as the page does, with a JSON argument and a JSON answer. Each test gets its
// own library and its own folder, so nothing is carried from one to the next.
class BackupCommands : public ::testing::Test {
protected:
    test::TestApp app;
    test::TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    fs::path file = dir.path() / "backup.json";

    test::CallResult export_to(const fs::path& path) { return app.call("export_library", path_payload(path)); }
    // Takes the library to import into, because several tests export from the fixture's app and
    // restore into another one.
    test::CallResult import_from(test::TestApp& target, const fs::path& path) {
        return target.call("import_library", path_payload(path));
    }
};

// Follows one library through its export, the text of the file and an import into an empty
// library, comparing at each stage. The middle stage matters, since an error made alike by writer
// and reader would cancel out at the end.
TEST_F(BackupCommands, RoundTripRestoresTheLibraryIntoAnEmptyOne) {
    fill_library(app);
    test::LogCapture logs;
    auto exported = export_to(file);
    ASSERT_TRUE(exported.ok) << exported.json;
    EXPECT_EQ(exported.json, "3");
    EXPECT_EQ(logs.messages("korvane_lib"), Texts{"Bibliothèque exportée : 3 jeux → " + file.string()});
    const std::string text = read_text(file);
    EXPECT_NE(text.find("\"name\": \"Éclair\""), std::string::npos);
    EXPECT_NE(text.find("\"file_path\": \"/jeux/gba\\\\bolt.gba\""), std::string::npos);
    // Covers are paths on this machine and are left out of the file, under any key.
    EXPECT_EQ(text.find("artwork"), std::string::npos);
    auto backup = deserialize_library_backup(text);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->games[0].name, "Bolt");  // ordered by name, byte order
    // É is stored as two bytes starting with 0xC3, so it sorts after the ASCII letters and comes
    // last, where an alphabetical order for people would put it between Cover and later names.
    EXPECT_EQ(backup->games[2].name, "Éclair");
    EXPECT_TRUE(backup->games[0].is_favorite);  // 5 reads as true
    EXPECT_TRUE(backup->games[1].has_multiplayer);
    EXPECT_EQ(backup->games[1].max_players, 2);
    EXPECT_FALSE(backup->games[1].title);
    EXPECT_EQ(backup->exported_at[10], 'T');
    // The third character from the end is the colon of a time zone offset such as +02:00, so the
    // time is written with its zone.
    EXPECT_EQ(backup->exported_at[backup->exported_at.size() - 3], ':');
    EXPECT_EQ(text, serialize_library_backup(*backup));  // written entry by entry in the document's one layout

    test::TestApp restored;
    auto imported = import_from(restored, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":3,"skipped":0,"errors":[]})");
    EXPECT_EQ(library_contents(restored),
              (Texts{"/jeux/gba\\bolt.gba|Bolt|-|gba|1|0|0|-|2024-01-02T00:00:00+00:00|-|-|-|-|-|-|-|-|-|-|-",
                     // Its multiplayer values come back; its cover path is not carried.
                     "/roms/md/c.md|Cover only|-|md|0|0|0|-|2024-01-03T00:00:00+00:00|-|-|-|-|-|-|-|-|-|1|2",
                     "/roms/snes/eclair.sfc|Éclair|abc|snes|1|3|420|2024-03-01T10:00:00+00:00|"
                     "2024-01-01T00:00:00+00:00|77|Éclair DX|Un \"jeu\"\n\ttab|1994|Action|Pub|eu|4|-|1|4",
                     "--", "Favoris|⭐|2024-02-01T00:00:00+00:00", "Vide|📁|2024-02-02T00:00:00+00:00", "--",
                     "Favoris|/jeux/gba\\bolt.gba|2024-02-04T00:00:00+00:00",
                     "Favoris|/roms/snes/eclair.sfc|2024-02-03T00:00:00+00:00", "--"}));
}

// With each path already in the library and its values its own, the three games count as skipped.
// Comparing the full contents shows that memberships are not duplicated either, which the counts
// in the answer would not tell.
TEST_F(BackupCommands, ImportingIntoTheSameLibraryChangesNothing) {
    fill_library(app);
    ASSERT_TRUE(export_to(file).ok);
    const Texts before = library_contents(app);
    test::LogCapture logs;
    auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":0,"skipped":3,"errors":[]})");
    EXPECT_EQ(library_contents(app), before);
    EXPECT_EQ(logs.messages("korvane_lib"), Texts{"Import terminé : 0 importés, 3 ignorés, 0 erreurs"});
}

// Mixes the conflicts a restore can meet: a path already there, one that differs only in case, one
// listed twice in the file, and collection names that are doubled in the library or in the file.
TEST_F(BackupCommands, RestoreOverExistingPathsKeepsTheLibraryValuesAndAddsMemberships) {
    test::add_game(app, {.id = 10, .name = "Mine", .file_path = "/roms/a.sfc", .play_count = 8, .added_at = "mine"});
    app.exec("INSERT INTO metadata (game_id, title) VALUES (10, 'Own title')");
    // Two existing collections bear the same name. The membership from the file goes to the one
    // with the lower id, 5, and no third one is created.
    app.exec(
        "INSERT INTO collections (id, name, icon, created_at) VALUES (5, 'Shared', 'S', 'old'), "
        "(6, 'Shared', 'S2', 'older')");
    auto game = [](const std::string& name, const std::string& path) {
        return R"({"name":")" + name + R"(","file_path":")" + path +
               R"(","console_id":"nes","is_favorite":true,"play_count":1,"total_play_time":5,"added_at":"file",)"
               R"("title":"From file","has_multiplayer":false,"max_players":1})";
    };
    // Of the four games, the first meets a row with 8 plays and is skipped, the next two are new,
    // and the last repeats a path just added and is skipped. Paths are compared with their case,
    // so /ROMS/a.sfc is a different game from /roms/a.sfc.
    write_text(file,
               R"({"version":3,"exported_at":"x","games":[)" + game("Same path", "/roms/a.sfc") + "," +
                   game("Upper", "/ROMS/a.sfc") + "," + game("First", "/roms/b.sfc") + "," +
                   game("Twice", "/roms/b.sfc") + R"(],"collections":[)" +
                   R"({"name":"Shared","icon":"new","created_at":"n"},{"name":"New","icon":"1","created_at":"c1"},)"
                   R"({"name":"New","icon":"2","created_at":"c2"}],"collection_games":[)"
                   R"({"collection_name":"Shared","game_file_path":"/roms/a.sfc","added_at":"m1"},)"
                   R"({"collection_name":"New","game_file_path":"/roms/b.sfc","added_at":"m2"},)"
                   R"({"collection_name":"New","game_file_path":"/roms/b.sfc","added_at":"again"},)"
                   R"({"collection_name":"Nowhere","game_file_path":"/roms/a.sfc","added_at":"m3"},)"
                   R"({"collection_name":"New","game_file_path":"/nowhere","added_at":"m4"}]})");
    auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":2,"skipped":2,"errors":[]})");
    EXPECT_EQ(table_rows(app,
                         "SELECT g.name, g.file_path, g.play_count, g.added_at, m.title FROM games g LEFT JOIN "
                         "metadata m ON m.game_id = g.id ORDER BY g.id"),
              (Texts{"Mine|/roms/a.sfc|8|mine|Own title", "Upper|/ROMS/a.sfc|1|file|From file",
                     "First|/roms/b.sfc|1|file|From file"}));
    // The first of the two entries called New creates collection 7 with icon 1, and the second
    // adds nothing. The existing icons S and S2 are not overwritten by the file.
    EXPECT_EQ(table_rows(app, "SELECT id, name, icon FROM collections ORDER BY id"),
              (Texts{"5|Shared|S", "6|Shared|S2", "7|New|1"}));
    // A repeated membership keeps its first date, m2, and those that name an unknown collection or
    // game are dropped without stopping the import or counting as errors.
    EXPECT_EQ(table_rows(app,
                         "SELECT collection_id, g.file_path, cg.added_at FROM collection_games cg JOIN games g "
                         "ON g.id = cg.game_id ORDER BY collection_id"),
              (Texts{"5|/roms/a.sfc|m1", "7|/roms/b.sfc|m2"}));
}

// A reinstall: the folder scanned again records each game with nothing of its own, and the backup gives it back
// its favourite, plays and enrichment; a row that has a history of its own since keeps it. A second import of the
// same file changes nothing.
TEST_F(BackupCommands, ARowAScanLeftBareTakesTheBackupsHistoryAndOneWithItsOwnKeepsIt) {
    fill_library(app);
    // The document has no list of sessions, so this row stays behind. What comes back is the count
    // of 3 plays and the total of 420 stored with the game.
    app.exec("INSERT INTO sessions (game_id, started_at, duration) VALUES (1, 's', 60)");
    // A game the cover search alone went through: titled with its name, nothing to give back.
    test::add_game(app, {.id = 4, .name = "Plain", .file_path = "/roms/p.sfc"});
    app.exec("INSERT INTO metadata (game_id, title) VALUES (4, 'Plain')");
    ASSERT_TRUE(export_to(file).ok);

    test::TestApp reinstalled;
    const auto bare = [&](std::int64_t id, const std::string& path) {
        test::add_game(reinstalled, {.id = id, .name = "Scanned", .file_path = path, .added_at = "scan"});
    };
    bare(1, "/roms/snes/eclair.sfc");
    bare(2, "/jeux/gba\\bolt.gba");
    bare(3, "/roms/md/c.md");
    // Same name as in the backup, whose title for it is that name too: such a title counts as
    // nothing to restore, so this game is skipped and gets no metadata row.
    test::add_game(reinstalled, {.id = 4, .name = "Plain", .file_path = "/roms/p.sfc", .added_at = "scan"});
    // Éclair's cover was searched and found since the reinstall: its metadata row holds the game's name and the
    // cover, nothing of its own, and keeps the cover.
    reinstalled.exec("INSERT INTO metadata (game_id, title, artwork_path) VALUES (1, 'Scanned', '/covers/1.webp')");
    // Bolt was played once since: its own history stays.
    reinstalled.exec("UPDATE games SET play_count = 1, total_play_time = 30 WHERE id = 2");
    const char* rows =
        "SELECT g.id, g.name, g.is_favorite, g.play_count, g.total_play_time, g.last_played_at, g.added_at, "
        "g.screenscraper_id, m.title, m.year, m.artwork_path, m.has_multiplayer, m.max_players FROM games g "
        "LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.id";

    auto imported = import_from(reinstalled, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    // Éclair and the cover-only game take values from the backup and count as imported. Bolt keeps
    // its own history and Plain has nothing to receive, so these two are skipped.
    EXPECT_EQ(imported.json, R"({"imported":2,"skipped":2,"errors":[]})");
    // Restoring fills in history and metadata but leaves the scanned name and date alone: row 1
    // gains 3 plays, 420 and its title, yet stays Scanned with the date scan. Row 2 keeps its one
    // play and does not even take the favourite flag.
    const Texts restored = {
        "1|Scanned|1|3|420|2024-03-01T10:00:00+00:00|scan|77|Éclair DX|1994|/covers/1.webp|1|4",
        "2|Scanned|0|1|30|-|scan|-|-|-|-|-|-",
        "3|Scanned|0|0|0|-|scan|-|-|-|-|1|2",
        "4|Plain|0|0|0|-|scan|-|-|-|-|-|-",
    };
    EXPECT_EQ(table_rows(reinstalled, rows), restored);
    // Both memberships are restored, including Bolt's, although the game itself was skipped: a
    // skipped game still resolves by its path.
    EXPECT_EQ(table_rows(reinstalled, "SELECT COUNT(*) FROM collection_games"), Texts{"2"});

    // After the first import the rows have a history of their own, so the second one skips the
    // four games and adds no plays twice.
    EXPECT_EQ(import_from(reinstalled, file).json, R"({"imported":0,"skipped":4,"errors":[]})");
    EXPECT_EQ(table_rows(reinstalled, rows), restored);
}

// What a row holds of its own, each alone enough to keep the backup's values away from it.
TEST_F(BackupCommands, AnyHistoryOfTheRowsOwnKeepsItAsItIs) {
    // The backup offers 9 plays and a favourite, so there is something to restore. Without that
    // the game would be skipped for having nothing to give, and the test would prove nothing about
    // the row.
    write_text(file, document_with_games(replaced(replaced(minimal_game, R"("play_count":0)", R"("play_count":9)"),
                                                  R"("is_favorite":false)", R"("is_favorite":true)")));
    const std::vector<std::string> own_histories = {
        "UPDATE games SET is_favorite = 1",
        "UPDATE games SET play_count = 1",
        "UPDATE games SET total_play_time = 1",
        "UPDATE games SET last_played_at = 'l'",
        "UPDATE games SET screenscraper_id = '5'",
        "INSERT INTO metadata (game_id, title) VALUES (1, 'Another title')",
        "INSERT INTO metadata (game_id, genre) VALUES (1, 'Puzzle')",
        "INSERT INTO metadata (game_id, max_players) VALUES (1, 2)",
        "INSERT INTO sessions (game_id, started_at) VALUES (1, 's')",
    };
    for (const auto& own : own_histories) {
        // A new library for each statement, so that one kind of history is tested without the
        // others.
        test::TestApp library;
        test::add_game(library, {.id = 1, .file_path = "/a"});
        library.exec(own);
        const Texts before = library_contents(library);
        EXPECT_EQ(import_from(library, file).json, R"({"imported":0,"skipped":1,"errors":[]})") << own;
        EXPECT_EQ(library_contents(library), before) << own;
    }
}

// An older backup after the game folder moved: each of its games whose fingerprint is a row's at another path is
// that row (its memberships go to it), unless a copy of it still lies at its own path.
TEST_F(BackupCommands, AGameMovedSinceTheBackupIsTheRowItMovedTo) {
    const fs::path old_folder = dir.path() / "old", new_folder = dir.path() / "new";
    test::write_file(old_folder / "Tetris.gb", "tetris");
    test::write_file(old_folder / "Zelda.gb", "zelda");
    // An ASSERT inside a lambda leaves the lambda and not the test; a failed scan is recorded, and
    // the steps after it still run.
    const auto scan = [&](const fs::path& folder) {
        ASSERT_TRUE(app.call("scan_folder", nlohmann::json{{"path", folder.string()}}.dump()).ok);
    };
    scan(old_folder);
    // History is set after the scan because a scanned row starts without any, and the backup needs
    // plays to carry.
    app.exec("UPDATE games SET play_count = 5, total_play_time = 300");
    app.exec("INSERT INTO collections (id, name, icon, created_at) VALUES (1, 'Favoris', 'F', 'c')");
    app.exec("INSERT INTO collection_games (collection_id, game_id, added_at) SELECT 1, id, 'm' FROM games");
    ASSERT_TRUE(export_to(file).ok);
    // With the collection gone, a membership found at the end can only have come from the backup.
    app.exec("DELETE FROM collections");
    fs::rename(old_folder, new_folder);
    // The second scan finds the same contents under the new folder and moves the rows there with
    // their 5 plays, so the backup's old paths no longer match any row.
    scan(new_folder);
    test::write_file(old_folder / "Zelda.gb", "zelda");  // a copy left where the backup knew it

    const auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    // Tetris no longer lies at its old path, so it resolves to the moved row and is skipped. Zelda
    // lies there again, so it is imported as a game of its own beside the moved one.
    EXPECT_EQ(imported.json, R"({"imported":1,"skipped":1,"errors":[]})");
    scan(new_folder);
    const auto library = [&] {
        return table_rows(app,
                          "SELECT g.file_path, g.play_count, g.total_play_time, "
                          "(SELECT group_concat(c.name) FROM collection_games cg JOIN collections c ON c.id = "
                          "cg.collection_id WHERE cg.game_id = g.id) FROM games g ORDER BY g.id");
    };
    // The membership follows the same choice: Tetris gets it back at its new path, while for Zelda
    // it goes to the copy at the old path and the moved row has none.
    const Texts expected = {(new_folder / "Tetris.gb").string() + "|5|300|Favoris",
                            (new_folder / "Zelda.gb").string() + "|5|300|-",
                            (old_folder / "Zelda.gb").string() + "|5|300|Favoris"};
    EXPECT_EQ(library(), expected);
    // Imported again, and scanned again: nothing more, no play counted twice.
    EXPECT_EQ(import_from(app, file).json, R"({"imported":0,"skipped":2,"errors":[]})");
    scan(new_folder);
    EXPECT_EQ(library(), expected);
}

// Keys in any order: memberships written before their game and collection are imported once those are.
TEST_F(BackupCommands, MembershipsBeforeTheirGamesAndCollectionsAreImportedAfterThem) {
    // The membership comes first in the text, when neither its game nor its collection has been
    // read, so it cannot be resolved in file order.
    write_text(file, R"({"collection_games":[{"collection_name":"C","game_file_path":"/a","added_at":"m"}],)"
                     R"("collections":[{"name":"C","icon":"c","created_at":"t"}],"games":[)" +
                         std::string(minimal_game) + R"(],"version":1,"exported_at":"x"})");
    EXPECT_EQ(import_from(app, file).json, R"({"imported":1,"skipped":0,"errors":[]})");
    EXPECT_EQ(
        table_rows(app,
                   "SELECT c.name, g.file_path, cg.added_at FROM collection_games cg JOIN collections c ON c.id = "
                   "cg.collection_id JOIN games g ON g.id = cg.game_id"),
        Texts{"C|/a|m"});
    const auto progress = app.events().payloads("library_import_progress");
    ASSERT_FALSE(progress.empty());
    // One game, one collection and one membership make three entries: the postponed membership is
    // counted once, like the others.
    EXPECT_EQ(nlohmann::json::parse(progress.back())["processed"], 3);
}

// The file is read again to be imported: cut meanwhile, the import keeps what it read before and says where it
// stopped.
TEST_F(BackupCommands, AFileCutWhileItIsImportedStopsTheImportAndSaysSo) {
    // A hundred games of 64 KiB make over 6 MiB, large enough that the import still has games to
    // read when its first progress event is sent.
    constexpr int games = 100;
    std::string list;
    for (int i = 0; i < games; ++i) {
        list +=
            (i ? "," : "") + replaced(replaced(minimal_game, R"("/a")", fmt::format(R"("/g/{}")", i)), R"("name":"A")",
                                      R"("name":"A","description":")" + std::string(64 * 1024, 'd') + "\"");
    }
    write_text(file, document_with_games(list));
    bool cut = false;
    // The import waits in this handler, so the file shrinks at a known point, between two batches.
    // The flag limits the cut to the first event; without it each later event would cut the file
    // again.
    app.events().on_emit([&](const test::RecordedEvent& event) {
        if (event.name != "library_import_progress" || cut) return;
        cut = true;
        fs::resize_file(file, fs::file_size(file) / 4);  // written where it lies, as a tool does
    });
    const auto imported = import_from(app, file);
    app.events().on_emit(nullptr);
    ASSERT_TRUE(imported.ok) << imported.json;
    const auto counted = imported.value()["imported"].get<int>();
    // Neither bound can be an exact number, as the count depends on the batch size and on how much
    // was already read. What matters is that some games were kept and some were lost.
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, games);
    EXPECT_EQ(imported.value()["errors"],
              nlohmann::json::parse(
                  R"(["Erreur lecture fichier : le fichier a changé pendant l'import, qui s'est arrêté là"])"));
    // The reported count has to agree with the rows that were really committed.
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM games"), Texts{std::to_string(counted)});
}

// Metadata is worth restoring when any single field differs from its default, not only when there
// is a title. Each sample sets one field, and the last sets none.
TEST_F(BackupCommands, MetadataWithoutTitleGenreOrDescriptionComesBack) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"year":1994})", "1994|-|-|-|-|0|1"},
        {R"({"publisher":"Pub"})", "-|Pub|-|-|-|0|1"},
        {R"({"region":"eu"})", "-|-|eu|-|-|0|1"},
        {R"({"rating":4.5})", "-|-|-|4.5|-|0|1"},
        {R"({"has_multiplayer":true})", "-|-|-|-|-|1|1"},
        {R"({"max_players":4})", "-|-|-|-|-|0|4"},
        {R"({})", ""},  // what a game without a metadata row is exported with
    };
    std::string games;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // ordered_json keeps the keys in their original order when the game is dumped again. The
        // update below overwrites the fields the minimal game already has and appends the others.
        auto game = nlohmann::ordered_json::parse(minimal_game);
        game.update(nlohmann::ordered_json::parse(cases[i].first));
        game["file_path"] = fmt::format("/{}", i);
        games += (i ? "," : "") + game.dump();
    }
    write_text(file, document_with_games(games));
    ASSERT_EQ(import_from(app, file).json, R"({"imported":7,"skipped":0,"errors":[]})");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Texts{} expects no row at all, which is how a game without metadata reads; a list
        // holding one string would demand one row.
        const Texts expected = *cases[i].second ? Texts{cases[i].second} : Texts{};
        EXPECT_EQ(table_rows(app, fmt::format("SELECT m.year, m.publisher, m.region, m.rating, m.title, "
                                              "m.has_multiplayer, m.max_players FROM metadata m JOIN games g ON "
                                              "g.id = m.game_id WHERE g.file_path = '/{}'",
                                              i)),
                  expected)
            << cases[i].first;
    }
    // Exported again, each game reads as it was in the file.
    ASSERT_TRUE(export_to(dir.path() / "again.json").ok);
    auto again = deserialize_library_backup(read_text(dir.path() / "again.json"));
    ASSERT_TRUE(again) << again.error();
    auto first = deserialize_library_backup(read_text(file));
    // The games share one name, and the export orders by name, so both lists are sorted by path
    // before they are compared. Dumping each game to text compares its fields at once and gives a
    // readable difference.
    auto by_path = [](std::vector<BackupGame> list) {
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.file_path < b.file_path; });
        std::vector<std::string> out;
        for (const auto& game : list) out.push_back(nlohmann::ordered_json(game).dump());
        return out;
    };
    EXPECT_EQ(by_path(again->games), by_path(first->games));
}

// Three memberships: the first has no such collection, the second no such game, the third is good.
// The two failures are warnings in the log and not errors in the answer, and they do not hold back
// the third.
TEST_F(BackupCommands, AMembershipNamingAnUnknownCollectionOrGameIsLogged) {
    write_text(file, R"({"version":1,"exported_at":"x","games":[)" + std::string(minimal_game) +
                         R"(],"collections":[{"name":"Libre","icon":"l","created_at":"c"}],"collection_games":[)"
                         R"({"collection_name":"Nulle part","game_file_path":"/a","added_at":"m"},)"
                         R"({"collection_name":"Libre","game_file_path":"/absent","added_at":"m"},)"
                         R"({"collection_name":"Libre","game_file_path":"/a","added_at":"m"}]})");
    test::LogCapture logs;
    ASSERT_EQ(import_from(app, file).json, R"({"imported":1,"skipped":0,"errors":[]})");
    EXPECT_EQ(logs.lines(),
              (Texts{"korvane_lib|warning|Jeu /a non ajouté à la collection « Nulle part » : collection introuvable",
                     "korvane_lib|warning|Jeu /absent non ajouté à la collection « Libre » : jeu introuvable",
                     "korvane_lib|info|Import terminé : 1 importés, 0 ignorés, 0 erreurs"}));
    EXPECT_EQ(table_rows(app,
                         "SELECT c.name, g.file_path FROM collection_games cg JOIN collections c ON c.id = "
                         "cg.collection_id JOIN games g ON g.id = cg.game_id"),
              Texts{"Libre|/a"});
}

TEST_F(BackupCommands, OtherCommandsAreAnsweredWhileAnImportRunsAndItsProgressIsSent) {
    write_text(file, serialize_library_backup(many_games(3000)));
    // The total counts entries of the three lists: 3000 games, one collection and the 300
    // memberships of each tenth game.
    const std::size_t total = 3000 + 1 + 300;
    struct During {
        bool settings_answered = false;
        std::size_t games_listed = 0;
        std::string favorite;
        std::size_t processed = 0;
    } during;
    bool first = true;
    // If the import held the database while it sends progress, the calls made from this handler
    // could not be answered. The flag is cleared before them, since they may send events
    // themselves.
    app.events().on_emit([&](const test::RecordedEvent& event) {
        if (event.name != "library_import_progress" || !first) return;
        first = false;  // the import waits here, between two batches, while the page calls other commands
        during.processed = nlohmann::json::parse(event.payload)["processed"];
        during.settings_answered = app.call("get_settings", "{}", std::chrono::seconds(60)).ok;
        during.games_listed = app.call("get_all_games", "{}", std::chrono::seconds(60)).value().size();
        during.favorite = app.call("toggle_favorite", R"({"gameId":1})", std::chrono::seconds(60)).json;
    });
    const auto imported = import_from(app, file);
    // The handler refers to local variables of this test, so it is taken out as soon as the import
    // is over.
    app.events().on_emit(nullptr);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":3000,"skipped":0,"errors":[]})");

    EXPECT_TRUE(during.settings_answered);
    EXPECT_GT(during.processed, 0u);
    EXPECT_LT(during.processed, total);
    // Games come first in the file, so until they are through, the number processed equals the
    // number of rows. Seeing as many listed shows that a batch is committed before its progress is
    // sent. The cap covers a batch that has gone past the games.
    EXPECT_EQ(during.games_listed, std::min<std::size_t>(during.processed, 3000));
    EXPECT_EQ(during.favorite, "true");
    // The change made in the middle of the import is still there at the end: later batches do not
    // write over it.
    EXPECT_EQ(table_rows(app, "SELECT is_favorite FROM games WHERE id = 1"), Texts{"1"});

    // Processed grows with each batch up to every entry of the file: games, collections, memberships; every
    // event names the same run.
    std::size_t previous = 0;
    const auto progress = app.events().payloads("library_import_progress");
    ASSERT_GE(progress.size(), 2u);
    const auto run = nlohmann::ordered_json::parse(progress.front())["run"];
    for (const auto& payload : progress) {
        const auto record = nlohmann::ordered_json::parse(payload);
        EXPECT_EQ(record["run"], run);
        EXPECT_EQ(record["total"], total);
        // Strictly greater, so an event that reports no advance would fail.
        EXPECT_GT(record["processed"].get<std::size_t>(), previous) << payload;
        previous = record["processed"];
    }
    EXPECT_EQ(progress.back(), fmt::format(R"({{"run":{},"processed":{},"total":{}}})", run.dump(), total, total));
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM collection_games"), Texts{"300"});
}

TEST_F(BackupCommands, AnImportCountsOnlyWhatStaysWhenSQLiteGivesItsTransactionUp) {
    // A trigger's ROLLBACK undoes every statement of the transaction it fails in, not just its own.
    app.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.name = 'Jeu 5' "
        "BEGIN SELECT RAISE(ROLLBACK, 'refusé'); END");
    // Games 0 to 4 precede the failing one and would be lost with the transaction. The import has
    // to do them again for the count of 19 to be true, with their metadata and the memberships of
    // games 0 and 10.
    write_text(file, serialize_library_backup(many_games(20)));
    const auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":19,"skipped":0,"errors":["Jeu 5: refusé"]})");
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM games"), Texts{"19"});
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM metadata"), Texts{"19"});
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM collection_games"), Texts{"2"});
}

// When the disk fills up, games counted as added may still be undone with their transaction. The
// count in the answer therefore has to be compared with the rows, not just looked at.
TEST(BackupImportDisk, AFullDiskCountsOnlyTheGamesThatStay) {
    test::TempDir dir;
    test::TmpfsMount disk(dir.path() / "disk", "size=1m");
    // The variable must be set before the database is opened, as it places the library on the
    // small disk. The backup file itself lies outside, so reading it is not affected by the lack
    // of space.
    test::ScopedEnv home("XDG_DATA_HOME", (dir.path() / "disk").c_str());
    auto db = database_new();
    ASSERT_TRUE(db) << db.error();
    const fs::path file = dir.path() / "backup.json";
    write_text(file, serialize_library_backup(many_games(4000)));
    auto sink = std::make_shared<test::RecordingSink>();
    auto imported = import_library(shell::AppHandle(sink), **db, file.string());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_GT(imported->imported, 0u);
    ASSERT_FALSE(imported->errors.empty());
    // Each of the 4000 games is either imported or listed as an error, so none is lost without a
    // word.
    EXPECT_EQ(imported->imported + imported->errors.size(), 4000u);
    for (const auto& error : imported->errors) EXPECT_NE(error.find("disk is full"), std::string::npos) << error;
    EXPECT_EQ(test::table_rows(**db, "SELECT COUNT(*) FROM games"), Texts{std::to_string(imported->imported)});
}

TEST_F(BackupCommands, AFailedGameInsertIsListedAndTheRestGoesOn) {
    // RAISE(ABORT) undoes the failing statement alone and leaves the transaction open, unlike the
    // ROLLBACK of the earlier test, so the game after the refused one goes in without any
    // repetition.
    app.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.name = 'Bad' "
        "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    const std::string bad = replaced(minimal_game, R"("A")", R"("Bad")");
    const std::string good = replaced(minimal_game, R"("/a")", R"("/b")");
    write_text(file, document_with_games(bad + "," + good));
    auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.value()["imported"], 1);
    EXPECT_EQ(imported.value()["errors"], nlohmann::ordered_json::parse(R"(["Bad: refusé"])"));
}

// A failure below the level of a game is logged and not returned: the game still counts as
// imported although its metadata was refused.
TEST_F(BackupCommands, FailedMetadataCollectionAndMembershipInsertsAreLoggedByName) {
    app.exec(
        "CREATE TRIGGER no_metadata BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'metadata refusée'); END;"
        "CREATE TRIGGER no_collection BEFORE INSERT ON collections WHEN NEW.name = 'Bloquée' "
        "BEGIN SELECT RAISE(ABORT, 'collection refusée'); END;"
        "CREATE TRIGGER no_member BEFORE INSERT ON collection_games "
        "BEGIN SELECT RAISE(ABORT, 'lien refusé'); END");
    // The game has a title, without which no metadata would be written and the first trigger would
    // not fire. The collection Libre is accepted, so the membership reaches its own trigger and
    // does not fail for want of a collection.
    write_text(file, R"({"version":1,"exported_at":"x","games":[)" +
                         replaced(minimal_game, R"("name":"A")", R"("name":"Zelda","title":"T")") +
                         R"(],"collections":[{"name":"Bloquée","icon":"b","created_at":"c"},)"
                         R"({"name":"Libre","icon":"l","created_at":"c"}],"collection_games":[)"
                         R"({"collection_name":"Libre","game_file_path":"/a","added_at":"m"}]})");
    test::LogCapture logs;
    auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":1,"skipped":0,"errors":[]})");
    EXPECT_EQ(logs.messages("korvane_lib"), (Texts{"Métadonnées non importées pour « Zelda » : metadata refusée",
                                                   "Collection non importée « Bloquée » : collection refusée",
                                                   "Jeu /a non ajouté à la collection « Libre » : lien refusé",
                                                   "Import terminé : 1 importés, 0 ignorés, 0 erreurs"}));
    EXPECT_TRUE(logs.contains("korvane_lib|warning|Métadonnées non importées"));
}

TEST_F(BackupCommands, PathsThatCouldNameAnotherFileAreErrorsOfTheirGame) {
    // JSON can carry a NUL inside a string, but functions taking C strings stop at it: this path
    // would be stored as a .sfc file and opened as /roms/victim.doc.
    const std::string nul = replaced(replaced(minimal_game, R"("/a")", R"("/roms/victim.doc\u0000.sfc")"),
                                     R"("name":"A")", R"("name":"Nul")");
    // A relative path depends on the folder the program was started from, so the same entry could
    // mean different files.
    const std::string relative =
        replaced(replaced(minimal_game, R"("/a")", R"("roms/b.sfc")"), R"("name":"A")", R"("name":"Relatif")");
    write_text(file, document_with_games(nul + "," + relative + "," + minimal_game));
    auto imported = import_from(app, file);
    ASSERT_TRUE(imported.ok) << imported.json;
    EXPECT_EQ(imported.json, R"({"imported":1,"skipped":0,"errors":["Nul: chemin de fichier contenant un caractère )"
                             R"(NUL","Relatif: chemin de fichier non absolu"]})");
    EXPECT_EQ(table_rows(app, "SELECT file_path FROM games"), Texts{"/a"});
}

// SQLite lets a column hold a value of another type. In metadata such a value is exported as null
// or as the default, because the game is still worth saving; in the games table it stops the
// export.
TEST_F(BackupCommands, MetadataWithOddTypesIsExportedAsNullButOddGameColumnsStopTheExport) {
    test::add_game(app, {.id = 1, .name = "A", .file_path = "/a"});
    // X'41' is a blob and not text, though its byte is the letter A, so the title is treated as
    // absent and not converted.
    app.exec(
        "INSERT INTO metadata (game_id, title, year, rating, has_multiplayer, max_players) VALUES "
        "(1, X'41', 'nineteen', 'high', 'yes', 'many')");
    ASSERT_TRUE(export_to(file).ok);
    auto backup = deserialize_library_backup(read_text(file));
    ASSERT_TRUE(backup) << backup.error();
    const BackupGame& game = backup->games.at(0);
    EXPECT_FALSE(game.title || game.year || game.rating);
    EXPECT_FALSE(game.has_multiplayer);
    EXPECT_EQ(game.max_players, 1);

    const std::string before = read_text(file);
    app.exec("UPDATE games SET play_count = 'many'");
    auto stopped = export_to(file);
    // The index counts from 0 in the export's own column order, where play_count is the sixth
    // column.
    EXPECT_EQ(stopped.error(), "Erreur collect export : Invalid column type Text at index: 5, name: play_count");
    // The failure comes while rows are being read, and the backup written before is still
    // complete.
    EXPECT_EQ(read_text(file), before);
}

TEST_F(BackupCommands, ExportFailures) {
    EXPECT_EQ(export_to(dir.path() / "missing" / "b.json").error(),
              "Erreur écriture fichier : No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    // Anything but a regular file is refused before it is opened: a FIFO would block the command thread.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The three are a device, a folder and a FIFO. None can be replaced by a backup, and they
    // share one message, since the kind of path is checked before any write.
    for (const fs::path& path : {fs::path("/dev/full"), dir.path(), dir.path() / "fifo"}) {
        EXPECT_EQ(export_to(path).error(), "Erreur écriture fichier : le chemin ne désigne pas un fichier ordinaire")
            << path;
    }
    // The library is read through a connection of the export's own: a library file that cannot be opened fails
    // it, a poisoned shared connection does not.
    const fs::path library_folder = app.home().data_dir() / "db";
    fs::rename(library_folder, dir.path() / "db moved");
    // A plain file where the folder should be makes opening the library fail whatever the user's
    // rights, where a change of permissions would not stop root.
    write_text(library_folder, "not a folder");
    EXPECT_TRUE(export_to(file).error().starts_with("Erreur ouverture DB export : ")) << export_to(file).json;
    EXPECT_FALSE(fs::exists(file));
    fs::remove(library_folder);
    fs::rename(dir.path() / "db moved", library_folder);
    app.db().conn().poison();
    // The answer is zero games because this library is empty; that there is an answer at all shows
    // that the export does not use the poisoned connection.
    EXPECT_EQ(export_to(file).json, "0");
}

// Two imports asked at once: the second is refused while the first runs (or runs after it); each run's events
// carry its run, and each run's figures only grow.
TEST_F(BackupCommands, EachRunsProgressNamesItsRunAndOnlyGrows) {
    write_text(file, serialize_library_backup(many_games(1000)));
    // Both calls start on threads of their own, so which one comes first, and whether they overlap
    // at all, is left open. The checks below hold for either outcome.
    auto first = std::async(std::launch::async, [&] { return import_from(app, file); });
    auto second = std::async(std::launch::async, [&] { return import_from(app, file); });
    std::size_t runs = 0;
    for (const auto& answer : {first.get(), second.get()}) {
        if (answer.ok) {
            ++runs;
        } else {
            EXPECT_EQ(answer.error(), "Un import de sauvegarde est déjà en cours");
        }
    }
    EXPECT_GE(runs, 1u);
    ASSERT_TRUE(export_to(dir.path() / "export.json").ok);
    // Keyed by event name as well as run number, so an import and an export that bear the same
    // number are followed apart.
    std::map<std::pair<std::string, std::uint64_t>, std::uint32_t> reached;
    for (const char* event : {"library_import_progress", "library_export_progress"}) {
        for (const auto& payload : app.events().payloads(event)) {
            const auto record = nlohmann::json::parse(payload);
            // A run seen for the first time starts at 0, and the map then remembers the highest
            // figure it has reached.
            auto [place, fresh] = reached.try_emplace({event, record["run"].get<std::uint64_t>()}, 0);
            EXPECT_GE(record["processed"].get<std::uint32_t>(), place->second) << event << payload;
            place->second = record["processed"];
        }
    }
    EXPECT_EQ(reached.size(), runs + 1);  // the imports that ran, one export
    // If both imports ran, the second found the 1000 paths already there, so the number of rows is
    // the same as after one.
    EXPECT_EQ(table_rows(app, "SELECT COUNT(*) FROM games"), Texts{"1000"});
}

// The export runs beside the commands: they are answered while it reads, and what it writes is the library as it
// was when its reading began.
TEST_F(BackupCommands, OtherCommandsAreAnsweredWhileAnExportRunsAndItWritesOneMomentOfTheLibrary) {
    // The recursive query makes games 1 to 3000 in one statement, which is much quicker than
    // adding them through the helper, and gives the handler a game 1 to toggle.
    app.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO games (id, name, file_path, console_id, added_at) "
        "SELECT i, 'Jeu ' || i, '/g/' || i || '.sfc', 'snes', 't' FROM n");
    bool first = true;
    std::string favorite;
    bool settings_answered = false;
    app.events().on_emit([&](const test::RecordedEvent& event) {
        if (event.name != "library_export_progress" || !first) return;
        first = false;  // the export waits here, its reading begun, while the page calls other commands
        settings_answered = app.call("get_settings", "{}", std::chrono::seconds(60)).ok;
        favorite = app.call("toggle_favorite", R"({"gameId":1})", std::chrono::seconds(60)).json;
    });
    const auto exported = export_to(file);
    app.events().on_emit(nullptr);
    ASSERT_TRUE(exported.ok) << exported.json;
    EXPECT_EQ(exported.json, "3000");
    EXPECT_TRUE(settings_answered);
    EXPECT_EQ(favorite, "true");
    auto backup = deserialize_library_backup(read_text(file));
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(backup->games.size(), 3000u);
    // The toggle succeeded while the export was waiting, yet no game is a favourite in the file:
    // the export reads from a snapshot taken before the change.
    EXPECT_TRUE(std::none_of(backup->games.begin(), backup->games.end(), [](const auto& g) { return g.is_favorite; }));

    const auto progress = app.events().payloads("library_export_progress");
    // One event for each full group of games, then a last one when the reading is over.
    ASSERT_EQ(progress.size(), 3000 / export_progress_games + 1);
    const auto run = nlohmann::json::parse(progress.front())["run"];
    for (std::size_t index = 0; index < progress.size(); ++index) {
        const auto record = nlohmann::json::parse(progress[index]);
        EXPECT_EQ(record["run"], run);
        EXPECT_EQ(record["total"], 3000);
        // The last event is capped at the total, so it reports 3000 and not the next multiple of
        // the group size.
        EXPECT_EQ(record["processed"], std::min<std::size_t>((index + 1) * export_progress_games, 3000));
    }
}

// Writes beyond limit bytes fail with EFBIG while alive, as on a full disk.
class FileSizeLimit {
public:
    // The limit holds for the whole process and for any regular file it writes, so an object of
    // this class should live just around the call under test.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Going past the limit sends SIGXFSZ, which kills the process by default. It is ignored
        // before the limit is lowered, so that write returns EFBIG instead.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes. The hard one keeps its value, because an ordinary process
        // may not raise it again and the destructor could not restore the limit.
        const rlimit lowered{limit, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // Restored after the limit, so the signal's default action does not return while the low
        // limit still applies.
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(BackupCommands, AFailedExportLeavesThePreviousBackupWhole) {
    fill_library(app);
    ASSERT_TRUE(export_to(file).ok);
    const std::string first = read_text(file);
    // The hexadecimal form of 50000 zero bytes is 100000 characters, turned here into as many x.
    // The next export is therefore far larger than the first.
    app.exec("UPDATE metadata SET description = replace(hex(zeroblob(50000)), '0', 'x') WHERE game_id = 1");
    {
        // The limit leaves 1000 bytes above the first backup, so writing starts normally and fails
        // partway, the case in which an overwritten file would be left cut.
        FileSizeLimit disk_full(first.size() + 1000);
        EXPECT_EQ(export_to(file).error(), "Erreur écriture fichier : File too large (os error 27)");
    }
    EXPECT_EQ(read_text(file), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left

    // Through a link, the file it names is replaced and the link stays.
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(file, link);
    ASSERT_TRUE(export_to(link).ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_GT(read_text(file).size(), 100000u);

    // A link whose file is not there yet, through a second link, relative: that file is written.
    const fs::path later = dir.path() / "sub" / "later.json";
    fs::create_directory(later.parent_path());
    // A relative target is resolved from the folder that holds the link and not from the working
    // folder, so this one means dir/sub/later.json.
    fs::create_symlink("sub/later.json", dir.path() / "dangling.json");
    fs::create_symlink("dangling.json", dir.path() / "chain.json");
    ASSERT_TRUE(export_to(dir.path() / "chain.json").ok);
    // Neither link of the chain may be replaced by the file: renaming the new backup onto the
    // first link would destroy it and leave the real target missing.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "chain.json"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.json"));
    const auto written = deserialize_library_backup(read_text(later));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->games.size(), 3u);
}

// A temporary file in the export's place, kept open and locked by a child process until it is killed.
class WriterProcess {
public:
    explicit WriterProcess(const fs::path& temporary) {
        // The child reports through this pipe once its file is open, locked and written. Without
        // it the export could start before the lock exists and take the file for an abandoned one.
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // O_EXCL makes the child fail if the file is already there, so it is sure to hold a
            // file of its own.
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // The child leaves with _exit, since exit would run the handlers and flush the buffers
            // it inherited from the test program.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "half written", 12) != 12) ::_exit(1);
            (void)::write(ready[1], "k", 1);
            // The child has to stay alive, because the lock lasts as long as the open file does.
            // pause returns after a handled signal, hence the loop.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char signal = 0;
        // The parent has closed its writing end, so if the child ends early the read meets the end
        // of the pipe and returns 0 instead of waiting for ever.
        if (::read(ready[0], &signal, 1) != 1) throw std::runtime_error("writer did not start");
        ::close(ready[0]);
    }
    ~WriterProcess() { kill(); }
    // SIGKILL leaves the child no chance to clean up: the file stays and the kernel drops the
    // lock, as with a real crash. Waiting for the child makes sure it is gone before the next
    // export looks at the lock, and leaves no zombie.
    void kill() {
        // Makes a second call harmless, such as the destructor's after an explicit one. It also
        // keeps out special values: kill with 0 would signal the test's own process group, and
        // with -1, what a failed fork returns, nearly every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Three things must agree before a leftover is deleted: its name is the one this target's exports
// use, it is a regular file, and no living process holds its lock. Each file below that must
// survive fails one of them.
TEST_F(BackupCommands, AnExportRemovesTheTemporaryFilesOfKilledExportsToTheSamePlace) {
    const auto ours = [&](const char* target, const char* suffix) {
        return dir.path() / temporary_file_name(target, suffix);
    };
    const fs::path killed = ours("backup.json", "Ab12Cd");
    write_text(killed, std::string(100000, 'x'));
    // A person's or another tool's files named alike, ours cut or changed, and another target's.
    const std::vector<fs::path> kept = {
        dir.path() / ".backup.json.backup",
        dir.path() / ".backup.json.Ab12Cd",
        ours("backup.json", "Ab12C"),
        ours("backup.json", "Ab12Cde"),
        ours("backup.json", "Ab-2Cd"),
        ours("other.json", "Ab12Cd"),
        dir.path() / temporary_file_name("backup.json", "Ab12Cd").substr(1),
    };
    for (const auto& path : kept) write_text(path, "not ours");
    // The names of this folder and of the link after it are well formed, so it is their type alone
    // that keeps them from being removed.
    fs::create_directory(ours("backup.json", "Dd12Dd"));
    fs::create_symlink(ours("other.json", "Ab12Cd"), ours("backup.json", "Ln12Kk"));
    WriterProcess live(ours("backup.json", "Zz99Yy"));  // another export of ours, still writing

    test::LogCapture logs;
    ASSERT_TRUE(export_to(file).ok);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(logs.contains("korvane_lib|info|Fichier temporaire d'export abandonné supprimé : " + killed.string()));
    for (const auto& path : kept) EXPECT_EQ(read_text(path), "not ours") << path;
    EXPECT_TRUE(fs::is_directory(ours("backup.json", "Dd12Dd")));
    EXPECT_TRUE(fs::is_symlink(ours("backup.json", "Ln12Kk")));
    EXPECT_EQ(read_text(ours("backup.json", "Zz99Yy")), "half written");

    // Once that writer is killed, the next export to the same place removes what it left.
    live.kill();
    // The second export differs from the first only in that the lock is gone, which shows that the
    // lock was what protected the file.
    ASSERT_TRUE(export_to(file).ok);
    EXPECT_FALSE(fs::exists(ours("backup.json", "Zz99Yy")));
    EXPECT_TRUE(fs::exists(file));
}

// Whatever the export writes, the import reads back: an entry near the limit goes both ways, one past it (its
// escaped text six times as long) is not exported.
TEST_F(BackupCommands, AnEntryTheImportCouldNotReadBackIsNotExported) {
    test::add_game(app, {.id = 1, .name = "Long", .file_path = "/long.sfc"});
    // The 4096 bytes left free are room for the game's other keys and values, so that the entry as
    // a whole stays just within the limit.
    const std::string long_text(backup_entry_max_bytes - 4096, 'd');
    app.exec("INSERT INTO metadata (game_id, title, description) VALUES (1, 'T', '" + long_text + "')");
    ASSERT_TRUE(export_to(file).ok);
    {
        test::TestApp restored;  // the data folder of the exports while it lives
        EXPECT_EQ(import_from(restored, file).json, R"({"imported":1,"skipped":0,"errors":[]})");
        EXPECT_EQ(test::table_rows(restored.db(), "SELECT length(description) FROM metadata"),
                  Texts{std::to_string(long_text.size())});
    }

    const std::string before = read_text(file);
    app.exec(fmt::format("UPDATE metadata SET description = replace(hex(zeroblob({})), '00', char(1))",
                         backup_entry_max_bytes / 6 + 1));
    EXPECT_EQ(export_to(file).error(),
              "Erreur écriture fichier : le jeu « Long » ne tient pas dans une sauvegarde (plus de 16 Mio)");
    // The refusal comes before the old backup is replaced, so the last readable one is kept.
    EXPECT_EQ(read_text(file), before);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
// Declared by hand from the sanitizer's runtime, which is linked in only when the address
// sanitizer is on, hence the condition around this part.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}

// The most heap bytes live at once, of every thread, while one is alive (the sanitizer's allocator tells what
// is live, its quarantine of freed blocks apart).
class HeapPeak {
public:
    HeapPeak() {
        // A local static is initialised once, so the hooks are installed a single time for the
        // process, however many objects are made. They stay in place afterwards and do nothing
        // while counting is off.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        start_ = __sanitizer_get_current_allocated_bytes();
        peak_ = start_;
        // Counting is switched on last, when the start and the peak are set, so an allocation on
        // another thread cannot be measured against old figures.
        counting_ = installed;
    }
    ~HeapPeak() { counting_ = false; }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;
    bool measured() const { return counting_; }
    // Cannot wrap below zero, since the peak begins at the starting value and is only ever raised
    // from there.
    std::size_t added() const { return peak_ - start_; }

private:
    static void on_malloc(const volatile void*, std::size_t) {
        if (!counting_) return;
        const std::size_t live = __sanitizer_get_current_allocated_bytes();
        // Raises a maximum shared by several threads. When another thread changes the peak first,
        // the exchange fails and loads the new value into seen, and the loop ends once that value
        // is at least as high as this one.
        for (std::size_t seen = peak_; live > seen && !peak_.compare_exchange_weak(seen, live);) {}
    }
    // The installation takes a pair of hooks, but freeing memory can never set a new peak.
    static void on_free(const volatile void*) {}
    // The hooks are plain functions without an object, called from any thread that allocates, so
    // what they touch is static and atomic. For the same reason only one object may measure at a
    // time.
    static inline std::atomic<bool> counting_ = false;
    static inline std::atomic<std::size_t> peak_ = 0;
    std::size_t start_ = 0;
};

// A backup over 256 MiB, written entry by entry on a tmpfs (never whole in memory), imports whole, the memory the
// import holds at once a small part of the file's size.
TEST(BackupImportLarge, AFileOfAnySizeIsReadWholeInBoundedMemory) {
    test::TempDir dir;
    // The disk holds the backup and also the library made from it, whose descriptions take about
    // as much space again.
    test::TmpfsMount disk(dir.path() / "disk", "size=800m");
    test::ScopedEnv home("XDG_DATA_HOME", (dir.path() / "disk").c_str());
    const fs::path file = dir.path() / "disk" / "backup.json";
    constexpr int games = 4096;
    const std::string description(68 * 1024, 'd');
    const std::string_view minimal = minimal_game;  // its fields after the path, without the closing brace
    // Cuts from the key console_id up to, but not including, the closing brace: 129 of the 159
    // characters, from position 29. The caller can then put its own name and path in front and
    // more fields behind.
    const auto other_fields =
        minimal.substr(minimal.find("\"console_id"), minimal.size() - 1 - minimal.find("\"console_id"));
    {
        // The inner block closes the stream, so the last buffer is on the disk before the size is
        // taken and the import begins.
        std::ofstream out(file, std::ios::binary);
        out << R"({"version":1,"exported_at":"x","games":[)";
        for (int i = 0; i < games; ++i) {
            out << (i ? "," : "") << "{" << fmt::format(R"("name":"Jeu {}","file_path":"/jeux/{}.sfc",)", i, i)
                << other_fields << R"(,"title":"T","description":")" << description << "\"}";
        }
        out << R"(],"collections":[{"name":"C","icon":"c","created_at":"t"}],"collection_games":[)"
            << R"({"collection_name":"C","game_file_path":"/jeux/7.sfc","added_at":"t"}]})";
    }
    // 4096 descriptions of 68 KiB make 272 MiB, which leaves a margin above 256 MiB before names
    // and keys are counted.
    ASSERT_GT(fs::file_size(file), 256u << 20);
    auto db = database_new();
    ASSERT_TRUE(db) << db.error();
    auto sink = std::make_shared<test::RecordingSink>();

    std::expected<ImportResult, std::string> imported;
    std::size_t held = 0;
    {
        HeapPeak peak;
        imported = import_library(shell::AppHandle(sink), **db, file.string());
        // Asked while the object is alive, because its destructor switches counting off. Without
        // the hooks the peak would stay at its start and the memory check would pass without
        // having measured anything.
        if (!peak.measured()) GTEST_SKIP() << "the allocator's hooks are not there";
        held = peak.added();
    }
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->imported, static_cast<std::uint32_t>(games));
    EXPECT_TRUE(imported->errors.empty());
    // The sum of the lengths shows that the descriptions arrived whole: 4096 times 69632 is
    // 285212672 characters.
    EXPECT_EQ(test::table_rows(**db,
                               "SELECT COUNT(*), SUM(length(m.description)) FROM games g JOIN metadata m ON "
                               "m.game_id = g.id"),
              Texts{fmt::format("{}|{}", games, games * description.size())});
    EXPECT_EQ(test::table_rows(**db, "SELECT COUNT(*) FROM collection_games"), Texts{"1"});
    // An eighth of the file is about 34 MiB, so holding the document in memory even once would
    // fail by a wide margin.
    EXPECT_LT(held, fs::file_size(file) / 8) << held << " bytes held at once";
}
#endif

// The export queries games with their metadata, then collections, then memberships. With both
// collection tables gone the error names collections, the one reached first, and in no case is an
// unfinished file left behind.
TEST(BackupExport, EachMissingTableNamesItsStep) {
    const std::pair<const char*, const char*> cases[] = {
        {"DROP TABLE metadata", "Erreur prepare export : no such table: metadata"},
        {"DROP TABLE collection_games; DROP TABLE collections",
         "Erreur prepare collections : no such table: collections"},
        {"DROP TABLE collection_games", "Erreur prepare coll_games : no such table: collection_games"},
    };
    for (const auto& [sql, error] : cases) {
        test::TestApp app;
        test::TempDir dir;
        app.exec(sql);
        EXPECT_EQ(app.call("export_library", path_payload(dir.path() / "b.json")).error(), error);
        EXPECT_FALSE(fs::exists(dir.path() / "b.json"));
    }
}

TEST_F(BackupCommands, EmptyLibraryExportsEmptyLists) {
    test::LogCapture logs;
    EXPECT_EQ(export_to(file).json, "0");
    const std::string text = read_text(file);
    // The line breaks belong to the searched text, so each list has to be closed on the line of
    // its key, and the last one has to be followed by the end of the document without a comma.
    for (const char* list : {"\n  \"games\": [],\n", "\n  \"collections\": [],\n", "\n  \"collection_games\": []\n}"}) {
        EXPECT_NE(text.find(list), std::string::npos) << list;
    }
    EXPECT_TRUE(logs.contains("Bibliothèque exportée : 0 jeux → "));
}

TEST_F(BackupCommands, ImportFailuresWriteNothing) {
    // E9 is é in Latin-1, but in UTF-8 it announces two more bytes. The quote that follows is not
    // one of them, so the file is refused as text before it is judged as JSON.
    write_text(dir.path() / "latin1.json", "{\"name\": \"caf\xE9\"}");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // The file has no bound, an entry has: here the date, begun after the 12 bytes of {"version":1.
    write_text(dir.path() / "long_entry.json",
               R"({"version":1,"exported_at":")" + std::string(backup_entry_max_bytes, 'x') + R"("})");
    // Removing the key and its list takes 17 bytes from a document of 81 + 159, so the missing
    // field is reported at the closing brace, column 223.
    write_text(dir.path() / "no_collections.json",
               replaced(document_with_games(minimal_game), R"("collections":[],)", ""));
    // The device /dev/zero never ends and a FIFO without a writer blocks, so both have to be
    // refused by their kind and not by trying to read them.
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir.path() / "absent.json", "Erreur lecture fichier : No such file or directory (os error 2)"},
        {dir.path(), "Erreur lecture fichier : le chemin ne désigne pas un fichier ordinaire"},
        {dir.path() / "fifo", "Erreur lecture fichier : le chemin ne désigne pas un fichier ordinaire"},
        {"/dev/zero", "Erreur lecture fichier : le chemin ne désigne pas un fichier ordinaire"},
        {dir.path() / "long_entry.json",
         fmt::format("Erreur parsing JSON : entry longer than {} bytes at line 1 column {}", backup_entry_max_bytes,
                     12 + backup_entry_max_bytes)},
        {dir.path() / "latin1.json", "Erreur lecture fichier : stream did not contain valid UTF-8"},
        {dir.path() / "no_collections.json", "Erreur parsing JSON : missing field `collections` at line 1 column 223"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_from(app, c.path).error(), c.error) << c.path;
    }
    // The file without collections does hold a valid game, yet no row was added: a document is
    // checked to its end before the first insert.
    EXPECT_TRUE(table_rows(app, "SELECT id FROM games").empty());
    write_text(file, document_with_games(minimal_game));
    // The import writes through the shared connection, so a poisoned one stops it, where the
    // export opens its own and goes on. The file is valid, which leaves the lock as the cause of
    // the error.
    app.db().conn().poison();
    EXPECT_EQ(import_from(app, file).error(), test::poisoned_lock_error(lock_db_prefix));
}

}  // namespace
}  // namespace korvane
