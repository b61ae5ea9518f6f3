#pragma once
// Game records: a game's row and its metadata as the page reads them, and the one INSERT of a found file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/sqlite.h"

namespace korvane {

class Database;

struct Game {
    std::int64_t id = 0;
    std::string name;
    std::string file_path;
    std::optional<std::string> file_hash;
    std::string console_id;
    bool is_favorite = false;
    std::int64_t play_count = 0;
    std::int64_t total_play_time = 0;  // seconds
    std::optional<std::string> last_played_at;
    std::string added_at;
    std::optional<std::string> screenscraper_id;
};

struct GameMetadata {
    std::int64_t id = 0;
    std::int64_t game_id = 0;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::int64_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> publisher;
    std::optional<std::string> region;
    std::optional<double> rating;
    std::optional<std::string> artwork_path;
    bool has_multiplayer = false;
    std::int64_t max_players = 1;
};

// Written flat: the game's fields, then "metadata" (null without a metadata row).
struct GameWithMetadata {
    Game game;
    std::optional<GameMetadata> metadata;
};

void to_json(nlohmann::ordered_json& out, const Game& game);
// A rating that is not finite is written as null.
void to_json(nlohmann::ordered_json& out, const GameMetadata& metadata);
void to_json(nlohmann::ordered_json& out, const GameWithMetadata& entry);

// A file found by a folder scan or an import.
struct NewGame {
    std::string_view name;
    std::string_view file_path;
    std::string_view file_hash;
    std::string_view console_id;
};
// Records the file with added_at now. A path already recorded fails with the code SQLITE_CONSTRAINT_UNIQUE.
sqlite::result<void> insert_game(sqlite::Connection& conn, const NewGame& game);
}  // namespace korvane
