// Folder scan throughput: a cold scan into an empty library against md5sum over exactly the bytes the
// fingerprint reads, then a rescan of the same folder. Prints the times and their ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database.h"
#include "hasher.h"
#include "scanner.h"
#include "support/log.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

constexpr int small_files = 1950;
constexpr int large_files = 50;

struct CountingSink : shell::EventSink {
    std::size_t bytes = 0;
    void emit(std::string, std::string payload) override { bytes += payload.size(); }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_random(const fs::path& path, std::size_t size, std::mt19937_64& random) {
    std::vector<std::uint64_t> words(size / 8 + 1);
    for (auto& word : words) word = random();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                static_cast<std::streamsize>(size));
}

// The game folder, plus a folder holding the bytes md5sum must read: small files themselves, heads of large ones.
struct Sizes {
    std::uintmax_t on_disk = 0;
    std::uintmax_t fingerprinted = 0;
};

Sizes generate(const fs::path& games, const fs::path& heads) {
    Sizes sizes;
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> small_size(16 * 1024, 512 * 1024);
    std::uniform_int_distribution<std::size_t> large_size(whole_file_hash_limit + 1, 12 * 1024 * 1024);
    const char* extensions[] = {"sfc", "gba", "md", "nes", "gb", "n64", "chd", "bin"};
    for (int i = 0; i < small_files + large_files; ++i) {
        const fs::path folder = games / fmt::format("set{:02}", i % 40);
        fs::create_directories(folder);
        const bool large = i % 40 == 0 && i / 40 < large_files;
        const fs::path file = folder / fmt::format("Game {:04} (USA).{}", i, extensions[i % 8]);
        const std::size_t size = large ? large_size(random) : small_size(random);
        write_random(file, size, random);
        sizes.on_disk += size;
        sizes.fingerprinted += large ? partial_hash_budget : size;
        const fs::path head = heads / fmt::format("{:04}", i);
        if (large) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes(partial_hash_budget, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            std::ofstream(head, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        } else {
            fs::create_symlink(file, head);
        }
    }
    return sizes;
}

double time_md5sum(const fs::path& heads) {
    const std::string command = fmt::format("cd '{}' && find . -mindepth 1 -print0 | xargs -0 md5sum > /dev/null",
                                            heads.string());
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "md5sum failed\n");
    return seconds_since(start);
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

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / "korvane-scan-bench";
    fs::remove_all(root);
    const fs::path games = root / "roms", heads = root / "heads";
    fs::create_directories(heads);
    setenv("KORVANE_LOG", "warn", 1);
    log::install();

    const Sizes sizes = generate(games, heads);
    time_md5sum(heads);  // warms the page cache for both sides

    // Best of three rounds, each cold scan into a fresh, empty library.
    double md5sum_time = 1e9, cold_time = 1e9, rescan_time = 1e9;
    ScanResult cold, again;
    for (int round = 0; round < 3; ++round) {
        setenv("XDG_DATA_HOME", (root / fmt::format("data{}", round)).c_str(), 1);
        if (auto db = database_new(); !db) return std::fprintf(stderr, "%s\n", db.error().c_str()), 1;
        md5sum_time = std::min(md5sum_time, time_md5sum(heads));
        cold_time = std::min(cold_time, time_scan(games, cold));
        rescan_time = std::min(rescan_time, time_scan(games, again));
    }

    std::printf("files: %d (%d above the whole-file limit), %.0f MiB on disk, %.0f MiB fingerprinted\n",
                small_files + large_files, large_files, sizes.on_disk / 1048576.0, sizes.fingerprinted / 1048576.0);
    std::printf("md5sum over the fingerprinted bytes: %.3f s\n", md5sum_time);
    std::printf("cold scan: %.3f s (%u added)  ratio to md5sum: %.2fx (target <= 1.15x)\n", cold_time,
                cold.newly_added, cold_time / md5sum_time);
    std::printf("rescan:    %.3f s (%u known)  ratio to md5sum: %.2fx\n", rescan_time, again.already_known,
                rescan_time / md5sum_time);
    fs::remove_all(root);
    return 0;
}
