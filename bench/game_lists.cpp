// get_all_games at 10,000 and 50,000 games with metadata, against the same SELECT run by the sqlite3 shell on
// the same file, taking turns. Prints the time of each and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.h"
#include "covers/cover_files.h"
#include "library/database.h"
#include "library/game_lists.h"
#include "library/games.h"
#include "support/log.h"
#include "temporary_library.h"

// Fills a temporary library with made-up games, one metadata row each, and times three readings of
// it: the command with its JSON answer, the records alone, and the sqlite3 shell as a separate
// process on the library's file. measure does this once per size, with a new library each time.
// The rows are committed before timing starts, as the shell has its own connection and would see
// nothing uncommitted. Only the command and the shell enter the ratio.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using korvane::Database;

// The left join keeps games without metadata, and the id settles the order of equal names. This
// has to stay in step with what the command reads, or the ratio compares different work.
constexpr const char* list_sql =
    "SELECT g.id, g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite, g.play_count, "
    "g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id, m.id, m.game_id, m.title, "
    "m.description, m.year, m.genre, m.publisher, m.region, m.rating, m.artwork_path, m.has_multiplayer, "
    "m.max_players FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name ASC, g.id ASC;";

constexpr int runs = 15;

void fill_library(Database& db, int games) {
    auto conn = db.lock();
    // One transaction holds all the rows; without it SQLite would commit after each insert.
    if (!conn || !(*conn)->exec("BEGIN")) throw std::runtime_error("begin");
    auto game = (*conn)->prepare(
        "INSERT INTO games (name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time, "
        "last_played_at, added_at) VALUES (?1, ?2, ?3, 'snes', ?4, ?5, ?6, ?7, '2026-01-01T00:00:00+00:00')");
    auto meta = (*conn)->prepare(
        "INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, artwork_path, "
        "has_multiplayer, max_players) VALUES (?1, ?2, ?3, 1995, 'Action', 'Nintendo', 'eu', 4.5, ?4, 1, 2)");
    if (!game || !meta) throw std::runtime_error("prepare");
    for (int i = 0; i < games; ++i) {
        // 7919 shares no factor with 10,000 or 50,000, so the numbers form a permutation and the
        // names arrive out of order. At 10,000 games, i = 1 gives 07919 and i = 2 gives 15838 %
        // 10000 = 05838.
        const std::string name = fmt::format("Game {:05} {}", (i * 7919) % games, i);
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        game->reset();
        if (!game->bind_all(name, fmt::format("/roms/snes/{}.sfc", i), fmt::format("{:032x}", i), i % 2, i % 13, i * 60,
                            std::string("2026-02-01T12:00:00+00:00")) ||
            !game->execute()) {
            throw std::runtime_error("insert game");
        }
        // Read before the metadata insert, which could replace it with a row id of its own.
        const std::int64_t id = (*conn)->last_insert_rowid();
        meta->reset();
        if (!meta->bind_all(id, name,
                            std::string("A fairly ordinary description of a game, long enough to be realistic "
                                        "for a library entry shown in the detail panel."),
                            (korvane::cover_folder_in("/data") / fmt::format("{}.webp", id)).string()) ||
            !meta->execute()) {
            throw std::runtime_error("insert metadata");
        }
    }
    if (!(*conn)->exec("COMMIT")) throw std::runtime_error("commit");
}

double elapsed_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best time of each piece of work; they take turns, so that a change in the machine's load weighs on all.
std::vector<double> best_ms_in_turns(const std::vector<std::function<void()>>& works) {
    std::vector<double> best(works.size(), 1e300);
    for (int i = 0; i < runs; ++i) {
        // Each round runs every piece of work once, and best keeps the order of works.
        for (std::size_t w = 0; w < works.size(); ++w) best[w] = std::min(best[w], elapsed_ms(works[w]));
    }
    return best;
}

// The command's own work: the query and the JSON answer.
void run_command(Database& db) {
    auto games = korvane::all_games_json(db);
    if (!games || games->size() < 2) throw std::runtime_error("get_all_games failed");
}

void run_sqlite_shell(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The shell still formats its rows, but no terminal or pipe slows the output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The argument array needs writable char pointers, so the constant query is copied into a
    // string that outlives the spawn.
    std::string program = "sqlite3", path = file.string(), sql = list_sql;
    char* argv[] = {program.data(), path.data(), sql.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "sqlite3", &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("sqlite3 not found");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting here makes the shell's time include starting the process, opening the file and
    // exiting.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
}

void measure(int games) {
    TemporaryLibrary library;
    korvane::Database& db = library.db();
    fill_library(db, games);
    // Has to name the file behind library.db(), as the shell opens it by path.
    const fs::path file = library.home() / "Korvane" / "db" / "library.sqlite";
    const auto best = best_ms_in_turns(
        {[&] { run_command(db); }, [&] { (void)korvane::query_all_games(db); }, [&] { run_sqlite_shell(file); }});
    // The indexes follow the list above. The records-only time is printed to show what the JSON
    // answer adds; 65 ms for the command against 50 ms for the shell would give 1.30x.
    const double ours = best[0], query = best[1], shell = best[2];
    fmt::print(
        "get_all_games {:>6} games: {:7.1f} ms (records only {:7.1f} ms)   sqlite3 shell: {:7.1f} ms"
        "\nratio get_all_games / sqlite3 shell at {} games: {:.2f}x (target <= 1.3x)\n",
        games, ours, query, shell, games, ours / shell);
}

}  // namespace

int main() {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    for (int games : {10000, 50000}) measure(games);
}
