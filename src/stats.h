#pragma once
// Play statistics over the library: library-wide figures and one game's latest sessions.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "sessions.h"

namespace korvane {

class Database;

// A statement that fails fails the whole answer; a figure without a row or with a value of another type keeps its
// default.
std::expected<GlobalStats, std::string> query_global_stats(Database& db);
// Newest first, at most 50, open sessions included.
std::expected<std::vector<Session>, std::string> query_game_sessions(Database& db, std::int64_t game_id);

}  // namespace korvane
