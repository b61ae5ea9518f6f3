// One entry of a backup applied to the library.
#include "maintenance/backup_import_steps.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "library/backup_rows.h"
#include "library/game_identity.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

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

void import_metadata(sqlite::Connection& conn, std::int64_t game_id, const BackupGame& game, StepsOutcome& out) {
    if (!has_metadata(game)) return;
    if (auto inserted = put_backup_metadata(conn, game_id, game); !inserted) {
        out.warnings.push_back(fmt::format("Métadonnées non importées pour « {} » : {}", game.name, inserted.error()));
    }
}

// A row already recorded for the entry: it takes the entry's history while it holds none of its own (counted as
// imported), and is kept as it is otherwise (skipped), so that importing the file again changes nothing.
void restore_history(sqlite::Connection& conn, std::int64_t row, const BackupGame& game, StepsOutcome& out) {
    if (!has_history(game)) {
        ++out.counts.skipped;
        return;
    }
    auto restored = restore_backup_history(conn, row, game);
    if (!restored) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, restored.error()));
        return;
    }
    if (!*restored) {
        ++out.counts.skipped;
        return;
    }
    import_metadata(conn, row, game, out);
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

void import_entry(sqlite::Connection& conn, const BackupGame& game, StepsOutcome& out) {
    if (const auto fault = file_path_fault(game.file_path)) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, *fault));
        return;
    }
    if (const auto row = game_row_at(conn, game.file_path)) {
        restore_history(conn, *row, game, out);
        return;
    }
    if (const auto row = moved_game_row(conn, game)) {
        if (auto kept = keep_moved_game(conn, game.file_path, *row); !kept) {
            out.warnings.push_back(
                fmt::format("Jeu {} non rattaché au jeu {} : {}", game.file_path, *row, kept.error()));
        }
        restore_history(conn, *row, game, out);
        return;
    }
    auto inserted = insert_backup_game(conn, game);
    if (!inserted) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, inserted.error()));
        return;
    }
    import_metadata(conn, *inserted, game, out);
    ++out.counts.imported;
}

void import_entry(sqlite::Connection& conn, const BackupCollection& collection, StepsOutcome& out) {
    if (collection_exists(conn, collection.name)) return;
    if (auto inserted = insert_backup_collection(conn, collection); !inserted) {
        out.warnings.push_back(fmt::format("Collection non importée « {} » : {}", collection.name, inserted.error()));
    }
}

void import_entry(sqlite::Connection& conn, const BackupCollectionGame& member, StepsOutcome& out) {
    const auto collection_id = collection_row_named(conn, member.collection_name);
    const auto game_id = backup_game_row(conn, member.game_file_path);
    std::string failure;
    if (!collection_id || !game_id) {
        failure = collection_id ? "jeu introuvable" : "collection introuvable";
    } else if (auto inserted = insert_backup_member(conn, *collection_id, *game_id, member.added_at); !inserted) {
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

}  // namespace korvane
