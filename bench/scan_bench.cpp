// Folder scan throughput.
// - Against md5sum: a cold scan into an empty library of 2,000 game-sized files over a warm page cache, against
//   one md5sum process over exactly the bytes the fingerprint reads; best of three rounds, taken in turns.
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

// Small files of 1 to 4 KiB, one in a thousand above the whole-file limit.
GameFolder write_small(const fs::path& games, int files) {
    GameFolder folder{files};
    std::mt19937_64 random(files);
    std::uniform_int_distribution<std::size_t> small_size(1024, 4096);
    for (int i = 0; i < files; ++i) {
        const fs::path file = game_file(games, i);
        if (i < 100) fs::create_directories(file.parent_path());
        if (i % 1000 == 500) {
            write_large(file, whole_file_hash_limit + 4096, random);
            ++folder.large;
        } else {
            write_file(file, random_bytes(small_size(random), random));
        }
    }
    return folder;
}

double time_md5sum(const fs::path& heads) {
    const std::string command =
        fmt::format("cd '{}' && find . -mindepth 1 -print0 | xargs -0 md5sum > /dev/null", heads.string());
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

void against_md5sum(const fs::path& root) {
    const fs::path games = root / "roms", heads = root / "heads";
    const GameFolder folder = write_game_sized(games, heads, 2000);
    time_md5sum(heads);  // warms the page cache for both sides

    double md5sum_time = 1e9, cold_time = 1e9;
    ScanResult cold;
    for (int round = 0; round < 3; ++round) {
        use_fresh_library(root / fmt::format("data{}", round));
        md5sum_time = std::min(md5sum_time, time_md5sum(heads));
        cold_time = std::min(cold_time, time_scan(games, cold));
    }
    std::printf(
        "%d files (%d above the whole-file limit), %.0f MiB fingerprinted: md5sum %.3f s, cold scan %.3f s "
        "(%u added)\n",
        folder.files, folder.large, folder.fingerprinted / 1048576.0, md5sum_time, cold_time, cold.newly_added);
    std::printf("ratio cold scan / md5sum (one process), 2000 game-sized files: %.2fx (target <= 0.5x)\n",
                cold_time / md5sum_time);
    fs::remove_all(root);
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
