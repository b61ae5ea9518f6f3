/*
 * Answers library-wide play figures and one game's recent sessions. Figures over games are
 * computed by a query at each call, while figures over sessions come from session_totals, a
 * one-row table that triggers adjust on writes to sessions, so reading them needs no scan.
 * keep_session_totals must have run on the database before query_global_stats, which fails if that
 * table is missing. Errors travel up as results, and the public functions turn them into text.
 */
#include "library/stats.h"

#include <cmath>
#include <optional>
#include <utility>

#include "library/database.h"
#include "support/json.h"
#include "support/row_list.h"
#include "support/transaction.h"

namespace korvane {
namespace {

// The order is that of the started_at text, so it is by time as long as the rows share one format
// and offset.
constexpr const char* game_sessions_sql =
    "SELECT id, game_id, started_at, ended_at, duration, core_used FROM sessions WHERE game_id = ?1 "
    "ORDER BY started_at DESC LIMIT 50";

// The figures over sessions, kept as sessions are written: finished sessions, those of them that lasted, and the
// seconds these lasted (real, as a sum of durations of any type averages without overflow).
constexpr const char* session_totals_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS session_totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    ended_sessions INTEGER NOT NULL,
    timed_sessions INTEGER NOT NULL,
    timed_seconds REAL NOT NULL
);
)sql";

// Filled from the sessions once, when the table has no row yet: a whole-table scan, which every later start skips.
constexpr const char* session_totals_filled_sql = "SELECT EXISTS (SELECT 1 FROM session_totals)";
// An aggregate without GROUP BY gives one row even over an empty table, so the row with id 1 is
// made in any case. A CASE without ELSE gives NULL, which COUNT skips, and TOTAL gives 0.0 where
// SUM would give a NULL that the column refuses. Three sessions, one ended after 120 seconds, one
// ended with 0 and one open, give 2 ended, 1 timed and 120.0 seconds.
constexpr const char* session_totals_fill_sql = R"sql(
INSERT INTO session_totals
    SELECT 1, COUNT(ended_at), COUNT(CASE WHEN ended_at IS NOT NULL AND duration > 0 THEN 1 END),
           TOTAL(CASE WHEN ended_at IS NOT NULL AND duration > 0 THEN duration END)
    FROM sessions;
)sql";

// A condition counts as 0 or 1 in SQLite, so it can be added directly. The update trigger takes
// off what the old row contributed and adds what the new one does: closing an open session with 90
// seconds adds 1, 1 and 90.0, and correcting those 90 to 0 takes 1 and 90.0 off the timed figures
// but leaves the ended count. The conditions must match those of the fill statement, or the totals
// drift from the sessions.
constexpr const char* session_totals_triggers_sql = R"sql(
CREATE TRIGGER IF NOT EXISTS session_totals_insert AFTER INSERT ON sessions BEGIN
    UPDATE session_totals SET
        ended_sessions = ended_sessions + (NEW.ended_at IS NOT NULL),
        timed_sessions = timed_sessions + (NEW.ended_at IS NOT NULL AND NEW.duration > 0),
        timed_seconds = timed_seconds + (CASE WHEN NEW.ended_at IS NOT NULL AND NEW.duration > 0
                                              THEN NEW.duration + 0.0 ELSE 0.0 END);
END;
CREATE TRIGGER IF NOT EXISTS session_totals_delete AFTER DELETE ON sessions BEGIN
    UPDATE session_totals SET
        ended_sessions = ended_sessions - (OLD.ended_at IS NOT NULL),
        timed_sessions = timed_sessions - (OLD.ended_at IS NOT NULL AND OLD.duration > 0),
        timed_seconds = timed_seconds - (CASE WHEN OLD.ended_at IS NOT NULL AND OLD.duration > 0
                                              THEN OLD.duration + 0.0 ELSE 0.0 END);
END;
CREATE TRIGGER IF NOT EXISTS session_totals_update AFTER UPDATE OF ended_at, duration ON sessions BEGIN
    UPDATE session_totals SET
        ended_sessions = ended_sessions - (OLD.ended_at IS NOT NULL) + (NEW.ended_at IS NOT NULL),
        timed_sessions = timed_sessions - (OLD.ended_at IS NOT NULL AND OLD.duration > 0)
                                        + (NEW.ended_at IS NOT NULL AND NEW.duration > 0),
        timed_seconds = timed_seconds - (CASE WHEN OLD.ended_at IS NOT NULL AND OLD.duration > 0
                                              THEN OLD.duration + 0.0 ELSE 0.0 END)
                                      + (CASE WHEN NEW.ended_at IS NOT NULL AND NEW.duration > 0
                                              THEN NEW.duration + 0.0 ELSE 0.0 END);
END;
)sql";

// Read only while the sessions table is there: the figures of a table that cannot be read are refused.
constexpr const char* session_totals_read_sql =
    "SELECT ended_sessions, timed_sessions, timed_seconds FROM session_totals "
    "WHERE EXISTS (SELECT 1 FROM sessions)";

struct MostPlayed {
    std::int64_t id = 0;
    std::string name;
    std::int64_t time = 0;
};

// A figure's one row. A statement that fails is an error; no row, or a value of another type, is none.
template <class T, class ReadRow>
sqlite::result<std::optional<T>> single_row(sqlite::Connection& conn, std::string_view sql, ReadRow read_row) {
    // Two optionals are nested here: the outer one is empty when there is no row, the inner one
    // when the row's value could not be read.
    auto row = sqlite::query_optional_row<std::optional<T>>(
        conn, sql, [&](const sqlite::Statement& statement) -> sqlite::result<std::optional<T>> {
            auto value = read_row(statement);
            // The read error is dropped on purpose, so an odd value costs one figure and not the
            // whole answer.
            return value ? std::optional<T>(std::move(*value)) : std::nullopt;
        });
    if (!row) return std::unexpected(std::move(row.error()));
    // Folds both empty cases into one.
    return row->value_or(std::nullopt);
}

sqlite::result<std::int64_t> count(sqlite::Connection& conn, std::string_view sql) {
    auto value = single_row<std::int64_t>(conn, sql, [](const sqlite::Statement& row) { return row.integer(0); });
    if (!value) return std::unexpected(value.error());
    return value->value_or(0);
}

// The query has no second sort key, so which of several games with equal time is answered is not
// fixed.
sqlite::result<std::optional<MostPlayed>> query_most_played_game(sqlite::Connection& conn) {
    auto most = single_row<MostPlayed>(
        conn, "SELECT id, name, total_play_time FROM games ORDER BY total_play_time DESC LIMIT 1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            MostPlayed game{take(row.integer(0)), take(row.text(1)), take(row.integer(2))};
            return take.finish(std::move(game));
        });
    // The list is sorted by time, so a first game under one second means that no game has play
    // time to show. An error skips this test and is returned as it is.
    if (most && *most && (*most)->time < 1) return std::nullopt;
    return most;
}

// The console whose games add up to the most play time; none until some game has been played.
sqlite::result<std::optional<std::string>> query_favorite_console(sqlite::Connection& conn) {
    struct Console {
        std::string id;
        double time = 0;  // a sum over real play times is real
    };
    auto top = single_row<Console>(
        conn,
        "SELECT console_id, SUM(total_play_time) FROM games GROUP BY console_id ORDER BY SUM(total_play_time) DESC "
        "LIMIT 1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            Console console{take(row.text(0)), take(row.real(1))};
            return take.finish(std::move(console));
        });
    if (!top) return std::unexpected(top.error());
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // gives no console.
    if (!*top || !((*top)->time > 0)) return std::nullopt;
    return std::move((*top)->id);
}

struct SessionTotals {
    std::int64_t ended = 0;
    std::int64_t timed = 0;
    double seconds = 0;
};

// No row (no session yet) is all zeros.
sqlite::result<SessionTotals> read_session_totals(sqlite::Connection& conn) {
    auto totals = single_row<SessionTotals>(conn, session_totals_read_sql, [](const sqlite::Statement& row) {
        sqlite::RowReader take;
        SessionTotals read{take(row.integer(0)), take(row.integer(1)), take(row.real(2))};
        return take.finish(std::move(read));
    });
    if (!totals) return std::unexpected(totals.error());
    // The EXISTS in the query hides the row while sessions is empty, so deleting the last session
    // also brings this back to zeros.
    return totals->value_or(SessionTotals{});
}

// Whole seconds of the average duration of the sessions that lasted, fraction dropped; 0 when no value fits.
std::int64_t average_seconds(const SessionTotals& totals) {
    // Avoids a division by zero when no session has lasted.
    if (totals.timed <= 0) return 0;
    const double average = totals.seconds / static_cast<double>(totals.timed);
    if (!std::isfinite(average)) return 0;
    // Three timed sessions of 200 seconds together average 66.67 and give 66.
    const double whole = std::trunc(average);
    // Converting a double outside the range of int64 is undefined behaviour. The type ends near
    // 9.22e18, so the bound stays just below it.
    if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
    return static_cast<std::int64_t>(whole);
}

// The three counts over games, in the order they are read.
constexpr std::pair<std::int64_t GlobalStats::*, const char*> counted_figures[] = {
    {&GlobalStats::total_games, "SELECT COUNT(*) FROM games"},
    {&GlobalStats::total_play_time, "SELECT COALESCE(SUM(total_play_time), 0) FROM games"},
    {&GlobalStats::games_played, "SELECT COUNT(*) FROM games WHERE play_count > 0"},
};

// Runs its queries one after another and stops at the first that fails, so a partly filled result
// is never returned.
sqlite::result<GlobalStats> read_global_stats(sqlite::Connection& conn) {
    GlobalStats stats;
    for (const auto& [field, sql] : counted_figures) {
        auto value = count(conn, sql);
        if (!value) return std::unexpected(value.error());
        // The table pairs a member pointer with its query, so another plain count over games needs
        // only a new entry there.
        stats.*field = *value;
    }
    auto most = query_most_played_game(conn);
    if (!most) return std::unexpected(most.error());
    // Without a most played game, the id and name stay empty and the time stays 0.
    if (*most) {
        stats.most_played_game_id = (*most)->id;
        stats.most_played_game_name = std::move((*most)->name);
        stats.most_played_time = (*most)->time;
    }
    auto favorite = query_favorite_console(conn);
    if (!favorite) return std::unexpected(favorite.error());
    stats.favorite_console = std::move(*favorite);
    auto totals = read_session_totals(conn);
    if (!totals) return std::unexpected(totals.error());
    // Only ended sessions count here, while query_game_sessions also lists open ones, so the two
    // can differ during a play.
    stats.total_sessions = totals->ended;
    stats.avg_session_duration = average_seconds(*totals);
    return stats;
}

// Column order is that of game_sessions_sql; the two texts can be absent, and any other column
// that fails to read fails the row.
sqlite::result<Session> map_session_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Session session{take(row.integer(0)),       take(row.integer(1)), take(row.text(2)),
                    take(row.optional_text(3)), take(row.integer(4)), take(row.optional_text(5))};
    return take.finish(std::move(session));
}

// The table comes first, as the fill and the triggers write to it. It has to run inside a
// transaction: a session written between the fill and the triggers would otherwise be missing from
// the totals for good.
sqlite::result<void> make_session_totals(sqlite::Connection& conn) {
    if (auto made = conn.exec(session_totals_table_sql); !made) return made;
    auto filled = count(conn, session_totals_filled_sql);
    if (!filled) return std::unexpected(filled.error());
    // A second fill would break on the primary key, since it inserts id 1 again.
    if (*filled == 0) {
        if (auto fill = conn.exec(session_totals_fill_sql); !fill) return fill;
    }
    // IF NOT EXISTS leaves a trigger of the same name untouched, so editing the text above does
    // not change databases that already have it.
    return conn.exec(session_totals_triggers_sql);
}

}  // namespace

std::expected<void, std::string> keep_session_totals(sqlite::Connection& conn) {
    // Immediate takes SQLite's write lock at the start, which keeps other connections from writing
    // sessions between the count and the triggers.
    auto made = sqlite::in_transaction(conn, sqlite::Kind::Immediate, [&] { return make_session_totals(conn); });
    if (!made) return std::unexpected(std::move(made.error()));
    return {};
}

void to_json(nlohmann::ordered_json& out, const GlobalStats& stats) {
    out = nlohmann::ordered_json{
        {"total_games", stats.total_games},
        {"total_play_time", stats.total_play_time},
        {"total_sessions", stats.total_sessions},
        {"games_played", stats.games_played},
        {"most_played_game_id", stats.most_played_game_id},
        {"most_played_game_name", stats.most_played_game_name},
        {"most_played_time", stats.most_played_time},
        {"favorite_console", stats.favorite_console},
        {"avg_session_duration", stats.avg_session_duration},
    };
}

std::expected<GlobalStats, std::string> query_global_stats(Database& db) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    // conn holds the lock through all the queries, so writes through the shared connection cannot
    // fall between two figures.
    auto stats = read_global_stats(**conn);
    if (!stats) return std::unexpected("Erreur lecture statistiques : " + stats.error());
    return std::move(*stats);
}

std::expected<std::vector<Session>, std::string> query_game_sessions(Database& db, std::int64_t game_id) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    // A game without sessions, or an id that no session has, gives an empty list and not an error.
    return collect_rows<Session>(**conn, game_sessions_sql, list_texts("sessions"), map_session_rows, game_id);
}

}  // namespace korvane
