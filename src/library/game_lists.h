#pragma once
// The game lists (whole library by name, recently played, most played, by ids, the light index) as JSON text
// written straight from the rows, and the library's revision that tells whether a list is current.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "library/games.h"

namespace korvane {

class Database;

// The whole library by name as records (the form the lists' JSON text follows).
std::expected<std::vector<GameWithMetadata>, std::string> query_all_games(Database& db);

// The lists as JSON text, written straight from the rows (they are the largest answers): byte for byte what
// json::dump gives of the records. A negative limit sets no bound. The whole list is read through a connection
// of its own to the library's file, holding the shared one only to learn that file.
std::expected<std::string, std::string> all_games_json(Database& db);
std::expected<std::string, std::string> recent_games_json(Database& db, std::int64_t limit);
std::expected<std::string, std::string> top_played_games_json(Database& db, std::int64_t limit);
// The records of the games named by `ids`, in that order; an id that names no game gives nothing. A call asks
// for a screenful of cards: more than games_by_ids_limit ids are refused, so that one call never holds the
// command thread for long.
inline constexpr std::size_t games_by_ids_limit = 1000;
std::expected<std::string, std::string> games_by_ids_json(Database& db, const std::vector<std::int64_t>& ids);

// What the library screen needs to order and count the whole library before its records arrive, as JSON text:
// {"revision": library_revision, "games": [[id, console_id, title], ...]} in the whole list's order, the title
// being the one shown (the metadata title when the game has one, else the name).
std::expected<std::string, std::string> game_index_json(Database& db);
// A text that changes with every change to the library database, made through the shared connection or by
// another (a scan, another program); the page compares it to know whether the list it holds is current.
std::expected<std::string, std::string> library_revision(Database& db);

}  // namespace korvane
