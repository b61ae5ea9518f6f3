// One entry of a backup applied to the library.
#include "maintenance/backup_import_steps.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "library/game_identity.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/statements.h"
#include "support/text.h"

namespace korvane {
namespace {

constexpr const char* game_row_sql = "SELECT id FROM games WHERE file_path = ?1";
constexpr const char* insert_game_sql =
    "INSERT INTO games (name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time, "
    "last_played_at, added_at, screenscraper_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// A metadata row that holds nothing but a cover takes the entry's values and keeps its cover.
constexpr const char* insert_metadata_sql =
    "INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, has_multiplayer, "
    "max_players)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "ON CONFLICT (game_id) DO UPDATE SET title = excluded.title, description = excluded.description, "
    "year = excluded.year, genre = excluded.genre, publisher = excluded.publisher, region = excluded.region, "
    "rating = excluded.rating, has_multiplayer = excluded.has_multiplayer, max_players = excluded.max_players";
// The entry's history goes to a row only while the row holds none of its own: never played, not a favourite,
// never enriched, as a scan records it. A metadata row with a cover, or titled with the game's name (as a cover
// search leaves it), holds no enrichment.
constexpr const char* restore_history_sql =
    "UPDATE games SET is_favorite = ?2, play_count = ?3, total_play_time = ?4, last_played_at = ?5, "
    "screenscraper_id = ?6\n"
    "WHERE id = ?1 AND is_favorite = 0 AND play_count = 0 AND total_play_time = 0 AND last_played_at IS NULL "
    "AND screenscraper_id IS NULL\n"
    "AND NOT EXISTS (SELECT 1 FROM sessions WHERE game_id = ?1)\n"
    "AND NOT EXISTS (SELECT 1 FROM metadata m WHERE m.game_id = ?1 AND (m.title != games.name "
    "OR m.description IS NOT NULL OR m.year IS NOT NULL OR m.genre IS NOT NULL OR m.publisher IS NOT NULL "
    "OR m.region IS NOT NULL OR m.rating IS NOT NULL OR m.has_multiplayer != 0 OR m.max_players != 1))";
constexpr const char* collection_exists_sql = "SELECT COUNT(*) > 0 FROM collections WHERE name = ?1";
constexpr const char* insert_collection_sql = "INSERT INTO collections (name, icon, created_at) VALUES (?1, ?2, ?3)";
constexpr const char* collection_id_sql = "SELECT id FROM collections WHERE name = ?1";
// A game of the file by its path: the row recorded there, or the row it was taken for (moved_games_sql).
constexpr const char* game_id_sql =
    "SELECT id FROM games WHERE file_path = ?1 UNION ALL SELECT game_id FROM temp.backup_moved_games WHERE file_path = "
    "?1";
constexpr const char* insert_member_sql =
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)";

constexpr const char* moved_games_sql =
    "DROP TABLE IF EXISTS temp.backup_moved_games; "
    "CREATE TEMP TABLE backup_moved_games (file_path TEXT PRIMARY KEY, game_id INTEGER NOT NULL)";
constexpr const char* insert_moved_game_sql =
    "INSERT OR IGNORE INTO temp.backup_moved_games (file_path, game_id) VALUES (?1, ?2)";
constexpr const char* drop_moved_games_sql = "DROP TABLE IF EXISTS temp.backup_moved_games";

const auto& core_log() { return log::logger(log::Target::Core); }

// Whether the entry holds anything besides what the export writes for a game without a metadata row.
bool has_metadata(const BackupGame& game) {
    return game.title || game.description || game.year || game.genre || game.publisher || game.region || game.rating ||
           game.has_multiplayer || game.max_players != 1;
}

// Whether the entry holds anything a scan and a cover search do not give a row: a play, a favourite mark, an
// enrichment (a title other than the game's name, any other metadata).
bool has_history(const BackupGame& game) {
    const bool enriched = (game.title && *game.title != game.name) || game.description || game.year || game.genre ||
                          game.publisher || game.region || game.rating || game.has_multiplayer || game.max_players != 1;
    return game.is_favorite || game.play_count != 0 || game.total_play_time != 0 || game.last_played_at ||
           game.screenscraper_id || enriched;
}

void import_metadata(StepStatements& sql, std::int64_t game_id, const BackupGame& game, StepsOutcome& out) {
    if (!has_metadata(game)) return;
    auto inserted =
        sql.execute(insert_metadata_sql, game_id, game.title, game.description, game.year, game.genre, game.publisher,
                    game.region, game.rating, std::int64_t{game.has_multiplayer}, game.max_players);
    if (!inserted) {
        out.warnings.push_back(fmt::format("Métadonnées non importées pour « {} » : {}", game.name, inserted.error()));
    }
}

// A row already recorded for the entry: it takes the entry's history while it holds none of its own (counted as
// imported), and is kept as it is otherwise (skipped), so that importing the file again changes nothing.
void restore_history(StepStatements& sql, std::int64_t row, const BackupGame& game, StepsOutcome& out) {
    if (!has_history(game)) {
        ++out.counts.skipped;
        return;
    }
    auto restored = sql.execute(restore_history_sql, row, std::int64_t{game.is_favorite}, game.play_count,
                                game.total_play_time, game.last_played_at, game.screenscraper_id);
    if (!restored) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, restored.error()));
        return;
    }
    if (*restored == 0) {
        ++out.counts.skipped;
        return;
    }
    import_metadata(sql, row, game, out);
    ++out.counts.imported;
}

// The row a game of the file whose path is not recorded stands for: a row of its fingerprint, at another path,
// while nothing lies at the game's own path (a copy there would be a game of its own): the library moved since
// the export. Of several, the one whose file has the same name, else the oldest.
std::optional<std::int64_t> moved_game_row(sqlite::Connection& conn, const BackupGame& game) {
    if (!game.file_hash) return std::nullopt;  // nor does recorded_files answer rows for an empty or blank one
    auto rows = recorded_files(conn, *game.file_hash);
    if (!rows || rows->empty() || entry_exists(game.file_path)) return std::nullopt;
    const auto file_name = std::filesystem::path(game.file_path).filename();
    const auto same_name = std::find_if(rows->begin(), rows->end(), [&](const RecordedFile& row) {
        return std::filesystem::path(row.path).filename() == file_name;
    });
    return same_name != rows->end() ? same_name->id : rows->front().id;
}

}  // namespace

void import_entry(StepStatements& sql, const BackupGame& game, StepsOutcome& out) {
    if (const auto fault = file_path_fault(game.file_path)) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, *fault));
        return;
    }
    if (const auto row = sql.first_integer(game_row_sql, game.file_path)) {
        restore_history(sql, *row, game, out);
        return;
    }
    if (const auto row = moved_game_row(sql.connection(), game)) {
        if (auto kept = sql.execute(insert_moved_game_sql, game.file_path, *row); !kept) {
            out.warnings.push_back(
                fmt::format("Jeu {} non rattaché au jeu {} : {}", game.file_path, *row, kept.error()));
        }
        restore_history(sql, *row, game, out);
        return;
    }
    auto inserted = sql.execute(insert_game_sql, game.name, game.file_path, game.file_hash, game.console_id,
                                std::int64_t{game.is_favorite}, game.play_count, game.total_play_time,
                                game.last_played_at, game.added_at, game.screenscraper_id);
    if (!inserted) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, inserted.error()));
        return;
    }
    import_metadata(sql, sql.connection().last_insert_rowid(), game, out);
    ++out.counts.imported;
}

void import_entry(StepStatements& sql, const BackupCollection& collection, StepsOutcome& out) {
    if (sql.first_integer(collection_exists_sql, collection.name).value_or(0) != 0) return;
    auto inserted = sql.execute(insert_collection_sql, collection.name, collection.icon, collection.created_at);
    if (!inserted) {
        out.warnings.push_back(fmt::format("Collection non importée « {} » : {}", collection.name, inserted.error()));
    }
}

void import_entry(StepStatements& sql, const BackupCollectionGame& member, StepsOutcome& out) {
    const auto collection_id = sql.first_integer(collection_id_sql, member.collection_name);
    const auto game_id = sql.first_integer(game_id_sql, member.game_file_path);
    std::string failure;
    if (!collection_id || !game_id) {
        failure = collection_id ? "jeu introuvable" : "collection introuvable";
    } else if (auto inserted = sql.execute(insert_member_sql, *collection_id, *game_id, member.added_at); !inserted) {
        failure = inserted.error();
    } else {
        return;
    }
    out.warnings.push_back(fmt::format("Jeu {} non ajouté à la collection « {} » : {}", member.game_file_path,
                                       member.collection_name, failure));
}

void add_outcome(ImportResult& result, StepsOutcome&& outcome) {
    result.imported += outcome.counts.imported;
    result.skipped += outcome.counts.skipped;
    for (auto& error : outcome.counts.errors) result.errors.push_back(std::move(error));
    for (const auto& warning : outcome.warnings) core_log()->warn("{}", warning);
}

sqlite::result<void> create_moved_games_table(sqlite::Connection& conn) { return conn.exec(moved_games_sql); }

void drop_moved_games_table(sqlite::Connection& conn) { (void)conn.exec(drop_moved_games_sql); }

}  // namespace korvane
