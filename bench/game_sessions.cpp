// A game's play history (get_game_sessions) for a game with 2,000,000 sessions, against a game with 200, and the
// longest another command (get_settings) waits for the shared connection while the history is read again and
// again; beside them, the same with the sessions indexed by game alone, as libraries of earlier versions were.
// Prints the times and the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "library/database.h"
#include "library/settings.h"
#include "library/stats.h"
#include "support/log.h"
#include "session_library.h"
#include "temporary_library.h"

namespace {
using korvane::Database;

constexpr int runs = 5;
constexpr int settings_calls = 20;
constexpr std::int64_t played_a_lot = 1;
constexpr std::int64_t played_a_little = 2;

// Sessions of one game, started a minute apart, the newest last.
void add_sessions_of(Database& db, std::int64_t game_id, long count) {
    exec(db, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                         "INSERT INTO sessions (game_id, started_at, ended_at, duration, core_used) "
                         "SELECT {}, strftime('%Y-%m-%dT%H:%M:%S+00:00', '2020-01-01', '+' || i || ' minutes'), "
                         "'2026-01-01T01:00:00+00:00', 60, 'snes9x' FROM n",
                         count, game_id));
}

void read_history(Database& db, std::int64_t game_id) {
    auto sessions = korvane::query_game_sessions(db, game_id);
    if (!sessions || sessions->empty()) throw std::runtime_error("get_game_sessions failed");
}

// The longest a get_settings waits while another thread reads the big game's history again and again, a
// millisecond apart.
double worst_settings_wait_beside_history(Database& db) {
    std::atomic<bool> reading = true;
    std::thread history([&] {
        while (reading) {
            read_history(db, played_a_lot);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    double worst = 0;
    for (int i = 0; i < settings_calls; ++i) {
        worst = std::max(worst, elapsed_ms([&] {
                             if (!korvane::query_settings(db)) throw std::runtime_error("get_settings failed");
                         }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    reading = false;
    history.join();
    return worst;
}

struct Figures {
    double little;
    double a_lot;
    double settings_alone;
    double settings_beside;
};

Figures measure(Database& db) {
    return {best_ms(runs, [&] { read_history(db, played_a_little); }),
            best_ms(runs, [&] { read_history(db, played_a_lot); }),
            best_ms(runs, [&] { (void)korvane::query_settings(db); }), worst_settings_wait_beside_history(db)};
}

}  // namespace

int main() {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    TemporaryLibrary library;
    Database& db = library.db();
    exec(db,
         "INSERT INTO games (id, name, file_path, console_id, added_at) VALUES "
         "(1, 'A lot', '/roms/a.sfc', 'snes', '2020-01-01T00:00:00+00:00'), "
         "(2, 'A little', '/roms/b.sfc', 'snes', '2020-01-01T00:00:00+00:00')");
    add_sessions_of(db, played_a_little, 200);
    add_sessions_of(db, played_a_lot, 2000000);
    const Figures now = measure(db);
    exec(db, "DROP INDEX idx_sessions_game_started; CREATE INDEX idx_sessions_game ON sessions(game_id)");
    const Figures before = measure(db);
    for (const auto& [what, figures] :
         {std::pair{"indexed by game and start", now}, {"indexed by game alone", before}}) {
        fmt::print(
            "{}: get_game_sessions 200 sessions {:8.3f} ms, 2,000,000 sessions {:8.3f} ms; get_settings alone "
            "{:.3f} ms, longest beside the long history {:8.3f} ms\n",
            what, figures.little, figures.a_lot, figures.settings_alone, figures.settings_beside);
    }
    fmt::print("ratio get_game_sessions 2,000,000 / 200 sessions: {:.2f}x (target <= 2x; by game alone {:.0f}x)\n",
               now.a_lot / now.little, before.a_lot / before.little);
    fmt::print("ratio get_settings longest wait beside it / alone: {:.2f}x (by game alone {:.0f}x)\n",
               now.settings_beside / now.settings_alone, before.settings_beside / before.settings_alone);
}
