#pragma once
// The games table for tests: one way to add a game, and its rows read back as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/database.h"

namespace korvane::test {

class TestApp;

// One row of the games table; every column not named takes the default below.
//   test::add_game(app, {.name = "A", .file_path = "/a", .console_id = "snes", .play_count = 2});
struct GameRow {
    std::optional<std::int64_t> id;  // none: the next id
    std::string name = "Jeu";
    std::string file_path = "/roms/jeu.sfc";
    std::optional<std::string> file_hash;
    std::string console_id = "snes";
    std::int64_t is_favorite = 0;
    std::int64_t play_count = 0;
    std::int64_t total_play_time = 0;
    std::optional<std::string> last_played_at;
    std::string added_at = "2024-01-01T00:00:00+00:00";
    std::optional<std::string> screenscraper_id;
};

// Inserts the row with bound values and answers its id; throws when SQLite refuses it.
std::int64_t add_game(TestApp& app, const GameRow& game);

// file_path, name, console_id and file_hash of every game, in the given order.
std::vector<std::vector<std::string>> game_rows(Database& db, const std::string& order_by);

}  // namespace korvane::test
