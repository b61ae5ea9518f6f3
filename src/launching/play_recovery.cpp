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

const auto& launcher_log() {
    static const auto logger = log::target("korvane_lib::launcher");
    return logger;
}

struct PlayEnd {
    std::string ended_at;
    std::int64_t duration = 0;
};

// The last file RetroArch wrote for the game in the session's window ends the play; with none, the play ends
// where it began. Either way it ends no later than now: a file or a start dated ahead is no end to keep.
PlayEnd established_end(Database& db, const OpenSession& session, const std::string& now) {
    const PlayEnd at_start{std::min(session.started_at, now), 0};
    const auto window = play_window_of_session(db, session.id);
    const auto game = load_game_for_saves(db, session.game_id);
    if (!window || !*window || !game) return at_start;
    const auto last = last_written_in(db, *game, **window);
    if (!last) return at_start;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*last - (*window)->since).count();
    const auto ended = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(*last));
    return {std::min(rfc3339_utc(ended), now), std::max<std::int64_t>(seconds, 0)};
}

void close_left_open_sessions(Database& db) {
    auto sessions = open_sessions(db);
    if (!sessions) {
        launcher_log()->warn("Sessions non fermées illisibles : {}", sessions.error());
        return;
    }
    const std::string now = now_rfc3339_utc();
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

void index_unwatched_plays(Database& db) {
    auto games = games_with_play_windows(db);
    if (!games) {
        launcher_log()->warn("Erreur indexation save states : {}", games.error());
        return;
    }
    for (const auto game_id : *games) {
        if (auto indexed = index_unwatched_save_states(db, game_id); !indexed) {
            launcher_log()->warn("Erreur indexation save states : {}", indexed.error());
        }
    }
}

}  // namespace

void recover_unwatched_plays(Database& db) {
    // The plays found here are over: their windows end now, so that what is written later (a slot the player
    // deletes and RetroArch's file of it left behind) is never taken for them.
    // A file stamped in the same tick of the file system's clock as now was written before now.
    const auto now = session_start_instant() + std::filesystem::file_time_type::duration(1);
    if (auto closed = close_play_windows(db, now); !closed) {
        launcher_log()->warn("Fenêtres de sauvegardes non fermées : {}", closed.error());
    }
    close_left_open_sessions(db);
    index_unwatched_plays(db);
}

}  // namespace korvane
