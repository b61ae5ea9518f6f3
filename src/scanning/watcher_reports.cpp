/*
 * Records a watcher report in the library through a connection opened for that call alone. Moves
 * go first, inside one savepoint, so that rows already stand at their new paths when the reported
 * files are imported; a report whose moves fail never reaches the import. Errors travel up as
 * results and are turned into an outcome at the end, where a busy database is told apart from
 * other failures because only the former is worth trying again unchanged. unrecorded_paths is a
 * separate, read-only question to the same library.
 */
#include "scanning/watcher_reports.h"

#include <fmt/format.h>

#include "consoles/console_recognition.h"
#include "library/database.h"
#include "library/game_identity.h"
#include "saves/renamed_game_files.h"
#include "scanning/found_files.h"
#include "scanning/importer.h"
#include "support/log.h"
#include "support/row_list.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// The view borrows the row's text, so the row must stay alive while it is used.
std::optional<std::string_view> fingerprint_of(const RecordedRow& row) {
    if (!row.file_hash) return std::nullopt;
    return *row.file_hash;
}

// The row of the file at from takes to, with the row recorded there if any (the file replaced it).
sqlite::result<void> move_file(sqlite::Connection& conn, const std::string& from, const std::string& to) {
    auto moved = recorded_at(conn, from);
    if (!moved) return std::unexpected(std::move(moved.error()));
    // No row at the old path is a success with nothing to do, which also lets a report be applied
    // twice: the second time the row has already left.
    if (!*moved) return {};
    auto replaced = recorded_at(conn, to);
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    std::vector<RecordedFile> rows{(*moved)->file};
    // When both paths lead to the same row, it must not be listed twice for joining.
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
    // The paths are all collected before the first move, so changing file_path cannot disturb the
    // query that finds them.
    if (!inside) return std::unexpected(sqlite::Error(inside.error()));
    for (const auto& path : *inside) {
        // Only the prefix changes: from "/r/SNES" to "/r/Super", "/r/SNES/a.sfc" keeps "/a.sfc"
        // and becomes "/r/Super/a.sfc". The first failure stops the loop, and apply_moves undoes
        // the earlier ones.
        if (auto moved = move_file(conn, path, to + path.substr(from.size())); !moved) return moved;
    }
    return {};
}

sqlite::result<void> apply_move(sqlite::Connection& conn, const ReportedMove& move) {
    const std::string from = path_to_text_lossy(move.from), to = path_to_text_lossy(move.to);
    return move.folder ? move_folder(conn, from, to) : move_file(conn, from, to);
}

// Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks
// to 5, SQLITE_BUSY.
bool is_locked(const sqlite::Error& error) { return (error.code() & 0xff) == SQLITE_BUSY; }

// Whether another connection holds the library's write lock past the busy timeout.
bool write_lock_held_elsewhere(Database& db) {
    auto conn = db.lock();
    if (!conn) return false;
    // IMMEDIATE asks for the write lock at once, where a plain BEGIN would succeed and meet the
    // lock only at the first write. If it is granted, the empty transaction is rolled back.
    auto begun = (*conn)->exec("BEGIN IMMEDIATE");
    if (!begun) return is_locked(begun.error());
    (void)(*conn)->exec("ROLLBACK");
    return false;
}

ReportOutcome failed(ReportOutcome::Kind kind, std::string text) {
    // A locked library is not logged here, since the report is expected to come again.
    if (kind == ReportOutcome::Kind::Failed) watcher_log()->error("ROMs détectés non enregistrés : {}", text);
    return {kind, std::move(text)};
}

// All the moves of a report, or none.
ReportOutcome apply_moves(Database& db, const std::vector<ReportedMove>& moves) {
    if (moves.empty()) return {};
    auto conn = db.lock();
    if (!conn) return failed(ReportOutcome::Kind::Failed, conn.error());
    // Outside a transaction a savepoint opens one, and releasing it commits, so the release below
    // can fail as well and is checked like the moves.
    auto done = (*conn)->exec("SAVEPOINT watcher_moves");
    for (const auto& move : moves) {
        // After a failure the remaining moves are passed over, which keeps the first error for the
        // outcome.
        if (done) done = apply_move(**conn, move);
    }
    if (done) done = (*conn)->exec("RELEASE watcher_moves");
    if (done) {
        for (const auto& move : moves) {
            // Runs only after the release has succeeded, so moves that were rolled back rename
            // nothing here.
            if (!move.folder) rename_game_files(move.from, move.to);
        }
        return {};
    }
    (void)(*conn)->exec("ROLLBACK TO watcher_moves; RELEASE watcher_moves");
    return failed(is_locked(done.error()) ? ReportOutcome::Kind::Locked : ReportOutcome::Kind::Failed,
                  fmt::format("Déplacements non enregistrés : {}", done.error()));
}

ReportOutcome record_paths(Database& db, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    auto imported = import_found_files(db, paths);
    if (!imported) {
        // The import's error is used only as text here, so the lock is probed afterwards to choose
        // between Locked and Failed.
        const bool locked = write_lock_held_elsewhere(db);
        return failed(locked ? ReportOutcome::Kind::Locked : ReportOutcome::Kind::Failed, imported.error());
    }
    // Errors on single files are only logged; the report still counts as recorded and is not tried
    // again for them.
    for (const auto& error : imported->errors) watcher_log()->info("ROM détecté non enregistré : {}", error);
    return {};
}

// A connection of its own to the library file, or why there is none.
std::optional<Database> own_connection(std::string& why) {
    auto file = database_path();
    if (!file) {
        why = file.error();
        return std::nullopt;
    }
    auto connection = open_library_writer(*file);
    if (!connection) {
        why = connection.error();
        return std::nullopt;
    }
    return std::optional<Database>(std::in_place, std::move(*connection));
}

}  // namespace

const std::shared_ptr<spdlog::logger>& watcher_log() { return log::logger(log::Target::Watcher); }

ReportOutcome record_watcher_report(const WatcherReport& report) {
    std::string why;
    auto own = own_connection(why);
    if (!own) return failed(ReportOutcome::Kind::Failed, why);
    if (auto moved = apply_moves(*own, report.moves); moved.kind != ReportOutcome::Kind::Recorded) return moved;
    return record_paths(*own, report.paths);
}

std::vector<std::string> unrecorded_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string why;
    auto own = own_connection(why);
    if (!own) return paths;
    auto conn = own->lock();
    if (!conn) return paths;
    std::vector<std::string> unrecorded;
    for (const auto& path : paths) {
        auto row = recorded_at(**conn, path);
        // A failed lookup counts as unrecorded, as an unreadable library does. Order and
        // duplicates of the input are kept.
        if (!row || !*row) unrecorded.push_back(path);
    }
    return unrecorded;
}

}  // namespace korvane
