#include "launching/play_recovery.h"

#include <algorithm>
#include <chrono>

#include "library/database.h"
#include "saves/play_windows.h"
#include "saves/save_slots.h"
#include "saves/saves.h"
#include "library/sessions.h"
#include "support/log.h"
#include "support/time.h"

namespace korvane {
namespace {

const auto& launcher_log() { return log::logger(log::Target::Launcher); }

struct PlayEnd {
    std::string ended_at;
    std::int64_t duration = 0;
};

using file_time = std::filesystem::file_time_type;

// The last file RetroArch wrote for the game in the session's window ends the play; with none, the play ends
// where it began. Either way it ends no later than now: a file or a start dated ahead is no end to keep.
PlayEnd established_end(Database& db, const OpenSession& session, file_time now) {
    const PlayEnd at_start{std::min(session.started_at, file_time_rfc3339_utc(now)), 0};
    const auto window = play_window_of_session(db, session.id);
    const auto game = load_game_for_saves(db, session.game_id);
    if (!window || !*window || !game) return at_start;
    const auto last = last_written_in(db, *game, **window);
    if (!last) return at_start;
    const auto end = std::min(*last, now);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(end - (*window)->since).count();
    return {file_time_rfc3339_utc(end), std::max<std::int64_t>(seconds, 0)};
}

void close_left_open_sessions(Database& db, file_time now) {
    auto sessions = open_sessions(db);
    if (!sessions) {
        launcher_log()->warn("Sessions non fermées illisibles : {}", sessions.error());
        return;
    }
    for (const auto& session : *sessions) {
        const auto end = established_end(db, session, now);
        if (auto closed = close_abandoned_session(db, session.game_id, session.id, end.duration, end.ended_at);
            !closed) {
            launcher_log()->warn("Session {} non fermée : {}", session.id, closed.error());
            continue;
        }
        launcher_log()->info("Session {} restée ouverte fermée — jeu {}, durée {}s", session.id, session.game_id,
                             end.duration);
    }
}

void index_recovered_plays(Database& db) {
    auto games = games_with_play_windows(db);
    if (!games) {
        launcher_log()->warn("Erreur indexation save states : {}", games.error());
        return;
    }
    for (const auto game_id : *games) {
        if (auto indexed = index_recovered_save_states(db, game_id); !indexed) {
            launcher_log()->warn("Erreur indexation save states : {}", indexed.error());
        }
    }
}

}  // namespace

void recover_unwatched_plays(Database& db) {
    // A file stamped in the same tick of the file system's clock as now was written before now.
    const auto now = session_start_instant() + file_time::duration(1);
    close_left_open_sessions(db, now);
    index_recovered_plays(db);
    // The plays found here are over: a window left (its indexing failed) ends now, so that nothing written later
    // (RetroArch's file of a slot the player then deletes) is ever taken for them.
    if (auto closed = close_play_windows(db, now); !closed) {
        launcher_log()->warn("Fenêtres de sauvegardes non fermées : {}", closed.error());
    }
}

}  // namespace korvane
