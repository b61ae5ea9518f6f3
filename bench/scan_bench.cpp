// Folder scan throughput.
// - Against md5sum: a cold scan into an empty library over a warm page cache, against md5sum over exactly the bytes
//   the fingerprint reads, in one process and in eight; 2,000 game-sized files and 20,000 small ones; min, median
//   and max of five rounds, taken in turns, the ratios of the medians.
// - Growth: cold scan and rescan of 2,000, 20,000 and 100,000 small files (one in a thousand above the
//   whole-file limit), best of three (two at 100,000); the time per file at each size against that at 2,000.
// Prints the times and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "library/database.h"
#include "scanning/hasher.h"
#include "scanning/scanner.h"
#include "support/log.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

struct CountingSink : shell::EventSink {
    std::size_t bytes = 0;
    void emit(std::string, std::string payload) override { bytes += payload.size(); }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string random_bytes(std::size_t size, std::mt19937_64& random) {
    std::string bytes(size / 8 * 8 + 8, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
    }
    bytes.resize(size);
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file above the whole-file limit: a random head of the bytes the fingerprint reads, then a sparse tail.
void write_large(const fs::path& path, std::uintmax_t size, std::mt19937_64& random) {
    write_file(path, random_bytes(partial_hash_budget, random));
    fs::resize_file(path, size);
}

struct GameFolder {
    int files = 0;
    int large = 0;
    std::uintmax_t fingerprinted = 0;
};

const char* const extensions[] = {"sfc", "gba", "md", "nes", "gb", "n64", "chd", "bin"};

fs::path game_file(const fs::path& games, int index) {
    const fs::path folder = games / fmt::format("set{:03}", index % 100);
    return folder / fmt::format("Game {:06} (USA).{}", index, extensions[index % 8]);
}

// Game-sized files: 16 to 512 KiB, every 40th above the whole-file limit. `heads` gets the bytes md5sum must
// read: links to the small files, copies of the heads of the large ones.
GameFolder write_game_sized(const fs::path& games, const fs::path& heads, int files) {
    GameFolder folder{files};
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> small_size(16 * 1024, 512 * 1024);
    fs::create_directories(heads);
    for (int i = 0; i < files; ++i) {
        const fs::path file = game_file(games, i);
        fs::create_directories(file.parent_path());
        const fs::path head = heads / fmt::format("{:06}", i);
        if (i % 40 == 0) {
            write_large(file, whole_file_hash_limit + 1 + random() % (2 * 1024 * 1024), random);
            fs::copy_file(file, head);
            fs::resize_file(head, partial_hash_budget);
            folder.fingerprinted += partial_hash_budget;
            ++folder.large;
        } else {
            const std::string bytes = random_bytes(small_size(random), random);
            write_file(file, bytes);
            fs::create_symlink(file, head);
            folder.fingerprinted += bytes.size();
        }
    }
    return folder;
}

// Small files of 1 to 4 KiB, one in a thousand above the whole-file limit; with heads as write_game_sized writes
// them when given.
GameFolder write_small(const fs::path& games, int files, const fs::path& heads = {}) {
    GameFolder folder{files};
    if (!heads.empty()) fs::create_directories(heads);
    std::mt19937_64 random(files);
    std::uniform_int_distribution<std::size_t> small_size(1024, 4096);
    for (int i = 0; i < files; ++i) {
        const fs::path file = game_file(games, i);
        if (i < 100) fs::create_directories(file.parent_path());
        const fs::path head = heads / fmt::format("{:06}", i);
        if (i % 1000 == 500) {
            write_large(file, whole_file_hash_limit + 4096, random);
            ++folder.large;
            folder.fingerprinted += partial_hash_budget;
            if (!heads.empty()) {
                fs::copy_file(file, head);
                fs::resize_file(head, partial_hash_budget);
            }
        } else {
            const std::string bytes = random_bytes(small_size(random), random);
            write_file(file, bytes);
            folder.fingerprinted += bytes.size();
            if (!heads.empty()) fs::create_symlink(file, head);
        }
    }
    return folder;
}

// md5sum over every head, the files shared evenly between processes.
double time_md5sum(const fs::path& heads, int files, int processes) {
    const int per_process = (files + processes - 1) / processes;
    const std::string command =
        fmt::format("cd '{}' && find . -mindepth 1 -print0 | xargs -0 -P {} -n {} md5sum > /dev/null", heads.string(),
                    processes, per_process);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "md5sum failed\n");
    return seconds_since(start);
}

// Reads every file once, so that the scans that follow find them in the page cache.
void warm(const fs::path& games) {
    const std::string command = fmt::format("find '{}' -type f -print0 | xargs -0 cat > /dev/null", games.string());
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "warming failed\n");
}

double time_scan(const fs::path& games, ScanResult& result) {
    auto database_file = database_path();
    auto sink = std::make_shared<CountingSink>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    auto scanned = scan_folder_blocking_task(*database_file, cancel, games.string(), shell::AppHandle(sink));
    const double elapsed = seconds_since(start);
    if (!scanned) std::fprintf(stderr, "scan failed: %s\n", scanned.error().c_str());
    result = scanned.value_or(ScanResult{});
    return elapsed;
}

void use_fresh_library(const fs::path& data_home) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    if (auto db = database_new(); !db) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        std::exit(1);
    }
}

struct Times {
    std::vector<double> rounds;
    double median() const {
        auto sorted = rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    std::string shown() const {
        return fmt::format("{:.3f}/{:.3f}/{:.3f} s", *std::min_element(rounds.begin(), rounds.end()), median(),
                           *std::max_element(rounds.begin(), rounds.end()));
    }
};

// The load average over the last minute, as the other work on the machine weighs on the rounds.
std::string load_average() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one_minute;
    loadavg >> one_minute;
    return one_minute;
}

void against_md5sum(const fs::path& root, const std::string& kind, const fs::path& games, const fs::path& heads,
                    const GameFolder& folder) {
    time_md5sum(heads, folder.files, 8);  // warms the page cache for both sides
    Times one, eight, cold;
    ScanResult scanned;
    const std::string load_before = load_average();
    for (int round = 0; round < 5; ++round) {
        use_fresh_library(root / fmt::format("data{}", round));
        one.rounds.push_back(time_md5sum(heads, folder.files, 1));
        eight.rounds.push_back(time_md5sum(heads, folder.files, 8));
        cold.rounds.push_back(time_scan(games, scanned));
    }
    std::printf(
        "%d %s files (%d above the whole-file limit), %.0f MiB fingerprinted, load average %s then %s on %u cores "
        "(min/median/max): md5sum %s, md5sum in eight processes %s, cold scan %s (%u added)\n",
        folder.files, kind.c_str(), folder.large, folder.fingerprinted / 1048576.0, load_before.c_str(),
        load_average().c_str(), std::thread::hardware_concurrency(), one.shown().c_str(), eight.shown().c_str(),
        cold.shown().c_str(), scanned.newly_added);
    std::printf("ratio cold scan / md5sum (one process), %d %s files: %.2fx\n", folder.files, kind.c_str(),
                cold.median() / one.median());
    std::printf("ratio cold scan / md5sum in eight processes, %d %s files: %.2fx (target <= %s)\n", folder.files,
                kind.c_str(), cold.median() / eight.median(), kind == "game-sized" ? "1.2x" : "1.5x");
    fs::remove_all(root);
}

void against_md5sum(const fs::path& root) {
    const GameFolder game_sized = write_game_sized(root / "roms", root / "heads", 2000);
    against_md5sum(root, "game-sized", root / "roms", root / "heads", game_sized);
    const GameFolder small = write_small(root / "roms", 20000, root / "heads");
    against_md5sum(root, "small", root / "roms", root / "heads", small);
}

struct PerFile {
    double cold_ms;
    double rescan_ms;
};

PerFile scan_growth_point(const fs::path& root, int files) {
    const fs::path games = root / "roms";
    const GameFolder folder = write_small(games, files);
    warm(games);
    ScanResult cold, again;
    double cold_time = 1e9, rescan_time = 1e9;
    // Each cold scan into a fresh library; the smaller sizes take a round more, their short times vary most.
    const int rounds = files < 100000 ? 3 : 2;
    for (int round = 0; round < rounds; ++round) {
        use_fresh_library(root / fmt::format("data{}", round));
        cold_time = std::min(cold_time, time_scan(games, cold));
        rescan_time = std::min(rescan_time, time_scan(games, again));
    }
    std::printf("%6d files (%d above the whole-file limit): cold scan %.2f s (%u added), rescan %.2f s (%u known)\n",
                folder.files, folder.large, cold_time, cold.newly_added, rescan_time, again.already_known);
    fs::remove_all(root);
    return {cold_time * 1000 / files, rescan_time * 1000 / files};
}

void growth(const fs::path& root) {
    const PerFile base = scan_growth_point(root, 2000);
    for (int files : {20000, 100000}) {
        const PerFile point = scan_growth_point(root, files);
        std::printf("ratio time per file at %d / at 2000 files: cold scan %.2fx, rescan %.2fx (target <= 1.3x)\n",
                    files, point.cold_ms / base.cold_ms, point.rescan_ms / base.rescan_ms);
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path root = fs::temp_directory_path() / "korvane-scan-bench";
    fs::remove_all(root);
    setenv("KORVANE_LOG", "warn", 1);
    log::install();
    against_md5sum(root);
    growth(root);
    return 0;
}
