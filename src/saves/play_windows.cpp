/*
 * Keeps the table `unindexed_plays`, one row per play whose files are still to be indexed, with
 * the start and end of its span of file time. Starting a play ends the spans still open and adds a
 * row without an end, so consecutive plays share a boundary and do not overlap. Indexing code can
 * read the windows of a game or a session, then have the game's rows deleted. Each public function
 * locks the database for its own duration, and the helpers work on a connection already locked.
 */
#include "saves/play_windows.h"

#include "library/database.h"
#include "support/row_list.h"
#include "support/statements.h"

namespace korvane {
namespace {

using file_time = std::filesystem::file_time_type;

// The raw tick count of the file clock, with no conversion. Its epoch and tick length belong to
// the standard library in use, so the number is meaningful only when read back through restored()
// with the same clock.
std::int64_t stored(file_time instant) { return instant.time_since_epoch().count(); }

file_time restored(std::int64_t count) { return file_time(file_time::duration(count)); }

// The column positions follow the order of window_columns; change the two together.
sqlite::result<PlayWindow> read_window(const sqlite::Statement& row) {
    sqlite::RowReader take;
    const auto session_id = take(row.integer(0));
    const auto since = take(row.integer(1));
    const auto until = take(row.optional_integer(2));
    // A NULL files_until becomes an empty optional, which PlayWindow::holds treats as a span
    // without an end.
    PlayWindow window{session_id, restored(since), until ? std::optional(restored(*until)) : std::nullopt};
    return take.finish(std::move(window));
}

constexpr const char* window_columns = "SELECT session_id, files_since, files_until FROM unindexed_plays ";

}  // namespace

namespace {

// Touches only rows without an end, so a window that has already ended keeps its earlier end.
sqlite::result<int> close_open_windows(sqlite::Connection& conn, file_time until) {
    return sqlite::execute(conn, "UPDATE unindexed_plays SET files_until = ?1 WHERE files_until IS NULL",
                           stored(until));
}

}  // namespace

std::expected<void, std::string> close_play_windows(Database& db, file_time until) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    if (auto ended = close_open_windows(**conn, until); !ended) return std::unexpected(ended.error());
    return {};
}

std::expected<void, std::string> open_play_window(Database& db, std::int64_t session_id, std::int64_t game_id,
                                                  file_time since) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // This must come before the INSERT: the new row has no end either, and would be closed at its
    // own start. With since = 100, an open window from 40 becomes 40 to 100 and the new one starts
    // at 100; a file written at exactly 100 belongs to the new play.
    if (auto ended = close_open_windows(**conn, since); !ended) return std::unexpected(ended.error());
    if (auto opened = sqlite::execute(
            **conn, "INSERT INTO unindexed_plays (session_id, game_id, files_since) VALUES (?1, ?2, ?3)", session_id,
            game_id, stored(since));
        !opened) {
        return std::unexpected(opened.error());
    }
    return {};
}

std::expected<std::vector<PlayWindow>, std::string> play_windows_of(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<PlayWindow>(**conn, std::string(window_columns) + "WHERE game_id = ?1 ORDER BY files_since",
                                    list_texts("unindexed_plays"), read_window, game_id);
}

// A session without a window is a success holding an empty optional; only a failed lock or query
// is an error.
std::expected<std::optional<PlayWindow>, std::string> play_window_of_session(Database& db, std::int64_t session_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto window = sqlite::query_optional_row<PlayWindow>(**conn, std::string(window_columns) + "WHERE session_id = ?1",
                                                         read_window, session_id);
    if (!window) return std::unexpected(window.error());
    return std::move(*window);
}

std::expected<std::vector<std::int64_t>, std::string> games_with_play_windows(Database& db) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // DISTINCT because a game played several times before being indexed has several rows.
    return collect_rows<std::int64_t>(**conn, "SELECT DISTINCT game_id FROM unindexed_plays ORDER BY game_id",
                                      list_texts("unindexed_plays"),
                                      [](const sqlite::Statement& row) { return row.integer(0); });
}

std::expected<void, std::string> forget_play_windows(Database& db, std::int64_t game_id, bool only_ended) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto forgotten =
        only_ended ? sqlite::execute(
                         **conn, "DELETE FROM unindexed_plays WHERE game_id = ?1 AND files_until IS NOT NULL", game_id)
                   : sqlite::execute(**conn, "DELETE FROM unindexed_plays WHERE game_id = ?1", game_id);
    if (!forgotten) return std::unexpected(forgotten.error());
    return {};
}

}  // namespace korvane
