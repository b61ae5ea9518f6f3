#include <gtest/gtest.h>

#include <fmt/format.h>

#include "covers/cover_files.h"
#include "library/database.h"
#include "library/game_lists.h"
#include "library/games.h"
#include "testkit/files.h"
#include "testkit/game_rows.h"
#include "support/json.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

using nlohmann::ordered_json;
using test::TestApp;

// Hand-made rows in SQL, which alone can store a blob title or text in an integer column: odd values in the
// lenient metadata columns, favourites stored as 2, byte-order names.
constexpr const char* odd_library = R"sql(
INSERT INTO games (id, name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time,
                   last_played_at, added_at, screenscraper_id) VALUES
  (1, 'Zelda', '/roms/zelda.sfc', 'abc', 'snes', 2, 3, 100, '2026-01-02T10:00:00+00:00', '2026-01-01T00:00:00+00:00', '42'),
  (2, 'aladdin', '/roms/aladdin.md', NULL, 'md', 0, 0, 0, NULL, '2026-01-01T00:00:00+00:00', NULL),
  (3, 'Metroid', '/roms/metroid.gba', NULL, 'gba', 1, 9, 500, '2026-03-01T08:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL),
  (4, 'Éclair', '/roms/eclair.gb', NULL, 'gb', 0, 1, 30, '2026-02-01T00:00:00.500+00:00', '2026-01-01T00:00:00+00:00', NULL);
INSERT INTO metadata (id, game_id, title, description, year, genre, publisher, region, rating, artwork_path,
                      has_multiplayer, max_players) VALUES
  (10, 1, 'The Legend', 'Desc', 1991, 'Action', 'Nintendo', 'eu', 4, '/c/1.webp', 1, 2),
  (11, 3, X'00FF', NULL, 'not a year', NULL, NULL, NULL, 1e999, NULL, 'yes', 'many'),
  (12, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 1);
)sql";

ordered_json games_named(const ordered_json& list, const std::string& name) {
    for (const auto& game : list) {
        if (game["name"] == name) return game;
    }
    return nullptr;
}

TEST(GameLists, EmptyLibraryAnswersEmptyArrays) {
    TestApp app;
    EXPECT_EQ(app.call("get_all_games").json, "[]");
    EXPECT_EQ(app.call("get_recent_games", R"({"limit": 10})").json, "[]");
    EXPECT_EQ(app.call("get_top_played_games", R"({"limit": -1})").json, "[]");
}

TEST(GameLists, RowsBecomeRecordsWithStrictGameAndLenientMetadataColumns) {
    TestApp app;
    app.exec(odd_library);
    auto answer = app.call("get_all_games");
    ASSERT_TRUE(answer.ok) << answer.json;
    auto list = answer.value();

    std::vector<std::string> names;
    for (const auto& game : list) names.push_back(game["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Metroid", "Zelda", "aladdin", "Éclair"}));  // byte order

    struct Case {
        const char* game;
        const char* pointer;
        ordered_json expected;
    } cases[] = {
        {"Zelda", "/is_favorite", true},  // stored 2
        {"Metroid", "/is_favorite", true},
        {"aladdin", "/is_favorite", false},
        {"aladdin", "/metadata", nullptr},  // no metadata row
        {"aladdin", "/file_hash", nullptr},
        {"Zelda", "/metadata/rating", 4.0},        // INTEGER taken as real
        {"Metroid", "/metadata/rating", nullptr},  // infinite
        {"Metroid", "/metadata/year", nullptr},    // text in an integer column
        {"Metroid", "/metadata/has_multiplayer", false},
        {"Metroid", "/metadata/max_players", 1},
        {"Metroid", "/metadata/title", nullptr},  // a blob
        {"Metroid", "/metadata/id", 11},
        {"Éclair", "/metadata/title", nullptr},  // a row whose optionals are all null is still an object
        {"Éclair", "/metadata/game_id", 4},
    };
    for (const auto& c : cases) {
        auto game = games_named(list, c.game);
        ASSERT_FALSE(game.is_null()) << c.game;
        EXPECT_EQ(game.at(ordered_json::json_pointer(c.pointer)), c.expected) << c.game << c.pointer;
    }
}

TEST(GameLists, GoldenJsonKeepsKeyOrderAndWritesNulls) {
    TestApp app;
    app.exec(odd_library);
    auto list = app.call("get_all_games").value();
    EXPECT_EQ(games_named(list, "Zelda").dump(),
              R"({"id":1,"name":"Zelda","file_path":"/roms/zelda.sfc","file_hash":"abc","console_id":"snes",)"
              R"("is_favorite":true,"play_count":3,"total_play_time":100,"last_played_at":"2026-01-02T10:00:00+00:00",)"
              R"("added_at":"2026-01-01T00:00:00+00:00","screenscraper_id":"42","metadata":{"id":10,"game_id":1,)"
              R"("title":"The Legend","description":"Desc","year":1991,"genre":"Action","publisher":"Nintendo",)"
              R"("region":"eu","rating":4.0,"artwork_path":"/c/1.webp","has_multiplayer":true,"max_players":2}})");
    EXPECT_EQ(games_named(list, "aladdin").dump(),
              R"({"id":2,"name":"aladdin","file_path":"/roms/aladdin.md","file_hash":null,"console_id":"md",)"
              R"("is_favorite":false,"play_count":0,"total_play_time":0,"last_played_at":null,)"
              R"("added_at":"2026-01-01T00:00:00+00:00","screenscraper_id":null,"metadata":null})");
}

// The lists are written by their own fast writer: it must give exactly the records' JSON.
TEST(GameLists, ListTextMatchesTheRecordSerialiser) {
    TestApp app;
    app.exec(odd_library);
    test::add_game(app, {.id = 5,
                         .name = "Quote \" back \\ tab\tnl\nctl\x01\x1f é 🎮 /",
                         .file_path = "/5",
                         .console_id = "nes",
                         .added_at = "t"});
    for (int id = 6; id <= 9; ++id) {
        test::add_game(app, {.id = id,
                             .name = "r" + std::to_string(id),
                             .file_path = "/" + std::to_string(id),
                             .console_id = "nes",
                             .added_at = "t"});
    }
    app.exec(R"sql(
INSERT INTO metadata (game_id, rating, description) VALUES
  (5, 0.1, char(8) || char(12) || char(13)), (6, 1e20, ''), (7, -0.0, NULL), (8, 1e-7, NULL), (9, 123456.789, NULL);
)sql");
    auto answer = app.call("get_all_games");
    ASSERT_TRUE(answer.ok) << answer.json;
    auto records = query_all_games(app.db());
    ASSERT_TRUE(records);
    EXPECT_EQ(answer.json, json::dump(nlohmann::ordered_json(*records)));
    EXPECT_EQ(answer.value().size(), 9u);
    EXPECT_TRUE(answer.json.contains(R"(ctl\u0001\u001f é)")) << answer.json;
}

TEST(GameLists, RecentAndTopPlayedFilterOrderAndLimit) {
    TestApp app;
    app.exec(odd_library);
    struct Case {
        const char* command;
        const char* payload;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"get_recent_games", R"({"limit": 10})", {3, 4, 1}},  // newest first, never-played left out
        {"get_recent_games", R"({"limit": 1})", {3}},
        {"get_recent_games", R"({"limit": 0})", {}},
        {"get_recent_games", R"({"limit": -1})", {3, 4, 1}},      // no bound
        {"get_top_played_games", R"({"limit": 10})", {3, 1, 4}},  // largest first, zero time left out
        {"get_top_played_games", R"({"limit": 2})", {3, 1}},
        {"get_top_played_games", R"({"limit": 0})", {}},
        {"get_top_played_games", R"({"limit": -5})", {3, 1, 4}},
    };
    for (const auto& c : cases) {
        auto answer = app.call(c.command, c.payload);
        ASSERT_TRUE(answer.ok) << answer.json;
        std::vector<std::int64_t> ids;
        for (const auto& game : answer.value()) ids.push_back(game["id"]);
        EXPECT_EQ(ids, c.ids) << c.command << " " << c.payload;
    }
    EXPECT_EQ(app.call("get_recent_games", R"({"limit": "5"})").error(),
              "invalid args `limit` for command `get_recent_games`: invalid type: string \"5\", expected i64");
}

TEST(GameLists, UnreadableGameColumnFailsTheWholeList) {
    TestApp app;
    app.exec(odd_library);
    app.exec("UPDATE games SET play_count = 'lots' WHERE id = 1");
    struct Case {
        const char* command;
        const char* payload;
        const char* prefix;
    } cases[] = {
        {"get_all_games", "{}", "Erreur collect games : "},
        {"get_recent_games", R"({"limit": 10})", "Erreur collect recent games : "},
        {"get_top_played_games", R"({"limit": 10})", "Erreur collect top played : "},
    };
    for (const auto& c : cases) {
        auto answer = app.call(c.command, c.payload);
        ASSERT_FALSE(answer.ok) << c.command;
        EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
    }
}

// The light list carries, in the whole list's order, what the page orders, counts, filters and searches by, as
// the whole list's records hold it: the title they show (a title that is no text, or a metadata row without one,
// shows the name), favourite and multiplayer flags, genre and publisher (by their place among the texts, each
// written once), and the name where it is not that title.
TEST(GameIndex, ListsWhatThePageFiltersByInTheWholeListsOrder) {
    TestApp app;
    app.exec(odd_library);
    test::add_game(app, {.id = 5, .name = "Blank", .file_path = "/5", .console_id = "nes", .added_at = "t"});
    app.exec("INSERT INTO metadata (game_id, title, genre, publisher) VALUES (5, '', 'Action', 'Capcom')");
    auto answer = app.call("get_game_index");
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto index = answer.value();
    const ordered_json expected = ordered_json::parse(R"({
        "ids": [5, 3, 1, 2, 4],
        "consoles": [0, 3, 4, 6, 7],
        "titles": ["", "Metroid", "The Legend", "aladdin", "Éclair"],
        "flags": [0, 1, 3, 0, 0],
        "genres": [1, null, 1, null, null],
        "publishers": [2, null, 5, null, null],
        "names": ["Blank", null, "Zelda", null, null],
        "texts": ["nes", "Action", "Capcom", "gba", "snes", "Nintendo", "md", "gb"]})");
    for (const auto& [key, column] : expected.items()) EXPECT_EQ(index[key], column) << key;
    const auto text = [&](const ordered_json& place) {
        return place.is_null() ? place : index["texts"][place.get<int>()];
    };
    const auto whole = app.call("get_all_games").value();
    ASSERT_EQ(whole.size(), index["ids"].size());
    for (std::size_t at = 0; at < whole.size(); ++at) {
        const auto& game = whole[at];
        const auto& metadata = game["metadata"];
        EXPECT_EQ(index["ids"][at], game["id"]);
        EXPECT_EQ(text(index["consoles"][at]), game["console_id"]);
        EXPECT_EQ(index["flags"][at], (game["is_favorite"] == true ? 1 : 0) |
                                          (metadata.is_object() && metadata["has_multiplayer"] == true ? 2 : 0));
        EXPECT_EQ(text(index["genres"][at]), metadata.is_object() ? metadata["genre"] : nullptr);
        EXPECT_EQ(text(index["publishers"][at]), metadata.is_object() ? metadata["publisher"] : nullptr);
        const auto& name = index["names"][at];
        EXPECT_EQ(name.is_null() ? index["titles"][at] : name, game["name"]);
    }
    EXPECT_EQ(index["revision"], app.call("get_library_revision").value());
    EXPECT_EQ(TestApp().call("get_game_index").value()["ids"].dump(), "[]");
}

TEST(GamesByIds, AnswersWholeListRecordsInTheOrderAsked) {
    TestApp app;
    app.exec(odd_library);
    const auto whole = app.call("get_all_games").value();
    auto record = [&](std::int64_t id) {
        for (const auto& game : whole) {
            if (game["id"] == id) return game;
        }
        return ordered_json();
    };
    struct Case {
        const char* payload;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {R"({"gameIds": [4, 1, 3]})", {4, 1, 3}},
        {R"({"gameIds": [99, 2, -1]})", {2}},  // ids of no game give nothing
        {R"({"gameIds": [1, 1]})", {1, 1}},
        {R"({"gameIds": []})", {}},
    };
    for (const auto& c : cases) {
        auto answer = app.call("get_games_by_ids", c.payload);
        ASSERT_TRUE(answer.ok) << answer.json;
        ordered_json expected = ordered_json::array();
        for (auto id : c.ids) expected.push_back(record(id));
        EXPECT_EQ(answer.json, expected.dump()) << c.payload;
    }
    // One call asks for a screenful: up to the limit, never the whole library.
    const std::vector<std::int64_t> at_limit(games_by_ids_limit, 3);
    const auto full = app.call("get_games_by_ids", ordered_json{{"gameIds", at_limit}}.dump());
    ASSERT_TRUE(full.ok) << full.json;
    EXPECT_EQ(full.value().size(), games_by_ids_limit);
    const std::vector<std::int64_t> over_limit(games_by_ids_limit + 1, 3);
    EXPECT_EQ(app.call("get_games_by_ids", ordered_json{{"gameIds", over_limit}}.dump()).error(),
              fmt::format("Trop de jeux demandés : {} (au plus {})", games_by_ids_limit + 1, games_by_ids_limit));
    EXPECT_EQ(app.call("get_games_by_ids", R"({"gameIds": [1, "2"]})").error(),
              "invalid args `gameIds` for command `get_games_by_ids`: invalid type: string \"2\", expected i64");
    EXPECT_EQ(app.call("get_games_by_ids", R"({"gameIds": 1})").error(),
              "invalid args `gameIds` for command `get_games_by_ids`: invalid type: integer `1`, expected a sequence");
}

// The page keeps the list it holds while the revision stays; every change made through the shared connection
// or committed by another connection gives a new one, reading gives none.
TEST(LibraryRevision, ChangesWithEveryWriteFromAnyConnectionAndOnlyThen) {
    TestApp app;
    app.exec(odd_library);
    auto revision = [&] { return app.call("get_library_revision").value().get<std::string>(); };
    const auto first = revision();
    (void)app.call("get_all_games");
    (void)app.call("get_game_index");
    EXPECT_EQ(revision(), first);

    ASSERT_TRUE(app.call("toggle_favorite", R"({"gameId": 2})").ok);
    const auto after_toggle = revision();
    EXPECT_NE(after_toggle, first);

    auto other = sqlite::Connection::open((app.home().data_dir() / "db" / "library.sqlite").string(),
                                          SQLITE_OPEN_READWRITE, 5000);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE games SET name = 'Zelda II' WHERE id = 1"));
    EXPECT_NE(revision(), after_toggle);
}

// The light list is kept with its revision: asked again unchanged it answers the same, and a change through the
// shared connection or committed by another one is in the next answer.
TEST(GameIndex, AnswersAgainUntilAnyConnectionChangesTheLibrary) {
    TestApp app;
    app.exec(odd_library);
    auto entry_of = [&](std::int64_t id) {
        const auto index = app.call("get_game_index").value();
        for (std::size_t at = 0; at < index["ids"].size(); ++at) {
            if (index["ids"][at] == id)
                return ordered_json{{"flags", index["flags"][at]}, {"title", index["titles"][at]}};
        }
        return ordered_json();
    };
    const auto first = app.call("get_game_index");
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_EQ(app.call("get_game_index").json, first.json);

    ASSERT_TRUE(app.call("toggle_favorite", R"({"gameId": 2})").ok);
    EXPECT_EQ(entry_of(2)["flags"], 1);

    auto other = sqlite::Connection::open((app.home().data_dir() / "db" / "library.sqlite").string(),
                                          SQLITE_OPEN_READWRITE, 5000);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE games SET name = 'aladdin II' WHERE id = 2"));
    EXPECT_EQ(entry_of(2)["title"], "aladdin II");
    ASSERT_TRUE(other->exec("DELETE FROM games WHERE id = 2"));
    EXPECT_TRUE(entry_of(2).is_null());
}

TEST(GameIndex, UnreadableRowsAndAPoisonedLockFailTheLightCommands) {
    TestApp app;
    app.exec(odd_library);
    app.exec("UPDATE games SET console_id = X'FF' WHERE id = 1");
    auto index = app.call("get_game_index");
    ASSERT_FALSE(index.ok);
    EXPECT_TRUE(index.error().starts_with("Erreur collect game index : ")) << index.error();
    auto by_ids = app.call("get_games_by_ids", R"({"gameIds": [1]})");
    ASSERT_FALSE(by_ids.ok);
    EXPECT_TRUE(by_ids.error().starts_with("Erreur collect games by ids : ")) << by_ids.error();

    app.db().conn().poison();
    for (const auto* command : {"get_game_index", "get_library_revision"})
        EXPECT_EQ(app.call(command).error(), test::poisoned_lock_error("Erreur lock DB : ")) << command;
    EXPECT_EQ(app.call("get_games_by_ids", R"({"gameIds": [1]})").error(),
              test::poisoned_lock_error("Erreur lock DB : "));
}

TEST(GameInsert, RecordsTheFileOnceAndADuplicatePathFailsWithTheUniqueCode) {
    TestApp app;
    auto conn = app.db().lock();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(insert_game(**conn, {"Zelda", "/roms/zelda.sfc", "abc", "snes"}));
    auto again = insert_game(**conn, {"Zelda bis", "/roms/zelda.sfc", "def", "snes"});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), SQLITE_CONSTRAINT_UNIQUE);
    auto row = sqlite::query_row<std::string>(
        **conn,
        "SELECT name || '|' || file_hash || '|' || console_id || '|' || (added_at LIKE '____-__-__T%') FROM games",
        [](const sqlite::Statement& read) { return read.text(0); });
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(*row, "Zelda|abc|snes|1");
}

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

TEST(GameLists, PoisonedDatabaseLock) {
    TestApp app;
    app.db().conn().poison();
    EXPECT_EQ(app.call("get_all_games").error(), test::poisoned_lock_error("Erreur lock DB : "));
}

}  // namespace
}  // namespace korvane
