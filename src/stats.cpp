/*
 * Reads the play statistics and one game's recent sessions from the database with fixed SQL. Both
 * public queries first take the database lock and then work on the connection it gives, passing
 * errors back as text. The global figures are gathered one statement at a time into a single
 * GlobalStats, and the first statement that fails ends the reading. Empty tables are no error:
 * counts become 0 and the favourites stay unset. The JSON conversion then gives the filled struct
 * its output keys.
 */
#include "stats.h"

#include <cmath>
#include <optional>
#include <utility>

#include "database.h"
#include "support/json.h"
#include "support/row_list.h"

namespace korvane {
namespace {

// The newest 50 sessions of one game. map_session_rows reads these columns by position, so the two
// must change together.
constexpr const char* game_sessions_sql =
    "SELECT id, game_id, started_at, ended_at, duration, core_used FROM sessions WHERE game_id = ?1 "
    "ORDER BY started_at DESC LIMIT 50";

// Filled by position from the query's columns, so the order of the fields matters.
struct MostPlayed {
    std::int64_t id = 0;
    std::string name;
    std::int64_t time = 0;
};

// A figure's one row. A statement that fails is an error; no row, or a value of another type, is none.
template <class T, class ReadRow>
sqlite::result<std::optional<T>> single_row(sqlite::Connection& conn, std::string_view sql, ReadRow read_row) {
    // Two optionals are nested here: the outer says whether a row came, the inner whether its
    // value could be read. The value_or at the end folds both into one.
    auto row = sqlite::query_optional_row<std::optional<T>>(
        conn, sql, [&](const sqlite::Statement& statement) -> sqlite::result<std::optional<T>> {
            auto value = read_row(statement);
            // A failed read is deliberately turned into none here; only a failing statement
            // reaches the caller as an error.
            return value ? std::optional<T>(std::move(*value)) : std::nullopt;
        });
    if (!row) return std::unexpected(std::move(row.error()));
    return row->value_or(std::nullopt);
}

// Also serves the sum of play times. A figure that is missing or not an integer counts as 0.
sqlite::result<std::int64_t> count(sqlite::Connection& conn, std::string_view sql) {
    auto value = single_row<std::int64_t>(conn, sql, [](const sqlite::Statement& row) { return row.integer(0); });
    if (!value) return std::unexpected(value.error());
    return value->value_or(0);
}

sqlite::result<std::optional<MostPlayed>> query_most_played_game(sqlite::Connection& conn) {
    auto most = single_row<MostPlayed>(
        conn, "SELECT id, name, total_play_time FROM games ORDER BY total_play_time DESC LIMIT 1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            MostPlayed game{take(row.integer(0)), take(row.text(1)), take(row.integer(2))};
            return take.finish(std::move(game));
        });
    // The rows are sorted by play time, so a top value of 0 means no game has been played, and an
    // arbitrary first game must not be named. An error in most skips this test and is returned
    // below.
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
    // Written as a negated comparison so that a NaN would also end up as none.
    if (!*top || !((*top)->time > 0)) return std::nullopt;
    return std::move((*top)->id);
}

// Whole seconds of the average, fraction dropped; 0 when no value fits.
sqlite::result<std::int64_t> average_seconds(sqlite::Connection& conn) {
    // Sessions still open or without a positive duration are left out, so they do not pull the
    // average down. Durations of 90 and 125 average 107.5 and give 107; with no matching session,
    // COALESCE gives 0.
    const auto average = single_row<double>(
        conn, "SELECT COALESCE(AVG(duration), 0) FROM sessions WHERE duration > 0 AND ended_at IS NOT NULL",
        [](const sqlite::Statement& row) { return row.real(0); });
    if (!average) return std::unexpected(average.error());
    if (!*average || !std::isfinite(**average)) return 0;
    const double whole = std::trunc(**average);
    // Converting a double outside the int64 range is undefined behaviour. The limit of 9.2e18 lies
    // just under the largest int64, about 9.223e18, so what passes can be converted.
    if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
    return static_cast<std::int64_t>(whole);
}

// The four counts, in the order they are read.
constexpr std::pair<std::int64_t GlobalStats::*, const char*> counted_figures[] = {
    {&GlobalStats::total_games, "SELECT COUNT(*) FROM games"},
    {&GlobalStats::total_play_time, "SELECT COALESCE(SUM(total_play_time), 0) FROM games"},
    {&GlobalStats::total_sessions, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"},
    {&GlobalStats::games_played, "SELECT COUNT(*) FROM games WHERE play_count > 0"},
};

// Gives either a complete set of figures or an error, never a partly filled struct.
sqlite::result<GlobalStats> read_global_stats(sqlite::Connection& conn) {
    GlobalStats stats;
    for (const auto& [field, sql] : counted_figures) {
        auto value = count(conn, sql);
        if (!value) return std::unexpected(value.error());
        // The table pairs a member pointer with its SQL, so a further count needs only another
        // entry there.
        stats.*field = *value;
    }
    auto most = query_most_played_game(conn);
    if (!most) return std::unexpected(most.error());
    if (*most) {
        stats.most_played_game_id = (*most)->id;
        stats.most_played_game_name = std::move((*most)->name);
        stats.most_played_time = (*most)->time;
    }
    auto favorite = query_favorite_console(conn);
    if (!favorite) return std::unexpected(favorite.error());
    stats.favorite_console = std::move(*favorite);
    auto average = average_seconds(conn);
    if (!average) return std::unexpected(average.error());
    stats.avg_session_duration = *average;
    return stats;
}

// Maps a single row. Braced initialisation evaluates from left to right, which keeps the reads in
// the column order of game_sessions_sql. Columns 3 and 5, ended_at and core_used, are read as
// optional because they may be NULL, as in a session that has not ended.
sqlite::result<Session> map_session_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Session session{take(row.integer(0)),       take(row.integer(1)), take(row.text(2)),
                    take(row.optional_text(3)), take(row.integer(4)), take(row.optional_text(5))};
    return take.finish(std::move(session));
}

}  // namespace

// The ordered type keeps the keys in the order written here, where plain json would sort them by
// name.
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

// The two prefixes tell a failed lock from a failed read in the text the caller gets.
std::expected<GlobalStats, std::string> query_global_stats(Database& db) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    auto stats = read_global_stats(**conn);
    if (!stats) return std::unexpected("Erreur lecture statistiques : " + stats.error());
    return std::move(*stats);
}

std::expected<std::vector<Session>, std::string> query_game_sessions(Database& db, std::int64_t game_id) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    // The game id is bound to ?1 and not pasted into the SQL text.
    return collect_rows<Session>(**conn, game_sessions_sql, list_texts("sessions"), map_session_rows, game_id);
}

}  // namespace korvane
