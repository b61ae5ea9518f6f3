/*
 * Writes and reads the rows of the sessions table from launch to exit. insert_session adds a row
 * with duration 0 and no end and answers its id, which the caller later hands to one of the
 * closing functions or to discard_session. Both closing functions share close_session, which also
 * adds the play to the game's row. A NULL ended_at is the one mark of an open session, and
 * open_sessions selects on it. Each function locks the connection for its own call, so no lock
 * spans a play.
 */
#include "library/sessions.h"

#include <fmt/format.h>

#include "library/database.h"
#include "support/json.h"
#include "support/row_list.h"
#include "support/time.h"

namespace korvane {

void to_json(nlohmann::ordered_json& out, const Session& session) {
    out = nlohmann::ordered_json{
        {"id", session.id},
        {"game_id", session.game_id},
        {"started_at", session.started_at},
        {"ended_at", session.ended_at},
        {"duration", session.duration},
        {"core_used", session.core_used},
    };
}

std::expected<std::int64_t, std::string> insert_session(Database& db, std::int64_t game_id, const std::string& core) {
    auto conn = db.lock("");
    if (!conn) return std::unexpected(conn.error());
    const std::string started_at = now_rfc3339_utc();
    if (auto inserted = sqlite::execute_prefixed(
            **conn, "INSERT INTO sessions (game_id, started_at, duration, core_used) VALUES (?1, ?2, 0, ?3)",
            "Erreur création session : ", game_id, started_at, core);
        !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    // The rowid belongs to the connection's latest insert, so it is read before conn gives the
    // lock back; after that, another insert could replace it.
    return (**conn).last_insert_rowid();
}

namespace {

// Closes the session at ended_at and counts the play; last_played is the SQL the game's last play becomes.
std::expected<void, std::string> close_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                               std::int64_t duration, const std::string& ended_at,
                                               std::string_view last_played) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    if (auto updated =
            sqlite::execute_prefixed(**conn, "UPDATE sessions SET ended_at = ?1, duration = ?2 WHERE id = ?3",
                                     "Erreur fin session : ", ended_at, duration, session_id);
        !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    // Binds ?1 to duration, ?2 to ended_at and ?3 to game_id. last_played is pasted in as SQL, so
    // it must stay fixed text from this code, and it reaches the end time as ?2.
    if (auto updated = sqlite::execute_prefixed(
            **conn,
            fmt::format("UPDATE games SET play_count = play_count + 1, total_play_time = total_play_time + ?1, "
                        "last_played_at = {} WHERE id = ?3",
                        last_played),
            "Erreur mise à jour stats jeu : ", duration, ended_at, game_id);
        !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> end_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                             std::int64_t duration) {
    // The clock is read before close_session waits for the lock, so a long wait does not move the
    // end of the session.
    return close_session(db, game_id, session_id, duration, now_rfc3339_utc(), "?2");
}

std::expected<void, std::string> close_abandoned_session(Database& db, std::int64_t game_id, std::int64_t session_id,
                                                         std::int64_t duration, const std::string& ended_at) {
    // Keeps the later of the two times: with 10:00 stored and an ended_at of 09:30 the same day,
    // 10:00 stays. The comparison is on text, so both must be written in the same format and
    // offset.
    return close_session(db, game_id, session_id, duration, ended_at,
                         "CASE WHEN last_played_at IS NULL OR last_played_at < ?2 THEN ?2 ELSE last_played_at END");
}

std::expected<std::vector<OpenSession>, std::string> open_sessions(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<OpenSession>(
        **conn, "SELECT id, game_id, started_at FROM sessions WHERE ended_at IS NULL ORDER BY id",
        list_texts("sessions"), [](const sqlite::Statement& row) -> sqlite::result<OpenSession> {
            sqlite::RowReader take;
            // The column numbers follow the order of the SELECT, so the two change together.
            OpenSession open{take(row.integer(0)), take(row.integer(1)), take(row.text(2))};
            return take.finish(std::move(open));
        });
}

// A session whose process never started is removed rather than left open.
void discard_session(Database& db, std::int64_t session_id) {
    auto conn = db.lock();
    if (!conn) return;
    (void)sqlite::execute(**conn, "DELETE FROM sessions WHERE id = ?1", session_id);
}

}  // namespace korvane
