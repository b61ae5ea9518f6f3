// The statistics screen's figures (get_global_stats) over 50,000 games with 8 million sessions, against the same
// library with 200,000 sessions; beside them, the two whole-table session queries the figures would take without
// their kept totals, and the longest another command waits for the shared connection while the figures are read
// again and again. Prints the times and the ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "library/database.h"
#include "library/stats.h"
#include "support/log.h"
#include "support/statements.h"
#include "session_library.h"
#include "temporary_library.h"

namespace {
namespace fs = std::filesystem;
using korvane::Database;

constexpr int runs = 15;

void read_figures(Database& db) {
    if (!korvane::query_global_stats(db)) throw std::runtime_error("get_global_stats failed");
}

void scan_sessions(Database& db) {
    auto conn = db.lock();
    for (const char* sql : {"SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL",
                            "SELECT COALESCE(AVG(duration), 0) FROM sessions WHERE duration > 0 AND ended_at IS NOT "
                            "NULL"}) {
        auto row = korvane::sqlite::query_row<double>(**conn, sql,
                                                      [](const korvane::sqlite::Statement& r) { return r.real(0); });
        if (!row) throw std::runtime_error("scan failed");
    }
}

// The longest wait for the shared connection of a small command while another thread reads the figures again
// and again, a millisecond apart.
double worst_wait_beside_figures(Database& db) {
    std::atomic<bool> reading = true;
    std::thread figures([&] {
        while (reading) {
            read_figures(db);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    double worst = 0;
    for (int i = 0; i < 100; ++i) {
        worst = std::max(worst, elapsed_ms([&] { (void)db.lock(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    reading = false;
    figures.join();
    return worst;
}

}  // namespace

int main() {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    TemporaryLibrary library;
    korvane::Database& db = library.db();
    add_games(db);
    add_sessions_up_to(db, 200000, 100);
    const double small = best_ms(runs, [&] { read_figures(db); });
    const double small_scan = best_ms(runs, [&] { scan_sessions(db); });
    add_sessions_up_to(db, 8000000, 100);
    const double large = best_ms(runs, [&] { read_figures(db); });
    const double large_scan = elapsed_ms([&] { scan_sessions(db); });
    const double wait = worst_wait_beside_figures(db);
    fmt::print("get_global_stats, {} games:   200,000 sessions {:7.2f} ms   8,000,000 sessions {:7.2f} ms\n",
               bench_games, small, large);
    fmt::print("  the two session queries as whole-table scans: {:7.1f} ms and {:7.1f} ms\n", small_scan, large_scan);
    fmt::print("  longest wait of another command for the connection meanwhile: {:.2f} ms\n", wait);
    fmt::print("ratio get_global_stats 8,000,000 / 200,000 sessions: {:.2f}x (target <= 2x)\n", large / small);
}
