// What the sessions cost every start: the library opened again (its session totals checked) and the sessions left
// open looked for, over 50,000 games with 8 million finished sessions, against the same library with 200,000;
// beside them, the whole-table scans these two steps would take without their check and their index. Prints the
// times and the ratio.
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "launching/play_recovery.h"
#include "library/database.h"
#include "support/log.h"
#include "support/statements.h"
#include "session_library.h"
#include "temporary_library.h"

namespace {
using korvane::Database;

constexpr int runs = 15;

// The start's steps over the sessions: the library opened (schema, totals) and the plays a crash left recovered.
void start() {
    auto db = korvane::database_new();
    if (!db) throw std::runtime_error(db.error());
    korvane::recover_unwatched_plays(**db);
}

void scan_sessions(Database& db) {
    auto conn = db.lock();
    for (const char* sql : {"SELECT COUNT(ended_at), TOTAL(duration) FROM sessions",
                            "SELECT COUNT(*) FROM sessions NOT INDEXED WHERE ended_at IS NULL"}) {
        auto row = korvane::sqlite::query_row<double>(**conn, sql,
                                                      [](const korvane::sqlite::Statement& r) { return r.real(0); });
        if (!row) throw std::runtime_error("scan failed");
    }
}

}  // namespace

int main() {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    TemporaryLibrary library;
    Database& db = library.db();
    add_games(db);
    add_sessions_up_to(db, 200000, 0);
    const double small = best_ms(runs, start);
    const double small_scan = best_ms(runs, [&] { scan_sessions(db); });
    add_sessions_up_to(db, 8000000, 0);
    const double large = best_ms(runs, start);
    const double large_scan = best_ms(runs, [&] { scan_sessions(db); });
    fmt::print("start-up session steps, {} games:   200,000 sessions {:7.2f} ms   8,000,000 sessions {:7.2f} ms\n",
               bench_games, small, large);
    fmt::print("  the two steps as whole-table scans: {:7.1f} ms and {:7.1f} ms\n", small_scan, large_scan);
    fmt::print("ratio start-up session steps 8,000,000 / 200,000 sessions: {:.2f}x (target <= 2x)\n", large / small);
}
