#include "stats.h"

#include <cmath>

#include "database.h"
#include "support/row_list.h"

namespace korvane {
namespace {

constexpr const char* game_sessions_sql =
    "SELECT id, game_id, started_at, ended_at, duration, core_used FROM sessions WHERE game_id = ?1 "
    "ORDER BY started_at DESC LIMIT 50";

struct MostPlayed {
    std::int64_t id = 0;
    std::string name;
    std::int64_t time = 0;
};

template <class T, class ReadRow>
std::optional<T> single_row(sqlite::Connection& conn, std::string_view sql, ReadRow read_row) {
    auto value = sqlite::query_row<T>(conn, sql, read_row);
    return value ? std::optional<T>(std::move(*value)) : std::nullopt;
}

std::int64_t count(sqlite::Connection& conn, std::string_view sql) {
    return single_row<std::int64_t>(conn, sql, [](const sqlite::Statement& row) { return row.integer(0); })
        .value_or(0);
}

std::optional<MostPlayed> query_most_played_game(sqlite::Connection& conn) {
    auto most = single_row<MostPlayed>(
        conn, "SELECT id, name, total_play_time FROM games ORDER BY total_play_time DESC LIMIT 1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            MostPlayed game{take(row.integer(0)), take(row.text(1)), take(row.integer(2))};
            return take.finish(std::move(game));
        });
    if (!most || most->time < 1) return std::nullopt;
    return most;
}

// The console whose games add up to the most play time; none until some game has been played.
std::optional<std::string> query_favorite_console(sqlite::Connection& conn) {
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
    if (!top || !(top->time > 0)) return std::nullopt;
    return std::move(top->id);
}

// Whole seconds of the average, fraction dropped; 0 when no value fits.
std::int64_t average_seconds(sqlite::Connection& conn) {
    const auto average = single_row<double>(
        conn, "SELECT COALESCE(AVG(duration), 0) FROM sessions WHERE duration > 0 AND ended_at IS NOT NULL",
        [](const sqlite::Statement& row) { return row.real(0); });
    if (!average || !std::isfinite(*average)) return 0;
    const double whole = std::trunc(*average);
    if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
    return static_cast<std::int64_t>(whole);
}

sqlite::result<Session> map_session_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Session session{take(row.integer(0)),  take(row.integer(1)), take(row.text(2)),
                    take(row.optional_text(3)), take(row.integer(4)), take(row.optional_text(5))};
    return take.finish(std::move(session));
}

}  // namespace

std::expected<GlobalStats, std::string> query_global_stats(Database& db) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& c = **conn;
    GlobalStats stats;
    stats.total_games = count(c, "SELECT COUNT(*) FROM games");
    stats.total_play_time = count(c, "SELECT COALESCE(SUM(total_play_time), 0) FROM games");
    stats.total_sessions = count(c, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL");
    stats.games_played = count(c, "SELECT COUNT(*) FROM games WHERE play_count > 0");
    if (auto most = query_most_played_game(c)) {
        stats.most_played_game_id = most->id;
        stats.most_played_game_name = std::move(most->name);
        stats.most_played_time = most->time;
    }
    stats.favorite_console = query_favorite_console(c);
    stats.avg_session_duration = average_seconds(c);
    return stats;
}

std::expected<std::vector<Session>, std::string> query_game_sessions(Database& db, std::int64_t game_id) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<Session>(**conn, game_sessions_sql, list_texts("sessions"), map_session_rows, game_id);
}

}  // namespace korvane
