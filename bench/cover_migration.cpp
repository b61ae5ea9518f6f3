// The start-up cover migration of 200 legacy 600x900 PNG covers to lossless WebP, against `cwebp -lossless`
// run on the same files with the same effort (-q 75 -m 4, no metadata), one process at a time and as many at
// once as the machine has cores. The three take turns in batches of forty covers, so that a change in the
// machine's load weighs on all alike. Prints the time of each and the migration's ratio to each reference.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <vips/vips8>

#include "covers/cover_data_url_cache.h"
#include "covers/cover_files.h"
#include "covers/cover_migration.h"
#include "platform/data_dir.h"
#include "support/log.h"

// Draws its own PNG covers in a temporary folder, then times three ways of turning them into
// lossless WebP. For each batch, main copies the PNGs into the program's artwork folder, outside
// the clock, and times the migration there; both cwebp passes then read the untouched sources.
// Batch times add up to a run's total, and the smallest total over the runs is what gets printed.
// A failed or incomplete conversion throws, so no figure comes from partial work.
extern char** environ;

namespace {
namespace fs = std::filesystem;

constexpr int covers = 200;
constexpr int cover_width = 600;
constexpr int cover_height = 900;
// Has to divide covers evenly, as the batch loops don't stop at covers: 200 / 40 gives batches
// starting at 1, 41, 81, 121 and 161, the last ending at 200.
constexpr int batch = 40;

// A cover-like picture: smooth gradients, a few flat shapes and some grain, different for each seed.
void write_cover(const fs::path& path, int seed) {
    using vips::VImage;
    VImage xy = VImage::xyz(cover_width, cover_height);
    VImage x = xy[0], y = xy[1];
    VImage red = x * (255.0 / cover_width) + seed;
    VImage green = y * (255.0 / cover_height);
    VImage blue = ((x + y * 2 + seed * 13) % 256);
    VImage picture = red.bandjoin(green).bandjoin(blue);
    // The rectangle changes with the seed but never vanishes: its left bound is at most 299, short
    // of 400. Seed 7 fills x from 108 to 399 and y from 301 to 506.
    VImage block = (x > 100 + seed % 200) & (x < 400) & (y > 300) & (y < 500 + seed % 300);
    picture = block.ifthenelse(picture.new_from_image(std::vector<double>{20.0 + seed, 40, 200}), picture);
    VImage grain = VImage::gaussnoise(cover_width, cover_height, VImage::option()->set("sigma", 2)->set("seed", seed));
    // Sums can run past 255, as red alone reaches about 455 at seed 200; the cast clips them to
    // the 8-bit range instead of wrapping.
    picture = (picture + grain).cast(VIPS_FORMAT_UCHAR);
    picture.pngsave(path.c_str());
}

pid_t start_cwebp(const fs::path& input, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = {"cwebp", "-quiet",    "-lossless", "-q",           "75", "-m",
                                      "4",     "-metadata", "none",      input.string(), "-o", output.string()};
    std::vector<char*> argv;
    // The pointers lead into words, which must stay unchanged until the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp looks cwebp up on PATH and returns an error number instead of setting errno.
    if (posix_spawnp(&child, "cwebp", &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cwebp not found (Debian package webp)");
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void wait_cwebp(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal counts as failed too; it has no exit status to read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cwebp failed");
}

// Covers first to first + batch - 1 through cwebp, at most `parallel` processes at once.
void run_cwebp_batch(const fs::path& sources, const fs::path& output, int first, unsigned parallel) {
    std::deque<pid_t> running;
    for (int id = first; id < first + batch; ++id) {
        // Frees a place by waiting for the oldest child, even if a later one ended sooner.
        // parallel must be at least 1: at 0 the empty queue would match and front() would have
        // nothing to return.
        if (running.size() == parallel) {
            wait_cwebp(running.front());
            running.pop_front();
        }
        running.push_back(start_cwebp(sources / fmt::format("{}.png", id), output / fmt::format("{}.webp", id)));
    }
    // The timed call returns only once the remaining children are done, so their time counts.
    for (pid_t child : running) wait_cwebp(child);
}

double elapsed_ms(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void copy_batch(const fs::path& sources, const fs::path& folder, int first) {
    fs::create_directories(folder);
    for (int id = first; id < first + batch; ++id) {
        const std::string name = fmt::format("{}.png", id);
        // copy_file refuses an existing target, so the folder must not hold these names yet; main
        // empties it before each run.
        fs::copy_file(sources / name, folder / name);
    }
}

std::uintmax_t folder_bytes(const fs::path& folder, const std::string& extension) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) total += entry.file_size();
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    if (VIPS_INIT(argv[0]) != 0) return 1;
    // A non-numeric, zero or negative argument comes to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const fs::path root = pattern;
    const fs::path sources = root / "sources";
    fs::create_directories(sources);
    for (int id = 1; id <= covers; ++id) write_cover(sources / fmt::format("{}.png", id), id);
    // Set before data_dir_path() is asked, because artwork is derived from its answer and each run
    // deletes that folder whole.
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    const fs::path artwork = korvane::cover_folder_in(korvane::platform::data_dir_path().value());
    const fs::path cwebp_out = root / "cwebp";
    fs::create_directories(cwebp_out);

    // hardware_concurrency() may return 0 when the count is unknown, which run_cwebp_batch can't
    // take.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    double ours = 1e300, one = 1e300, every_core = 1e300;
    korvane::CoverDataUrlCache cache;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(artwork);
        double ours_run = 0, one_run = 0, every_core_run = 0;
        for (int first = 1; first <= covers; first += batch) {
            copy_batch(sources, artwork, first);
            ours_run += elapsed_ms([&] {
                // The count has to be this batch's alone: covers migrated earlier in the run must
                // not be counted again.
                if (korvane::migrate_all_png_to_webp(cache) != batch) throw std::runtime_error("migration incomplete");
            });
            one_run += elapsed_ms([&] { run_cwebp_batch(sources, cwebp_out, first, 1); });
            every_core_run += elapsed_ms([&] { run_cwebp_batch(sources, cwebp_out, first, cores); });
        }
        // Each way keeps its own best total, so the three may come from different runs.
        ours = std::min(ours, ours_run);
        one = std::min(one, one_run);
        every_core = std::min(every_core, every_core_run);
    }
    fmt::print("{} PNG covers {}x{} ({:.1f} MB) to lossless WebP, best of {}, {} cores:\n", covers, cover_width,
               cover_height, folder_bytes(sources, ".png") / 1e6, runs, cores);
    // The artwork folder holds the last run's files only. Both cwebp passes write the same names,
    // so their folder counts each cover once.
    fmt::print("  migrate_all_png_to_webp:      {:8.0f} ms  ({:.1f} MB written)\n", ours,
               folder_bytes(artwork, ".webp") / 1e6);
    fmt::print("  cwebp -lossless, one by one:  {:8.0f} ms  ({:.1f} MB written)\n", one,
               folder_bytes(cwebp_out, ".webp") / 1e6);
    fmt::print("  cwebp -lossless, {} at once:   {:8.0f} ms\n", cores, every_core);
    fmt::print("  ratio to one cwebp {:.2f}x\n", ours / one);
    fmt::print("  ratio to {} cwebp at once {:.2f}x (target <= 1.2x)\n", cores, ours / every_core);
    fs::remove_all(root);
}
