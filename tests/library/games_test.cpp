// Game records, and the game lists written from them.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

// Scans in order and hands back a copy of the first game with that name. When none matches,
// nullptr turns into a JSON null, so a caller that goes on to index the result has to rule out
// null first.
ordered_json games_named(const ordered_json& list, const std::string& name) {
    for (const auto& game : list) {
        if (game["name"] == name) return game;
    }
    return nullptr;
}

// An empty library is a success with an empty array, not a null and not an error. The texts are
// compared whole, and a negative limit gives the same answer as a positive one.
TEST(GameLists, EmptyLibraryAnswersEmptyArrays) {
    TestApp app;
    EXPECT_EQ(app.call("get_all_games").json, "[]");
    EXPECT_EQ(app.call("get_recent_games", R"({"limit": 10})").json, "[]");
    EXPECT_EQ(app.call("get_top_played_games", R"({"limit": -1})").json, "[]");
}

// Two kinds of column are read side by side here. Odd values in the metadata columns fall back to
// null, false or 1 and the row still becomes a record, while the game columns of these rows hold
// types that can be read as they are.
TEST(GameLists, RowsBecomeRecordsWithStrictGameAndLenientMetadataColumns) {
    TestApp app;
    app.exec(odd_library);
    auto answer = app.call("get_all_games");
    ASSERT_TRUE(answer.ok) << answer.json;
    auto list = answer.value();

    std::vector<std::string> names;
    for (const auto& game : list) names.push_back(game["name"]);
    // Names sort by their UTF-8 bytes, without folding case: M is 0x4D, Z is 0x5A, a is 0x61 and É
    // begins with 0xC3, so lower-case aladdin comes after Zelda and the accented name comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"Metroid", "Zelda", "aladdin", "Éclair"}));  // byte order

    // Each case names a game, a JSON pointer into its record and the value expected there.
    // Metroid's metadata row carries the unreadable values: its rating 1e999 overflows to
    // infinity, which JSON has no number for, and 'many' players falls back to 1.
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
        // Stops the test before at() is reached, because following a pointer into a null value
        // throws instead of reporting which game was missing.
        ASSERT_FALSE(game.is_null()) << c.game;
        // nlohmann compares numbers by value, so an integer 4 would pass for 4.0 here. The exact
        // text of the rating is checked by the golden JSON test.
        EXPECT_EQ(game.at(ordered_json::json_pointer(c.pointer)), c.expected) << c.game << c.pointer;
    }
}

// Compares serialised text, so the order of keys, the nulls written out and the form of numbers
// all count. ordered_json keeps keys in the order they were parsed, which lets dump() show the
// order the command wrote. Zelda covers a filled metadata object and aladdin a null one.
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
    // Games 6 to 9 exist to carry one rating each, since a metadata row belongs to a game by its
    // game_id.
    for (int id = 6; id <= 9; ++id) {
        test::add_game(app, {.id = id,
                             .name = "r" + std::to_string(id),
                             .file_path = "/" + std::to_string(id),
                             .console_id = "nes",
                             .added_at = "t"});
    }
    // The ratings exercise number formatting: a fraction with no exact binary form, large and
    // small magnitudes, a zero written with a minus sign and a plain decimal. Game 5's description
    // adds backspace, form feed and carriage return, built with char() because SQL text has no
    // backslash escapes.
    app.exec(R"sql(
INSERT INTO metadata (game_id, rating, description) VALUES
  (5, 0.1, char(8) || char(12) || char(13)), (6, 1e20, ''), (7, -0.0, NULL), (8, 1e-7, NULL), (9, 123456.789, NULL);
)sql");
    auto answer = app.call("get_all_games");
    ASSERT_TRUE(answer.ok) << answer.json;
    // The same rows are read again as records and serialised through their JSON conversion.
    // Comparing the two texts whole means a change to a record's fields has to be made in the list
    // writer too, or this fails.
    auto records = query_all_games(app.db());
    ASSERT_TRUE(records);
    EXPECT_EQ(answer.json, json::dump(nlohmann::ordered_json(*records)));
    // Four games from odd_library, game 5 and games 6 to 9 make nine. The count shows that the two
    // texts did not agree merely by both leaving rows out.
    EXPECT_EQ(answer.value().size(), 9u);
    EXPECT_TRUE(answer.json.contains(R"(ctl\u0001\u001f é)")) << answer.json;
}

TEST(GameLists, RecentAndTopPlayedFilterOrderAndLimit) {
    TestApp app;
    app.exec(odd_library);
    // Expected ids follow from odd_library. By last play, game 3 is from March, game 4 from
    // February and game 1 from January, while game 2 has no date. By play time they hold 500, 100
    // and 30 for games 3, 1 and 4, and game 2 has 0. A limit of 0 gives nothing, and a negative
    // one lifts the bound, as a negative LIMIT does in SQLite.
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
        // The ids are collected in answer order and compared as a vector, so one comparison covers
        // filtering, ordering and the limit.
        std::vector<std::int64_t> ids;
        for (const auto& game : answer.value()) ids.push_back(game["id"]);
        EXPECT_EQ(ids, c.ids) << c.command << " " << c.payload;
    }
    // A number sent as a string is refused, not converted, and the message names the argument, the
    // command and the type received.
    EXPECT_EQ(app.call("get_recent_games", R"({"limit": "5"})").error(),
              "invalid args `limit` for command `get_recent_games`: invalid type: string \"5\", expected i64");
}

TEST(GameLists, UnreadableGameColumnFailsTheWholeList) {
    TestApp app;
    app.exec(odd_library);
    // SQLite keeps text that does not look like a number as text, even in an integer column.
    // Unlike the metadata columns, play_count has no fallback, so this one row makes the whole
    // answer an error instead of a list with a game silently missing.
    app.exec("UPDATE games SET play_count = 'lots' WHERE id = 1");
    // Game 1 has a last played date and 100 of play time, and a limit of 10 takes in the whole
    // library, so the unreadable row is reached by all three lists. Only the start of each message
    // is compared.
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
    // An empty title is still text, so unlike a null or blob title it is shown as it is. Game 5
    // therefore has "" in titles and its name in names.
    test::add_game(app, {.id = 5, .name = "Blank", .file_path = "/5", .console_id = "nes", .added_at = "t"});
    app.exec("INSERT INTO metadata (game_id, title, genre, publisher) VALUES (5, '', 'Action', 'Capcom')");
    auto answer = app.call("get_game_index");
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto index = answer.value();
    // The columns are parallel: position n in each describes the game at ids[n]. Texts are
    // numbered at first use, console then genre then publisher, game by game: Blank gives nes 0,
    // Action 1 and Capcom 2, Metroid gives gba 3, then Zelda gives snes 4, reuses Action 1 and
    // adds Nintendo 5. Flags add 1 for a favourite and 2 for multiplayer, so Zelda has 3, while
    // Metroid's 'yes' reads as false and leaves 1.
    const ordered_json expected = ordered_json::parse(R"({
        "ids": [5, 3, 1, 2, 4],
        "consoles": [0, 3, 4, 6, 7],
        "titles": ["", "Metroid", "The Legend", "aladdin", "Éclair"],
        "flags": [0, 1, 3, 0, 0],
        "genres": [1, null, 1, null, null],
        "publishers": [2, null, 5, null, null],
        "names": ["Blank", null, "Zelda", null, null],
        "texts": ["nes", "Action", "Capcom", "gba", "snes", "Nintendo", "md", "gb"]})");
    // Goes through the expected keys, so the revision, which has no fixed value, is left to its
    // own check further down.
    for (const auto& [key, column] : expected.items()) EXPECT_EQ(index[key], column) << key;
    // Turns a place back into its text and lets null through, so that a game without a genre or
    // publisher compares equal to the null in its record.
    const auto text = [&](const ordered_json& place) {
        return place.is_null() ? place : index["texts"][place.get<int>()];
    };
    const auto whole = app.call("get_all_games").value();
    ASSERT_EQ(whole.size(), index["ids"].size());
    // Rebuilds what the index should say from the full records, position by position. The sizes
    // were asserted equal beforehand, so neither list is read past its end.
    for (std::size_t at = 0; at < whole.size(); ++at) {
        const auto& game = whole[at];
        const auto& metadata = game["metadata"];
        EXPECT_EQ(index["ids"][at], game["id"]);
        EXPECT_EQ(text(index["consoles"][at]), game["console_id"]);
        EXPECT_EQ(index["flags"][at], (game["is_favorite"] == true ? 1 : 0) |
                                          (metadata.is_object() && metadata["has_multiplayer"] == true ? 2 : 0));
        EXPECT_EQ(text(index["genres"][at]), metadata.is_object() ? metadata["genre"] : nullptr);
        EXPECT_EQ(text(index["publishers"][at]), metadata.is_object() ? metadata["publisher"] : nullptr);
        // A null name means the title shown is the name itself. Falling back to the title must
        // therefore give back the stored name for each game.
        const auto& name = index["names"][at];
        EXPECT_EQ(name.is_null() ? index["titles"][at] : name, game["name"]);
    }
    // The index carries the revision it was made at. Nothing has written since, so asking for the
    // revision separately must give the same value.
    EXPECT_EQ(index["revision"], app.call("get_library_revision").value());
    EXPECT_EQ(TestApp().call("get_game_index").value()["ids"].dump(), "[]");
}

TEST(GamesByIds, AnswersWholeListRecordsInTheOrderAsked) {
    TestApp app;
    app.exec(odd_library);
    const auto whole = app.call("get_all_games").value();
    // Looks up the expected record in the whole list, giving null for an unknown id. Because the
    // expectation is built from these, a record fetched by id has to match the list's record to
    // the last key.
    auto record = [&](std::int64_t id) {
        for (const auto& game : whole) {
            if (game["id"] == id) return game;
        }
        return ordered_json();
    };
    // Order and repeats come from the request, not the library: [4, 1, 3] stays in that order and
    // [1, 1] gives the record twice. Ids 99 and -1 match no game and are skipped without an error,
    // leaving game 2 alone.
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
    // One id more and the call is refused outright, not cut short. The limit counts the ids asked
    // for, since this list still names a single game.
    const std::vector<std::int64_t> over_limit(games_by_ids_limit + 1, 3);
    EXPECT_EQ(app.call("get_games_by_ids", ordered_json{{"gameIds", over_limit}}.dump()).error(),
              fmt::format("Trop de jeux demandés : {} (au plus {})", games_by_ids_limit + 1, games_by_ids_limit));
    // One element of the wrong type refuses the whole request, although the 1 before it is valid.
    // The message names the argument, not the position in the array.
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

    // A second connection on the same file stands for another writer. Without SQLITE_OPEN_CREATE
    // the open fails if the path is wrong, instead of making an empty database that would leave
    // the revision unchanged.
    auto other = sqlite::Connection::open((app.home().data_dir() / "db" / "library.sqlite").string(),
                                          SQLITE_OPEN_READWRITE, 5000);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE games SET name = 'Zelda II' WHERE id = 1"));
    // Compared with the value taken after the toggle, not the first one, so the other connection's
    // commit has to bring a change of its own.
    EXPECT_NE(revision(), after_toggle);
}

// The light list is kept with its revision: asked again unchanged it answers the same, and a change through the
// shared connection or committed by another one is in the next answer.
TEST(GameIndex, AnswersAgainUntilAnyConnectionChangesTheLibrary) {
    TestApp app;
    app.exec(odd_library);
    // Asks for the index afresh on each call, so the result reflects the library at that moment.
    // Null means the id is no longer listed.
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
    // Texts are compared whole, revision included, so a repeated request with no write between
    // gives identical bytes.
    EXPECT_EQ(app.call("get_game_index").json, first.json);

    ASSERT_TRUE(app.call("toggle_favorite", R"({"gameId": 2})").ok);
    // Game 2 starts with flags 0 and has no metadata row, so switching the favourite on leaves
    // exactly 1.
    EXPECT_EQ(entry_of(2)["flags"], 1);

    auto other = sqlite::Connection::open((app.home().data_dir() / "db" / "library.sqlite").string(),
                                          SQLITE_OPEN_READWRITE, 5000);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE games SET name = 'aladdin II' WHERE id = 2"));
    // Game 2 has no metadata title and shows its name, so a rename by the other connection has to
    // appear as the title.
    EXPECT_EQ(entry_of(2)["title"], "aladdin II");
    ASSERT_TRUE(other->exec("DELETE FROM games WHERE id = 2"));
    EXPECT_TRUE(entry_of(2).is_null());
}

TEST(GameIndex, UnreadableRowsAndAPoisonedLockFailTheLightCommands) {
    TestApp app;
    app.exec(odd_library);
    // A blob in console_id cannot be read as text. Both the index and the fetch by id touch game
    // 1, and each fails under its own message prefix.
    app.exec("UPDATE games SET console_id = X'FF' WHERE id = 1");
    auto index = app.call("get_game_index");
    ASSERT_FALSE(index.ok);
    EXPECT_TRUE(index.error().starts_with("Erreur collect game index : ")) << index.error();
    auto by_ids = app.call("get_games_by_ids", R"({"gameIds": [1]})");
    ASSERT_FALSE(by_ids.ok);
    EXPECT_TRUE(by_ids.error().starts_with("Erreur collect games by ids : ")) << by_ids.error();

    // Poisoning comes after the row checks because these commands then stop at the lock, before
    // reading a row, and would no longer report the column error.
    app.db().conn().poison();
    for (const auto* command : {"get_game_index", "get_library_revision"})
        EXPECT_EQ(app.call(command).error(), test::poisoned_lock_error("Erreur lock DB : ")) << command;
    EXPECT_EQ(app.call("get_games_by_ids", R"({"gameIds": [1]})").error(),
              test::poisoned_lock_error("Erreur lock DB : "));
}

TEST(GameInsert, RecordsTheFileOnceAndADuplicatePathFailsWithTheUniqueCode) {
    TestApp app;
    // The lock is held to the end of the test, so the inserts and the query below go straight to
    // this connection instead of through commands that would ask for the lock themselves.
    auto conn = app.db().lock();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(insert_game(**conn, {"Zelda", "/roms/zelda.sfc", "abc", "snes"}));
    // Name and hash differ from the first insert, which leaves the path as the clash. The extended
    // result code is checked, as it tells a unique violation from other constraint failures.
    auto again = insert_game(**conn, {"Zelda bis", "/roms/zelda.sfc", "def", "snes"});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), SQLITE_CONSTRAINT_UNIQUE);
    // Joins the columns into one string to compare at once; in SQL a NULL among them would make
    // the whole result NULL. The LIKE gives 1 when added_at starts like an ISO date followed by T.
    // Finding the first insert's values shows that the refused one did not overwrite them.
    auto row = sqlite::query_row<std::string>(
        **conn,
        "SELECT name || '|' || file_hash || '|' || console_id || '|' || (added_at LIKE '____-__-__T%') FROM games",
        [](const sqlite::Statement& read) { return read.text(0); });
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(*row, "Zelda|abc|snes|1");
}

TEST(GameLists, PoisonedDatabaseLock) {
    TestApp app;
    app.db().conn().poison();
    EXPECT_EQ(app.call("get_all_games").error(), test::poisoned_lock_error("Erreur lock DB : "));
}

}  // namespace
}  // namespace korvane
