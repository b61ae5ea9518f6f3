#pragma once
// Save states: the program's copies of RetroArch's slot files, PCSX2's own state files, their rows in
// `save_states`, the indexing after play, the games that have saves and the size of the saves folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.h"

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

// Files and rows.
std::expected<std::filesystem::path, std::string> saves_states_dir();
// RetroArch's state file of a slot in the states folder; slot 0 is <stem>.state0 when it exists, else <stem>.state.
std::expected<std::filesystem::path, std::string> retroarch_state_path(const std::filesystem::path& rom,
                                                                       std::int64_t slot);
// RetroArch's auto-load state <stem>.state.auto in the states folder: the state the next start resumes from.
std::expected<std::filesystem::path, std::string> retroarch_resume_state_path(const std::filesystem::path& rom);
// <states>/<console>/<md5>_slot<N>.state, creating the console folder; the console id must be [a-z0-9]+ and the
// fingerprint 32 hex digits.
std::expected<std::filesystem::path, std::string> app_slot_state_path(std::string_view console_id,
                                                                      std::string_view fingerprint,
                                                                      std::int64_t slot);
// <states>/<console>/<md5>_slot<N>.png; creates nothing.
std::expected<std::filesystem::path, std::string> app_slot_screenshot_path(std::string_view console_id,
                                                                           std::string_view fingerprint,
                                                                           std::int64_t slot);
std::expected<GameForSaves, std::string> load_game_for_saves(Database& db, std::int64_t game_id);
// A row of id, game_id, slot, file_path, screenshot_path, created_at, updated_at; file_size read from disk.
sqlite::result<SaveState> map_save_state_rows(const sqlite::Statement& row);

struct UpsertFailure {
    bool update;  // the UPDATE failed; otherwise the INSERT
    std::string text;
};
// One row per game and slot, on a locked connection; answers the row id.
std::expected<std::int64_t, UpsertFailure> upsert_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                             std::int64_t slot, const std::string& file_path,
                                                             const std::optional<std::string>& screenshot_path,
                                                             const std::string& now);
// The PCSX2 form: an update leaves the screenshot column alone, an insert writes it NULL.
std::expected<std::int64_t, UpsertFailure> upsert_ps2_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                                 std::int64_t slot, const std::string& file_path,
                                                                 const std::string& now);

// Slot commands.
std::expected<SaveState, std::string> create_save_state(Database& db, std::int64_t game_id, std::int64_t slot);
// Makes a slot's copy the state RetroArch resumes from at its next start (PlayStation 2: checks PCSX2's file only).
std::expected<void, std::string> load_save_state(Database& db, std::int64_t game_id, std::int64_t slot);
std::expected<std::vector<SaveState>, std::string> query_save_states(Database& db, std::int64_t game_id);
std::expected<void, std::string> delete_save_state_by_id(Database& db, std::int64_t id);
std::expected<void, std::string> delete_save_state_slot(Database& db, std::int64_t game_id, std::int64_t slot);
// Answers the number of slots listed before deleting.
std::expected<std::int32_t, std::string> delete_all_save_states(Database& db, std::int64_t game_id);

// Indexing.
// The instant a play session starts, on the clock the file system stamps modification times with.
std::filesystem::file_time_type session_start_instant();
// After play: copies the RetroArch slot files written since session_start that are newer than the program's
// copies, and discards the resume state the session started from; answers the slot rows written.
std::expected<std::int32_t, std::string> index_save_states_after_session(Database& db, std::int64_t game_id,
                                                                         std::filesystem::file_time_type session_start);
// Records the game's .p2s files from the sstates folder beside the ps2 override's PCSX2.
std::expected<std::int32_t, std::string> index_ps2_saves(Database& db, std::int64_t game_id);
std::expected<std::int32_t, std::string> auto_index_all_ps2_saves(Database& db);
std::expected<std::vector<std::filesystem::path>, std::string> collect_ps2_state_files(
    const std::filesystem::path& folder);
// "Title (Region).03" → {"Title (Region)", 3}; no numeric suffix → {stem, 0}.
std::pair<std::string, std::int64_t> split_ps2_state_stem(std::string_view stem);
// The lower-cased words of at least 4 bytes.
std::vector<std::string> game_name_words(std::string_view name);
bool ps2_save_matches_game(std::string_view base, std::string_view rom_stem, std::span<const std::string> words);

// Games with saves and folder size.
std::expected<std::vector<GameWithSaves>, std::string> query_games_with_saves(Database& db);
std::uint64_t directory_size_bytes(const std::filesystem::path& folder);
// Bytes as mebibytes rounded to two decimals.
double mebibytes_two_decimals(std::uint64_t bytes);
std::expected<double, std::string> saves_folder_size();

}  // namespace korvane
