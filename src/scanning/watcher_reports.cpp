#include "scanning/watcher_reports.h"

#include <fmt/format.h>

#include "consoles/console_recognition.h"
#include "library/database.h"
#include "library/games.h"
#include "saves/renamed_game_files.h"
#include "scanning/found_files.h"
#include "scanning/importer.h"
#include "support/log.h"
#include "support/row_list.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::optional<std::string_view> fingerprint_of(const RecordedRow& row) {
    if (!row.file_hash) return std::nullopt;
    return *row.file_hash;
}

// The row of the file at from takes to, with the row recorded there if any (the file replaced it).
sqlite::result<void> move_file(sqlite::Connection& conn, const std::string& from, const std::string& to) {
    auto moved = recorded_at(conn, from);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (!*moved) return {};
    auto replaced = recorded_at(conn, to);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    std::vector<RecordedFile> rows{(*moved)->file};
    if (*replaced && (*replaced)->file.id != (*moved)->file.id) rows.push_back((*replaced)->file);
    auto kept = join_found_file(conn, rows, to, fingerprint_of(**moved));
    if (!kept) return std::unexpected(std::move(kept.error()));
    watcher_log()->info("Déplacé : {} → {}", from, to);
    return {};
}

// Every game file recorded below from follows it to the same place below to.
sqlite::result<void> move_folder(sqlite::Connection& conn, const std::string& from, const std::string& to) {
    // Below from: the texts from "from/" up to "from0", '0' being the byte after '/'.
    auto inside = collect_rows<std::string>(
        conn, "SELECT file_path FROM games WHERE file_path >= ?1 AND file_path < ?2 ORDER BY file_path",
        list_texts("watcher"), [](const sqlite::Statement& row) { return row.text(0); }, from + "/", from + "0");
    if (!inside) return std::unexpected(sqlite::Error(inside.error()));
    for (const auto& path : *inside) {
        if (auto moved = move_file(conn, path, to + path.substr(from.size())); !moved) return moved;
    }
    return {};
}

sqlite::result<void> apply_move(sqlite::Connection& conn, const ReportedMove& move) {
    const std::string from = path_to_text_lossy(move.from), to = path_to_text_lossy(move.to);
    return move.folder ? move_folder(conn, from, to) : move_file(conn, from, to);
}

// All the moves of a report, or none.
void apply_moves(Database& db, const std::vector<ReportedMove>& moves) {
    if (moves.empty()) return;
    auto conn = db.lock();
    if (!conn) return watcher_log()->error("Déplacements non enregistrés : {}", conn.error());
    auto done = (*conn)->exec("SAVEPOINT watcher_moves");
    for (const auto& move : moves) {
        if (done) done = apply_move(**conn, move);
    }
    if (done) done = (*conn)->exec("RELEASE watcher_moves");
    if (done) {
        for (const auto& move : moves) {
            if (!move.folder) rename_game_files(move.from, move.to);
        }
        return;
    }
    (void)(*conn)->exec("ROLLBACK TO watcher_moves; RELEASE watcher_moves");
    watcher_log()->error("Déplacements non enregistrés : {}", done.error());
}

void record_paths(Database& db, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    auto imported = import_found_files(db, paths);
    if (!imported) return watcher_log()->error("ROMs détectés non enregistrés : {}", imported.error());
    for (const auto& error : imported->errors) watcher_log()->info("ROM détecté non enregistré : {}", error);
}

}  // namespace

const std::shared_ptr<spdlog::logger>& watcher_log() { return log::logger(log::Target::Watcher); }

void record_watcher_report(const WatcherReport& report) {
    auto file = database_path();
    if (!file) return watcher_log()->error("ROMs détectés non enregistrés : {}", file.error());
    auto connection = open_library_writer(*file);
    if (!connection) return watcher_log()->error("ROMs détectés non enregistrés : {}", connection.error());
    Database own(std::move(*connection));
    apply_moves(own, report.moves);
    record_paths(own, report.paths);
}

}  // namespace korvane
