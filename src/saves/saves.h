#pragma once
// Save state records and their rows in `save_states`: one row per game and slot, the games that have saves.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/database.h"

namespace korvane {

struct SaveState {
    std::optional<std::int64_t> id;
    std::int64_t game_id = 0;
    std::int64_t slot = 0;
    std::string file_path;  // the program's copy, or PCSX2's .p2s file
    std::optional<std::string> screenshot_path;
    std::uint64_t file_size = 0;  // 0 when the file cannot be read
    std::string created_at;
    std::optional<std::string> updated_at;
};
void to_json(nlohmann::ordered_json& out, const SaveState& state);

struct GameWithSaves {
    std::int64_t game_id = 0;
    std::string title;
    std::string console_id;
    std::int64_t state_count = 0;
    std::uint64_t total_size = 0;
};
void to_json(nlohmann::ordered_json& out, const GameWithSaves& game);

struct GameForSaves {
    std::string fingerprint;  // empty when the game has no MD5
    std::string console_id;
    std::string name;
    std::string file_path;
};

// No such game and a game that cannot be read answer different texts.
std::expected<GameForSaves, std::string> load_game_for_saves(Database& db, std::int64_t game_id);
// A row of id, game_id, slot, file_path, screenshot_path, created_at, updated_at; file_size read from disk.
sqlite::result<SaveState> map_save_state_rows(const sqlite::Statement& row);

struct UpsertFailure {
    enum Step { Lookup, Update, Insert } step;  // the statement that failed
    std::string text;
};
// One row per game and slot, on a locked connection; answers the row id. A slot whose row cannot be looked up is
// not written.
std::expected<std::int64_t, UpsertFailure> upsert_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                             std::int64_t slot, const std::string& file_path,
                                                             const std::optional<std::string>& screenshot_path,
                                                             const std::string& now);
// The PCSX2 form: an update leaves the screenshot column alone, an insert writes it NULL.
std::expected<std::int64_t, UpsertFailure> upsert_ps2_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                                 std::int64_t slot, const std::string& file_path,
                                                                 const std::string& now);

std::expected<std::vector<SaveState>, std::string> query_save_states(Database& db, std::int64_t game_id);
// The row of a game's slot on a locked connection; none when there is no such row.
sqlite::result<std::optional<SaveState>> query_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                          std::int64_t slot);
std::expected<std::vector<GameWithSaves>, std::string> query_games_with_saves(Database& db);
}  // namespace korvane
