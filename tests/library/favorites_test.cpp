/*
 * Checks that toggling a favorite flips the stored flag, answers the new value and reports an
 * unknown game as an error.
 */
#include <gtest/gtest.h>

#include "library/favorites.h"
#include "testkit/game_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

TEST(Favorites, ToggleAnswersTheNewFlagAndFailsForAnUnknownGame) {
    TestApp app;
    test::add_game(app, {.id = 1});
    EXPECT_EQ(app.call("toggle_favorite", R"({"gameId": 1})").json, "true");
    EXPECT_EQ(app.call("toggle_favorite", R"({"gameId": 1})").json, "false");
    // Any nonzero flag counts as set, so 5 toggles to false.
    app.exec("UPDATE games SET is_favorite = 5 WHERE id = 1");
    EXPECT_EQ(app.call("toggle_favorite", R"({"gameId": 1})").json, "false");
    EXPECT_EQ(app.call("toggle_favorite", R"({"gameId": 99})").error(),
              "Erreur lecture favori : Query returned no rows");
}

}  // namespace
}  // namespace korvane
