#pragma once
// The favourite flag of a game.
#include <cstdint>
#include <expected>
#include <string>

namespace korvane {

class Database;

// Flips the flag and answers the new one, under one lock.
std::expected<bool, std::string> toggle_favorite_query(Database& db, std::int64_t game_id);

}  // namespace korvane
