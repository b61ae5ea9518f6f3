// The identity of a game file: the rows recorded under a fingerprint or at a path, which row a found file stands
// for, and the joins that fold rows standing for one file into one.
#include "library/game_identity.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "covers/cover_files.h"
#include "support/file_queries.h"
#include "support/os_error.h"
#include "support/statements.h"
#include "support/row_list.h"
#include "support/text.h"
#include "support/transaction.h"

namespace korvane {
namespace fs = std::filesystem;
namespace {

// What one row holds besides its file, folded into another row: the favourite and the plays add up, the
// dates and ids missing from the kept row are taken, so are the other row's sessions, its plays whose files are not
// indexed yet, its save states (per slot, the newer), its collections and the metadata fields the kept row lacks.
// ?1 kept row, ?2 folded row.
constexpr std::string_view fold_game_row_sql[] = {
    "UPDATE games AS k SET is_favorite = MAX(k.is_favorite, o.is_favorite), play_count = k.play_count + o.play_count, "
    "total_play_time = k.total_play_time + o.total_play_time, "
    "last_played_at = CASE WHEN k.last_played_at IS NULL OR o.last_played_at > k.last_played_at "
    "THEN o.last_played_at ELSE k.last_played_at END, added_at = MIN(k.added_at, o.added_at), "
    "screenscraper_id = COALESCE(k.screenscraper_id, o.screenscraper_id) FROM games AS o WHERE k.id = ?1 AND o.id = ?2",
    "UPDATE sessions SET game_id = ?1 WHERE game_id = ?2",
    "UPDATE unindexed_plays SET game_id = ?1 WHERE game_id = ?2",
    "DELETE FROM save_states WHERE game_id = ?1 AND slot IN (SELECT o.slot FROM save_states AS o WHERE o.game_id = ?2 "
    "AND COALESCE(o.updated_at, o.created_at) > COALESCE(save_states.updated_at, save_states.created_at))",
    "DELETE FROM save_states WHERE game_id = ?2 AND slot IN (SELECT slot FROM save_states WHERE game_id = ?1)",
    "UPDATE save_states SET game_id = ?1 WHERE game_id = ?2",
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) "
    "SELECT collection_id, ?1, added_at FROM collection_games WHERE game_id = ?2",
    "UPDATE metadata AS k SET title = COALESCE(k.title, o.title), "
    "description = COALESCE(k.description, o.description), year = COALESCE(k.year, o.year), "
    "genre = COALESCE(k.genre, o.genre), "
    "publisher = COALESCE(k.publisher, o.publisher), region = COALESCE(k.region, o.region), "
    "rating = COALESCE(k.rating, o.rating), artwork_path = COALESCE(k.artwork_path, o.artwork_path), "
    "has_multiplayer = MAX(k.has_multiplayer, o.has_multiplayer), max_players = MAX(k.max_players, o.max_players) "
    "FROM metadata AS o WHERE k.game_id = ?1 AND o.game_id = ?2",
    "UPDATE metadata SET game_id = ?1 WHERE game_id = ?2 AND NOT EXISTS (SELECT 1 FROM metadata WHERE game_id = ?1)",
    "DELETE FROM collection_games WHERE game_id = ?2",
    "DELETE FROM metadata WHERE game_id = ?2",
    "DELETE FROM games WHERE id = ?2",
};

// The row keeps its id (favourite, sessions, save states, collections) and takes the file as it is now. A path
// already recorded fails with the code SQLITE_CONSTRAINT_UNIQUE.
sqlite::result<void> move_game_file(sqlite::Connection& conn, std::int64_t id, const GameFileNow& file) {
    // An absent file_hash or console_id is bound as NULL, and COALESCE then keeps what the row
    // holds; name and path are overwritten in every case.
    auto moved =
        sqlite::execute_cached(conn,
                               "UPDATE games SET name = ?2, file_path = ?3, file_hash = COALESCE(?4, file_hash), "
                               "console_id = COALESCE(?5, console_id) WHERE id = ?1",
                               id, file.name, file.file_path, file.file_hash, file.console_id);
    if (!moved) return std::unexpected(std::move(moved.error()));
    return {};
}

// Folds each of rows but kept into kept (inside the caller's savepoint).
sqlite::result<void> fold_rows_into(sqlite::Connection& conn, std::int64_t kept,
                                    const std::vector<RecordedFile>& rows) {
    // For each row the statements run in their listed order, since the last one deletes the games
    // row the others read from. Save states show why order matters: if slot 1 is newer in the
    // folded row, the first delete drops the kept row's slot 1, the second finds no clash, and the
    // update moves the newer one over. With equal times the kept row's stays.
    for (const auto& row : rows) {
        // join_game_rows passes the kept row among the others; without this test it would add its
        // plays to itself and then be deleted.
        if (row.id == kept) continue;
        for (const auto sql : fold_game_row_sql) {
            if (auto done = sqlite::execute_cached(conn, sql, kept, row.id); !done) {
                return std::unexpected(done.error());
            }
        }
    }
    return {};
}

// The cover files of a row that is gone: no game shows them any more.
void remove_cover_files(std::int64_t game_id) {
    // Both the current and the legacy name are tried. Removing a file that does not exist returns
    // false with no error set, so only a real failure is logged, and it does not stop the other
    // removal.
    for (const auto& path : {cover_webp_path(game_id), legacy_cover_png_path(game_id)}) {
        std::error_code error;
        if (path && !fs::remove(*path, error) && error) {
            cover_log()->warn("Jaquette du jeu {} non supprimée : {}", game_id, os_error_text(error));
        }
    }
}

// The folded row's cover goes to the kept row when that has none, the metadata path naming it following; when the
// kept row has its own, the folded row's goes.
void take_cover(sqlite::Connection& conn, std::int64_t from, std::int64_t to) {
    auto old_path = find_cover_file(from);
    if (!old_path || !entry_exists(*old_path)) return;
    if (has_cover_file(to)) return remove_cover_files(from);
    // The file is renamed, not converted, so its extension decides which naming it keeps.
    auto new_path = old_path->extension() == ".png" ? legacy_cover_png_path(to) : cover_webp_path(to);
    if (!new_path) return;
    std::error_code error;
    // The rename comes before the metadata update, so a failed move leaves the recorded path
    // alone. The update touches only a row still naming the old file, which is the case when the
    // fold gave the kept row that path; other artwork stays.
    fs::rename(*old_path, *new_path, error);
    if (error) {
        cover_log()->warn("Jaquette du jeu {} non reprise par le jeu {} : {}", from, to, os_error_text(error));
        return;
    }
    (void)sqlite::execute(conn, "UPDATE metadata SET artwork_path = ?1 WHERE game_id = ?2 AND artwork_path = ?3",
                          path_to_text_lossy(*new_path), to, path_to_text_lossy(*old_path));
    remove_cover_files(from);  // a legacy picture left beside the one taken
}

// Must run after the rows are folded, because the metadata naming an old cover reaches the kept
// row only then. Order counts as well: if rows 5 and 8 both have covers and kept row 3 has none,
// 5's is taken and 8's is then removed.
void take_covers(sqlite::Connection& conn, std::int64_t kept, const std::vector<RecordedFile>& rows) {
    for (const auto& row : rows) {
        if (row.id != kept) take_cover(conn, row.id, kept);
    }
}

}  // namespace

bool fingerprint_identifies_file(std::string_view fingerprint) {
    // Unrelated zero-byte files share one fingerprint, so matching on it would merge different
    // games.
    return !fingerprint.empty() && fingerprint != empty_content_fingerprint;
}

sqlite::result<std::vector<RecordedFile>> recorded_files(sqlite::Connection& conn, std::string_view fingerprint) {
    if (!fingerprint_identifies_file(fingerprint)) return std::vector<RecordedFile>{};
    auto cached = conn.prepare_cached("SELECT id, file_path FROM games WHERE file_hash = ?1 ORDER BY id");
    if (!cached) return std::unexpected(cached.error());
    sqlite::Statement& statement = **cached;
    if (auto bound = statement.bind_all(fingerprint); !bound) return std::unexpected(bound.error());
    std::vector<RecordedFile> rows;
    for (;;) {
        // The loop ends when a step finds no further row or at the first error, in which case the
        // rows read so far are dropped rather than answered as a partial list.
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        sqlite::RowReader take;
        RecordedFile file{take(statement.integer(0)), take(statement.text(1))};
        auto read = take.finish(std::move(file));
        if (!read) return std::unexpected(read.error());
        rows.push_back(std::move(*read));
    }
}

std::optional<RecordedFile> row_found_at(const std::vector<RecordedFile>& rows, std::string_view path,
                                         const FileGone& gone) {
    if (std::ranges::any_of(rows, [&](const RecordedFile& row) { return row.path == path; })) return std::nullopt;
    std::optional<RecordedFile> oldest;
    for (const auto& row : rows) {
        // The id is compared first so that gone is asked only about a row that could win. With ids
        // 4, 7 and 9, where 4 is present and 7 is gone, it is asked about 4 and 7 but not 9.
        if ((!oldest || row.id < oldest->id) && gone(row.path)) oldest = row;
    }
    return oldest;
}

// An error means the look-up failed, while an empty optional means that no row has this path;
// callers treat the two differently.
sqlite::result<std::optional<RecordedRow>> recorded_at(sqlite::Connection& conn, std::string_view path) {
    return sqlite::query_optional_row_cached<RecordedRow>(
        conn, "SELECT id, console_id, file_hash FROM games WHERE file_path = ?1",
        [&](const sqlite::Statement& row) {
            sqlite::RowReader take;
            // The path is copied from the argument because the query matched on it and does not
            // select it. A NULL file_hash stays an empty optional.
            RecordedRow found{{take(row.integer(0)), std::string(path)}, take(row.text(1)), row.text_or_none(2)};
            return take.finish(std::move(found));
        },
        path);
}

sqlite::result<FileOnRecord> file_on_record(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            std::string_view path, std::string_view fingerprint, const FileGone& gone) {
    // A row of this fingerprint already at this path settles the matter without a query.
    if (std::ranges::any_of(rows, [&](const RecordedFile& row) { return row.path == path; })) {
        return FileOnRecord{true, {}};
    }
    // The path may still be recorded under another fingerprint, which rows cannot show. That row
    // takes precedence over one whose file is gone, since the path can belong to one row only.
    auto at_path = recorded_at(conn, path);
    if (!at_path) return std::unexpected(std::move(at_path.error()));
    if (*at_path) {
        // Equal fingerprints are possible here when rows does not include the row at this path. A
        // row without a fingerprint compares unequal, so it is answered for joining and can
        // receive one.
        if ((*at_path)->file_hash == fingerprint) return FileOnRecord{true, {}};
        return FileOnRecord{true, {(*at_path)->file}};
    }
    // For example, if row 4 records a/x, that file is gone and nothing records b/x, then a file of
    // the same fingerprint found at b/x answers row 4 to be moved.
    auto moved_here = row_found_at(rows, path, gone);
    if (!moved_here) return FileOnRecord{};
    return FileOnRecord{false, {std::move(*moved_here)}};
}

sqlite::result<std::int64_t> join_game_rows(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            const GameFileNow& file) {
    // The lowest id is searched for because callers may put the row the file stands for first,
    // whatever its age.
    const auto oldest = std::min_element(rows.begin(), rows.end(),
                                         [](const RecordedFile& a, const RecordedFile& b) { return a.id < b.id; });
    // An empty list has no row to keep, and the iterator must not be read below.
    if (oldest == rows.end()) return std::unexpected(sqlite::Error("Aucun jeu à déplacer", SQLITE_MISUSE));
    const std::int64_t kept = oldest->id;
    // Folding comes before the move because it deletes the other rows and so frees their paths.
    // With row 3 at /a, row 7 at /b and the file now at /b, row 7 must be gone before row 3 can
    // take /b. A failure in either step fails the whole savepoint.
    auto joined = sqlite::in_transaction(conn, sqlite::Kind::Savepoint, [&]() -> sqlite::result<void> {
        if (auto folded = fold_rows_into(conn, kept, rows); !folded) return folded;
        return move_game_file(conn, kept, file);
    });
    if (!joined) return std::unexpected(std::move(joined.error()));
    // Cover files are outside the database and no rollback restores them, so they are touched only
    // once the savepoint has succeeded.
    take_covers(conn, kept, rows);
    return kept;
}

// Expects folder without a trailing slash, since one is added to build the range.
std::expected<std::vector<std::string>, std::string> recorded_paths_below(sqlite::Connection& conn,
                                                                          std::string_view folder) {
    // Below folder: the texts from "folder/" up to "folder0", '0' being the byte after '/'.
    const std::string from = std::string(folder) + "/", to = std::string(folder) + "0";
    // A range treats % and _ in folder names as plain characters, unlike LIKE. For /g/snes it runs
    // from /g/snes/ up to /g/snes0, so /g/snes/a is inside and /g/snes2/a is not.
    return collect_rows<std::string>(
        conn, "SELECT file_path FROM games WHERE file_path >= ?1 AND file_path < ?2 ORDER BY file_path",
        list_texts("watcher"), [](const sqlite::Statement& row) { return row.text(0); }, from, to);
}

// An empty answer can mean that the first track has no row, that nothing needed changing, or that
// only the console changed.
sqlite::result<std::vector<RecordedFile>> join_disc_tracks(sqlite::Connection& conn, std::string_view first_track,
                                                           const std::vector<std::string>& later_tracks,
                                                           std::string_view console_id) {
    auto first = recorded_at(conn, first_track);
    if (!first) return std::unexpected(std::move(first.error()));
    std::vector<RecordedFile> later;
    if (!*first) return later;
    for (const auto& track : later_tracks) {
        auto row = recorded_at(conn, track);
        if (!row) return std::unexpected(std::move(row.error()));
        // Tracks without a row are skipped, and so is one that resolves to the first track's own
        // row, which must not be folded into itself.
        if (*row && (*row)->file.id != (*first)->file.id) later.push_back(std::move((*row)->file));
    }
    const std::int64_t kept = (*first)->file.id;
    // Makes a repeated call harmless: once the tracks are folded and the console is set, no
    // transaction is opened.
    if (later.empty() && (*first)->console_id == console_id) return later;
    // The console change and the folds share a savepoint, so the disc is not left half joined. The
    // kept row's name, path and fingerprint remain those of the first track.
    auto joined = sqlite::in_transaction(conn, sqlite::Kind::Savepoint, [&]() -> sqlite::result<void> {
        auto console = sqlite::execute_cached(conn, "UPDATE games SET console_id = ?2 WHERE id = ?1", kept, console_id);
        if (!console) return std::unexpected(std::move(console.error()));
        return fold_rows_into(conn, kept, later);
    });
    if (!joined) return std::unexpected(std::move(joined.error()));
    take_covers(conn, kept, later);
    // These rows no longer exist in the database; their ids and paths only tell the caller what
    // was folded.
    return later;
}

}  // namespace korvane
