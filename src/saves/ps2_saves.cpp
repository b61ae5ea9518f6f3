/*
 * Finds PCSX2's state files on disk, decides by name which belong to a game, and records them as
 * rows of `save_states`. Indexing a game lists the folder beside the configured emulator, splits
 * each file name into a title and a slot number, compares the title with the game's file name and
 * title words, and upserts the matches. The slot lookup indexes first and then reads the row,
 * while the slot check relies on rows already there. Database locks are taken in short stretches,
 * because the functions that call the indexing would otherwise hold one while it takes its own.
 */
#include "saves/ps2_saves.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "library/emulator_overrides.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/row_list.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const auto& saves_log() { return log::logger(log::Target::Saves); }

bool has_p2s_extension(const fs::path& path) { return equals_ignoring_ascii_case(path.extension().string(), ".p2s"); }

// The sstates folder beside the ps2 override's executable; none when there is nothing to index.
std::optional<fs::path> pcsx2_states_dir(Database& db) {
    // A failed lookup is treated like a missing override: there is no folder, and index_ps2_saves
    // answers 0 rather than an error.
    auto emulator = get_emulator_override(db, "ps2");
    if (!emulator || !*emulator) return std::nullopt;
    const fs::path executable = (*emulator)->emulator_path;
    // A bare file name has no parent, and the folder would then be looked up relative to the
    // working directory.
    if (!executable.has_parent_path()) return std::nullopt;
    auto folder = executable.parent_path() / "sstates";
    if (!entry_exists(folder)) return std::nullopt;
    return folder;
}

// Answers true when a row was written, and false when the file is not this game's or its upsert
// failed, so one bad file does not stop the others. Only a failed lock is an error, which ends the
// caller's loop.
std::expected<bool, std::string> record_ps2_file(Database& db, std::int64_t game_id, const fs::path& file,
                                                 const std::string& rom_stem, std::span<const std::string> words,
                                                 const std::string& now) {
    const auto name = file_name_of(file);
    if (!name) return false;
    const std::string stem = path_to_text_lossy(name->stem());
    if (stem.empty()) return false;
    const auto [base, slot] = split_ps2_state_stem(stem);
    if (!ps2_save_matches_game(base, rom_stem, words)) return false;
    const std::string path = path_to_text_lossy(file);
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    return upsert_ps2_save_state(**conn, game_id, slot, path, now).has_value();
}

}  // namespace

std::expected<SaveState, std::string> find_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    // Picks up a state made in PCSX2 since the last indexing. It runs before the lock below
    // because index_ps2_saves locks the database itself.
    if (auto indexed = index_ps2_saves(db, game_id); !indexed) return std::unexpected(indexed.error());
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto row = query_save_state(**conn, game_id, slot);
    if (!row) return std::unexpected(fmt::format("Erreur lecture slot {} : {}", slot, row.error()));
    if (!*row) {
        return std::unexpected(
            fmt::format("Slot {} non trouvé — créez d'abord le save state dans PCSX2 avec F1", slot));
    }
    return std::move(**row);
}

std::expected<void, std::string> check_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    // The path is copied out of the block so that the lock is released before the disk is checked.
    std::string path;
    {
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto found = sqlite::query_optional_row<std::string>(
            **conn, "SELECT file_path FROM save_states WHERE game_id = ?1 AND slot = ?2",
            [](const sqlite::Statement& row) { return row.text(0); }, game_id, slot);
        if (!found)
            return std::unexpected(fmt::format("Erreur lecture save state PS2 slot {} : {}", slot, found.error()));
        if (!*found) return std::unexpected(fmt::format("Save state PS2 slot {} introuvable", slot));
        path = std::move(**found);
    }
    if (!entry_exists(path)) return std::unexpected("Fichier .p2s introuvable : " + path);
    saves_log()->info("Save state PS2 prêt — slot {} : {}", slot, path);
    return {};
}

// Counts files recorded, not slots: two matching files with the same slot number count twice but
// share one row, which keeps the path of the one listed last. A missing folder or an empty one
// gives 0.
std::expected<std::int32_t, std::string> index_ps2_saves(Database& db, std::int64_t game_id) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    const auto folder = pcsx2_states_dir(db);
    if (!folder) return 0;
    const std::string rom_stem = stem_text(game->file_path);
    auto files = collect_ps2_state_files(*folder);
    if (!files) return std::unexpected(files.error());
    if (files->empty()) return 0;
    // Taken once, so that all rows written by this pass carry the same time.
    const std::string now = now_rfc3339_utc();
    const auto words = game_name_words(game->name);
    std::int32_t count = 0;
    for (const auto& file : *files) {
        auto recorded = record_ps2_file(db, game_id, file, rom_stem, words, now);
        if (!recorded) return std::unexpected(recorded.error());
        if (*recorded) ++count;
    }
    if (count > 0) saves_log()->info("{} save(s) PS2 indexé(s) pour le jeu {}", count, game_id);
    return count;
}

std::expected<std::int32_t, std::string> auto_index_all_ps2_saves(Database& db) {
    // The ids are gathered first and the lock released, since index_ps2_saves takes it again for
    // each game.
    std::vector<std::int64_t> ids;
    {
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        // A row whose id cannot be read is skipped.
        auto read = visit_rows(**conn, "SELECT id FROM games WHERE console_id = 'ps2'", list_texts(),
                               [&](const sqlite::Statement& row) -> sqlite::result<void> {
                                   if (auto id = row.integer_or_none(0)) ids.push_back(*id);
                                   return {};
                               });
        if (!read) return std::unexpected(read.error());
    }
    std::int32_t total = 0;
    for (const auto id : ids) {
        // A game that fails is left out of the total and the remaining games are still indexed.
        if (auto indexed = index_ps2_saves(db, id)) total += *indexed;
    }
    if (total > 0) saves_log()->info("{} save(s) PS2 indexé(s) au total", total);
    return total;
}

std::expected<std::vector<fs::path>, std::string> collect_ps2_state_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::unexpected("Erreur lecture sstates : " + os_error_text(error));
    std::vector<fs::path> files;
    // The increment that takes an error code does not throw; on failure it moves to the end, so
    // the files gathered up to then are still returned. Only a folder that cannot be opened is an
    // error.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (has_p2s_extension(it->path())) files.push_back(it->path());
    }
    return files;
}

// Splits at the last dot, so dots inside the title survive: "Vol. 2 Road.03" gives "Vol. 2 Road"
// and 3. Whenever the suffix is not a whole number, the stem comes back uncut with slot 0.
std::pair<std::string, std::int64_t> split_ps2_state_stem(std::string_view stem) {
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos) return {std::string(stem), 0};
    const std::string_view suffix = stem.substr(dot + 1);
    // One leading sign is accepted: "+2" gives 2 and "-2" gives -2.
    const bool signed_suffix = suffix.starts_with('+') || suffix.starts_with('-');
    const std::string_view digits = signed_suffix ? suffix.substr(1) : suffix;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {std::string(stem), 0};
    }
    const std::string_view number = suffix.starts_with('+') ? digits : suffix;  // from_chars takes no '+'
    std::int64_t slot = 0;
    const auto [end, outcome] = std::from_chars(number.data(), number.data() + number.size(), slot);
    // With the digits already checked, this catches a number too large for 64 bits, such as one of
    // twenty digits.
    if (outcome != std::errc() || end != number.data() + number.size()) return {std::string(stem), 0};
    return {std::string(stem.substr(0, dot)), slot};
}

std::vector<std::string> game_name_words(std::string_view name) {
    std::vector<std::string> words;
    for (auto& word : split_unicode_whitespace(name)) {
        // The length is in bytes, so accented letters count for more than one in UTF-8. Short
        // words such as "the" are dropped because they would match too many titles.
        if (word.size() >= 4) words.push_back(lowercase_text(word));
    }
    return words;
}

// First accepts either name containing the other, ignoring case, then falls back to the title's
// words, which must already be lower-cased. "The Silver Road" gives "silver" and "road": the base
// "Silver Road (Europe)" holds both and matches even if the ROM is named "slv_rd", while "Silver
// Lake (Europe)" holds one and does not.
bool ps2_save_matches_game(std::string_view base, std::string_view rom_stem, std::span<const std::string> words) {
    const std::string lower_base = lowercase_text(base);
    const std::string lower_stem = lowercase_text(rom_stem);
    if (lower_base.find(lower_stem) != std::string::npos || lower_stem.find(lower_base) != std::string::npos) {
        return true;
    }
    std::size_t found = 0;
    for (const auto& word : words) {
        if (lower_base.find(word) != std::string::npos) ++found;
    }
    // Two words found are enough however long the title is; a single one counts only when the
    // title has no other word to compare.
    return found >= 2 || (words.size() == 1 && found == 1);
}

}  // namespace korvane
