/*
 * Drives the collection commands by name with JSON arguments and compares the JSON or error text
 * that comes back. Each test builds its own TestApp, so no rows carry over from one test to the
 * next. Games are seeded directly with ids the test picks, while collections and memberships go
 * through the commands, and collection ids are read from the create answer. Writes are then
 * checked by reading back through the listing commands.
 */
#include <gtest/gtest.h>

#include <regex>

#include "testkit/game_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

void add_two_games(TestApp& app) {
    test::add_game(app, {.id = 1, .name = "A", .file_path = "/a"});
    test::add_game(app, {.id = 2, .name = "B", .file_path = "/b"});
}

// The name goes through the JSON library's dump, which adds the quotes and escapes, so names such
// as "Éte" or the empty string still form valid arguments.
std::int64_t create(TestApp& app, const std::string& name) {
    auto made = app.call("create_collection", R"({"name": )" + nlohmann::json(name).dump() + R"(, "icon": "🎮"})");
    EXPECT_TRUE(made.ok) << made.json;
    return made.value()["id"];
}

// Returns the raw answer instead of checking it, so the same helper serves successes ("null") and
// the foreign key failures. The doubled braces are fmt's escape for literal ones: collection 1 and
// game 2 give {"collectionId": 1, "gameId": 2}.
std::string add(TestApp& app, std::int64_t collection, std::int64_t game) {
    return app.call("add_game_to_collection", fmt::format(R"({{"collectionId": {}, "gameId": {}}})", collection, game))
        .json;
}

TEST(Collections, CreateAnswersTheRecordAndListSortsByBytes) {
    TestApp app;
    EXPECT_EQ(app.call("list_collections").json, "[]");
    auto made = app.call("create_collection", R"({"name": "zelda", "icon": "🗡"})").value();
    EXPECT_TRUE(made.dump().starts_with(R"({"id":1,"name":"zelda","icon":"🗡","created_at":")")) << made.dump();
    // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be spelled +00:00,
    // not Z.
    EXPECT_TRUE(std::regex_match(made["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << made["created_at"];
    EXPECT_EQ(made["game_count"], 0);
    // A repeated name and an empty one are both accepted: names are neither unique nor required to
    // have text.
    for (const char* name : {"Zoo", "Éte", "Zoo", ""}) create(app, name);

    auto listed = app.call("list_collections").value();
    std::vector<std::string> names;
    for (const auto& c : listed) names.push_back(c["name"]);
    // Byte order puts 'Z' (0x5A) before 'z' (0x7A), and "É" after both because its UTF-8 form
    // starts with 0xC3. A case-insensitive or locale-aware sort would give another list.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Zoo", "Zoo", "zelda", "Éte"}));
    EXPECT_NE(listed[1]["id"], listed[2]["id"]);
    EXPECT_EQ(listed[3], made);
}

TEST(Collections, MembershipBothWaysAndCounts) {
    TestApp app;
    add_two_games(app);
    auto first = create(app, "first");
    auto second = create(app, "second");
    EXPECT_EQ(add(app, first, 1), "null");
    EXPECT_EQ(add(app, first, 1), "null");  // already there: kept as it was
    EXPECT_EQ(add(app, first, 2), "null");
    EXPECT_EQ(add(app, second, 1), "null");

    auto ids = app.call("get_collection_game_ids", fmt::format(R"({{"collectionId": {}}})", first)).value();
    // Sorted here because this test is about membership only; the order of the answer has its own
    // test below.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.dump(), "[1,2]");
    auto of_game = app.call("get_game_collections", R"({"gameId": 1})").value();
    std::sort(of_game.begin(), of_game.end());
    EXPECT_EQ(of_game, (nlohmann::ordered_json{first, second}));
    // Index 0 is "first", which sorts before "second". Three adds were made to it, but the
    // repeated one must not count twice.
    EXPECT_EQ(app.call("list_collections").value()[0]["game_count"], 2);

    const auto remove = fmt::format(R"({{"collectionId": {}, "gameId": 2}})", second);
    EXPECT_EQ(app.call("remove_game_from_collection", remove).json, "null");  // not a member: no error
    EXPECT_EQ(app.call("get_collection_game_ids", R"({"collectionId": 777})").json, "[]");
    EXPECT_EQ(app.call("get_game_collections", R"({"gameId": 777})").json, "[]");
}

TEST(Collections, GameIdsComeInTheWholeListsOrder) {
    TestApp app;
    // Names out of id order, two alike, and one added to the collection before the others.
    for (auto [id, name] : {std::pair{1, "Zelda"}, {2, "Mario"}, {3, "Kirby"}, {4, "Mario"}, {5, "Metroid"}}) {
        test::add_game(app, {.id = id, .name = name, .file_path = fmt::format("/{}", id)});
    }
    const auto collection = create(app, "mine");
    for (int game : {4, 1, 5, 2}) add(app, collection, game);

    const auto ids = app.call("get_collection_game_ids", fmt::format(R"({{"collectionId": {}}})", collection)).value();
    std::vector<std::int64_t> whole_list_order;
    // The expected order is taken from the full game list, leaving out game 3, the only one not in
    // the collection.
    for (const auto& game : app.call("get_all_games").value()) {
        if (game["id"] != 3) whole_list_order.push_back(game["id"]);
    }
    EXPECT_EQ(ids, nlohmann::ordered_json(whole_list_order));
    // Pins the order itself, so a change that moved both lists together would still fail. By name:
    // Mario (2), Mario (4), Metroid (5), Zelda (1); the two alike fall in id order although 4 was
    // added first.
    EXPECT_EQ(ids.dump(), "[2,4,5,1]");
}

TEST(Collections, AddingToUnknownIdsFailsOnTheForeignKeyAndWritesNothing) {
    TestApp app;
    add_two_games(app);
    auto real = create(app, "real");
    // The helper returns JSON, so the error text is expected with its surrounding quotes.
    const std::string expected = "\"Erreur ajout jeu à collection : FOREIGN KEY constraint failed\"";
    EXPECT_EQ(add(app, 999, 1), expected);
    EXPECT_EQ(add(app, real, 999), expected);
    EXPECT_EQ(app.call("get_game_collections", R"({"gameId": 1})").json, "[]");
    EXPECT_EQ(app.call("list_collections").value()[0]["game_count"], 0);
}

TEST(Collections, DeletionsCascadeToMemberships) {
    TestApp app;
    add_two_games(app);
    auto kept = create(app, "kept");
    auto dropped = create(app, "dropped");
    add(app, kept, 1);
    add(app, kept, 2);
    add(app, dropped, 1);

    EXPECT_EQ(app.call("delete_collection", fmt::format(R"({{"collectionId": {}}})", dropped)).json, "null");
    // Deleting an id that does not exist is answered like a successful deletion.
    EXPECT_EQ(app.call("delete_collection", R"({"collectionId": 12345})").json, "null");
    EXPECT_EQ(app.call("get_game_collections", R"({"gameId": 1})").value(), nlohmann::ordered_json{kept});
    EXPECT_EQ(app.call("get_all_games").value().size(), 2u);

    EXPECT_EQ(app.call("delete_game", R"({"gameId": 2, "deleteFile": false})").json, "null");
    auto listed = app.call("list_collections").value();
    ASSERT_EQ(listed.size(), 1u);
    // "kept" held games 1 and 2, so deleting game 2 leaves a count of 1.
    EXPECT_EQ(listed[0]["game_count"], 1);
}

TEST(Collections, PoisonedLockUsesTheCollectionPrefix) {
    TestApp app;
    // Once poisoned, the lock fails for whoever asks next, so one reading and one writing command
    // are enough to show the shared prefix.
    app.db().conn().poison();
    EXPECT_EQ(app.call("list_collections").error(), test::poisoned_lock_error(lock_db_prefix));
    EXPECT_EQ(app.call("create_collection", R"({"name": "a", "icon": "b"})").error(),
              test::poisoned_lock_error(lock_db_prefix));
}

}  // namespace
}  // namespace korvane
