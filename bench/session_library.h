/*
 * Fills a library database with generated rows, one SQL statement per step, and times callables
 * with the steady clock. Games go in first, since sessions are spread over game ids 1 to
 * bench_games; sessions can then be topped up, so that one database is measured at a small and at
 * a larger total.
 */
#pragma once
// A library of many games and sessions for the benchmarks over sessions, and their timing helpers.
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "library/database.h"

inline constexpr int bench_games = 50000;

// Holds the connection lock until the statement is done. A failed lock or statement throws with
// the first 60 characters of the SQL.
inline void exec(korvane::Database& db, const std::string& sql) {
    auto conn = db.lock();
    if (!conn || !(*conn)->exec(sql)) throw std::runtime_error("exec: " + sql.substr(0, 60));
}

// Meant for an empty library, as a second call would generate the same file paths again.
inline void add_games(korvane::Database& db) {
    exec(db, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                         "INSERT INTO games (name, file_path, console_id, play_count, total_play_time, added_at) "
                         "SELECT printf('Game %06d', i), printf('/roms/snes/%06d.sfc', i), "
                         "CASE i % 3 WHEN 0 THEN 'gba' ELSE 'snes' END, i % 13, i * 60, '2026-01-01T00:00:00+00:00' "
                         "FROM n",
                         bench_games));
}

// Sessions up to `total`, spread over the games; one in `open_one_in` still open (none when 0).
inline void add_sessions_up_to(korvane::Database& db, long total, int open_one_in) {
    // SQL text spliced into the SELECT, hence the inner quotes. With open_one_in 100, sessions
    // 100, 200 and so on get NULL.
    const std::string ended = open_one_in > 0 ? fmt::format(
                                                    "CASE WHEN i % {} = 0 THEN NULL ELSE "
                                                    "'2026-01-01T01:00:00+00:00' END",
                                                    open_one_in)
                                              : "'2026-01-01T01:00:00+00:00'";
    // Numbering resumes after the rows present: from 200,000 to 8,000,000 it adds 7,800,000.
    // Session 50,000 falls to game 1.
    exec(db, fmt::format("WITH RECURSIVE n(i) AS (SELECT (SELECT COUNT(*) FROM sessions) + 1 UNION ALL "
                         "SELECT i + 1 FROM n WHERE i < {}) "
                         "INSERT INTO sessions (game_id, started_at, ended_at, duration, core_used) "
                         "SELECT i % {} + 1, '2026-01-01T00:00:00+00:00', {}, i % 7200, 'snes9x' "
                         "FROM n",
                         total, bench_games, ended));
}

inline double elapsed_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The minimum is the run least disturbed by other work; work must bear repeating.
inline double best_ms(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, elapsed_ms(work));
    return best;
}
