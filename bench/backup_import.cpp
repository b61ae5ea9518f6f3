// Library backup import at 2,000, 20,000 and 40,000 games (each with metadata, one in ten in a collection) into
// an empty library, best of three: the time per game at each size against that at 2,000, and the longest time
// another command waited for the shared connection meanwhile (it reads a setting every 10 ms), against the longest
// it waited right after each import, on the library just filled left alone for as long as the import took. Then the
// export of the library so filled, with the same measure of another command's wait and the most memory it added at
// once. Last, once, 200,000 games with 800-character descriptions (a file over 256 MiB): another command's longest
// wait, the most memory the import and the export each added at once, against the file's size and against that at
// 40,000 games, and what the export left held once it ended.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <malloc.h>

#include <fmt/format.h>

#include "maintenance/backup.h"
#include "library/database.h"
#include "library/settings.h"
#include "shell/events.h"
#include "support/log.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

struct CountingSink : shell::EventSink {
    std::atomic<std::size_t> events = 0;
    void emit(std::string, std::string) override { ++events; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_backup(const fs::path& file, int games, std::size_t description_length) {
    LibraryBackup backup;
    backup.exported_at = "2026-01-01T00:00:00+01:00";
    for (int i = 0; i < games; ++i) {
        BackupGame game;
        game.name = fmt::format("Game {:06} (USA)", i);
        game.file_path = fmt::format("/roms/set{:03}/Game {:06} (USA).sfc", i % 100, i);
        game.file_hash = fmt::format("{:032x}", i);
        game.console_id = "snes";
        game.play_count = i % 7;
        game.added_at = "2026-01-01T00:00:00+00:00";
        game.title = game.name;
        game.description = std::string(description_length, 'd');
        game.year = 1990 + i % 20;
        game.genre = "Action";
        game.rating = 3.5;
        backup.games.push_back(std::move(game));
    }
    for (int c = 0; c < 20; ++c) backup.collections.push_back({fmt::format("Collection {}", c), "📁", "t"});
    for (int i = 0; i < games; i += 10) {
        backup.collection_games.push_back({fmt::format("Collection {}", i % 20), backup.games[i].file_path, "t"});
    }
    std::ofstream(file, std::ios::binary) << serialize_library_backup(backup);
}

std::unique_ptr<Database> fresh_library(const fs::path& data_home) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    auto db = database_new();
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        std::exit(1);
    }
    return std::move(*db);
}

struct Point {
    double seconds = 1e9;
    double longest_wait_ms = 0;
    double peak_added_mib = 0;
    double kept_mib = 0;
    double file_mib = 0;
};

struct Round {
    Point imported;
    Point exported;
    double idle_ms = 0;  // the longest wait of another command on the library left alone after each import
};

// A figure of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == field) {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
    }
    std::fprintf(stderr, "no %s\n", field.c_str());
    std::exit(1);
}

// The resident memory now, its peak reset to it (what the process freed given back first).
double resident_now_mib() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_mib("VmRSS:");
}

// One run of work; meanwhile another thread reads a setting through the shared connection every 10 ms.
template <class Work>
Point time_beside_commands(Database& db, Work work) {
    std::atomic<bool> done = false;
    double longest_wait = 0;
    std::thread other([&] {
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            if (auto conn = db.lock()) (void)read_setting(**conn, "language");
            longest_wait = std::max(longest_wait, seconds_since(start) * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    work();
    const double elapsed = seconds_since(start);
    done = true;
    other.join();
    return {elapsed, longest_wait};
}

Point time_import(Database& db, const fs::path& file) {
    auto sink = std::make_shared<CountingSink>();
    const double before = resident_now_mib();
    Point point = time_beside_commands(db, [&] {
        auto imported = import_library(shell::AppHandle(sink), db, file.string());
        if (!imported) std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
        if (imported && !imported->errors.empty()) {
            std::fprintf(stderr, "import errors: %s\n", imported->errors[0].c_str());
        }
    });
    point.peak_added_mib = status_mib("VmHWM:") - before;
    return point;
}

Point time_export(Database& db, const fs::path& file) {
    auto sink = std::make_shared<CountingSink>();
    const double before = resident_now_mib();
    Point point = time_beside_commands(db, [&] {
        auto exported = export_library(shell::AppHandle(sink), file.string());
        if (!exported) std::fprintf(stderr, "export failed: %s\n", exported.error().c_str());
    });
    point.peak_added_mib = status_mib("VmHWM:") - before;
    point.kept_mib = std::max(0.0, resident_now_mib() - before);
    point.file_mib = static_cast<double>(fs::file_size(file)) / (1024 * 1024);
    return point;
}

// Another command's longest wait while the library is left alone for so long.
double idle_wait_ms(Database& db, double seconds) {
    const auto idle = std::chrono::duration<double>(seconds);
    return time_beside_commands(db, [&] { std::this_thread::sleep_for(idle); }).longest_wait_ms;
}

void print_wait_ratio(int games, const Round& round) {
    const Point& imported = round.imported;
    std::printf(
        "ratio longest wait of another command during the import of %d games / idle: %.1fx (%.1f ms against %.1f "
        "ms; target <= 100 ms)\n",
        games, imported.longest_wait_ms / std::max(round.idle_ms, 0.1), imported.longest_wait_ms, round.idle_ms);
}

Round import_point(const fs::path& root, int games, int rounds = 3, std::size_t description_length = 70) {
    fs::create_directories(root);
    const fs::path file = root / "backup.json";
    write_backup(file, games, description_length);
    Point best;
    double idle_ms = 0;
    std::unique_ptr<Database> filled;
    std::string waits;
    for (int round = 0; round < rounds; ++round) {
        filled = fresh_library(root / fmt::format("data{}", round));
        const Point point = time_import(*filled, file);
        const double idle_round_ms = idle_wait_ms(*filled, point.seconds);
        idle_ms = std::max(idle_ms, idle_round_ms);
        waits += fmt::format("{}{:.1f} (idle {:.1f})", waits.empty() ? "" : ", ", point.longest_wait_ms, idle_round_ms);
        best.seconds = std::min(best.seconds, point.seconds);
        best.longest_wait_ms = std::max(best.longest_wait_ms, point.longest_wait_ms);
        best.peak_added_mib = std::max(best.peak_added_mib, point.peak_added_mib);
    }
    best.file_mib = static_cast<double>(fs::file_size(file)) / (1024 * 1024);
    std::printf(
        "%6d games (%.1f MiB): import %.2f s, longest wait of another command %.1f ms (each round: %s ms), most "
        "memory added %.1f MiB\n",
        games, best.file_mib, best.seconds, best.longest_wait_ms, waits.c_str(), best.peak_added_mib);
    const Point exported = time_export(*filled, root / "export.json");
    std::printf(
        "%6d games: export %.2f s, longest wait of another command %.1f ms, most memory added %.1f MiB, kept "
        "after it %.1f MiB\n",
        games, exported.seconds, exported.longest_wait_ms, exported.peak_added_mib, exported.kept_mib);
    filled.reset();
    fs::remove_all(root);
    return {best, exported, idle_ms};
}

}  // namespace

int main() {
    log::install();
    spdlog::set_level(spdlog::level::warn);
    const fs::path root = fs::temp_directory_path() / fmt::format("korvane-backup-bench-{}", ::getpid());
    fs::create_directories(root);
    const Round base_round = import_point(root, 2000);
    const Point& base = base_round.imported;
    print_wait_ratio(2000, base_round);
    Round at_40000;
    for (int games : {20000, 40000}) {
        const Round round = import_point(root, games);
        const Point& point = round.imported;
        std::printf("ratio time per game at %d / at 2000 games: %.2fx (target <= 1.5x)\n", games,
                    point.seconds / games / (base.seconds / 2000));
        print_wait_ratio(games, round);
        at_40000 = round;
    }
    constexpr int enriched = 200000;
    const Round large_round = import_point(root, enriched, 1, 800);
    const Point& large = large_round.imported;
    const Point& exported = large_round.exported;
    print_wait_ratio(enriched, large_round);
    std::printf("ratio most memory added by the import / file size at %d games (%.0f MiB): %.3fx (target <= 0.1x)\n",
                enriched, large.file_mib, large.peak_added_mib / large.file_mib);
    std::printf("ratio most memory added by the import at %d / at 40000 games: %.2fx (target <= 1.5x)\n", enriched,
                large.peak_added_mib / at_40000.imported.peak_added_mib);
    std::printf("ratio most memory added by the export / file size at %d games (%.0f MiB): %.3fx (target <= 0.1x)\n",
                enriched, exported.file_mib, exported.peak_added_mib / exported.file_mib);
    std::printf("ratio most memory added by the export at %d / at 40000 games: %.2fx (target <= 1.5x)\n", enriched,
                exported.peak_added_mib / std::max(at_40000.exported.peak_added_mib, 1.0));
    std::printf("memory the export kept after it ended at %d games: %.1f MiB (target <= 16 MiB)\n", enriched,
                exported.kept_mib);
    return 0;
}
