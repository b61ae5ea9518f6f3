#pragma once
// PCSX2's own state files (.p2s in the sstates folder beside the ps2 override's executable): matching them to
// a game and recording them as its slots.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "saves/saves.h"

namespace korvane {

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

// A slot's row after indexing the game's files; an absent slot asks to create it in PCSX2 first.
std::expected<SaveState, std::string> find_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot);
// Loading a PCSX2 slot only checks that its row and its file are there.
std::expected<void, std::string> check_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot);

}  // namespace korvane
