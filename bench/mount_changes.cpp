// The game-folder watcher beside mount changes that have nothing to do with its folders: 50,000 game files
// watched, a tmpfs mounted and unmounted elsewhere 20 times a second, against an idle period of the same length.
// The CPU counted is that of every thread but the main one (which makes the mounts): the watcher's. Needs root.
// Prints the CPU per change and the ratio against the idle period.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "scanning/watcher.h"
#include "support/log.h"
#include "temporary_library.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace std::chrono_literals;

namespace {

constexpr int game_files = 50'000;
constexpr int changes_per_second = 20;
constexpr auto period = 5s;

struct NoEvents : shell::EventSink {
    void emit(std::string, std::string) override {}
};

// Nanoseconds on a CPU of every thread of this process but the main one.
double other_threads_cpu_ns() {
    double total = 0;
    const std::string main_thread = std::to_string(::getpid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == main_thread) continue;
        std::ifstream stat(task.path() / "schedstat");
        double on_cpu = 0;
        if (stat >> on_cpu) total += on_cpu;
    }
    return total;
}

void write_game_folder(const fs::path& roms) {
    for (int i = 0; i < game_files; ++i) {
        const fs::path folder = roms / fmt::format("console{:02}", i % 50);
        if (i < 50) fs::create_directories(folder);
        std::ofstream(folder / fmt::format("game{:05}.gb", i)) << i;
    }
}

// CPU of the watcher over the period, with a mount and an unmount elsewhere at each step when mounting.
double watcher_cpu_ms(const fs::path& elsewhere, bool mounting, int& changes) {
    const double before = other_threads_cpu_ns();
    const auto end = std::chrono::steady_clock::now() + period;
    const auto step = std::chrono::microseconds(1'000'000 / changes_per_second * 2);
    while (std::chrono::steady_clock::now() < end) {
        if (mounting) {
            if (::mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=1m") != 0) throw std::runtime_error("mount");
            ::umount2(elsewhere.c_str(), MNT_DETACH);
            changes += 2;
        }
        std::this_thread::sleep_for(step);
    }
    return (other_threads_cpu_ns() - before) / 1e6;
}

}  // namespace

int main() {
    setenv("KORVANE_LOG", "error", 1);
    log::install();
    TemporaryLibrary library;
    const fs::path roms = library.home() / "roms", elsewhere = library.home() / "elsewhere";
    fs::create_directories(elsewhere);
    write_game_folder(roms);
    RomsWatcher watcher(shell::AppHandle(std::make_shared<NoEvents>()), {roms.string()});
    std::this_thread::sleep_for(roms_recheck_period * 2);  // past its first quiet period

    int ignored = 0, changes = 0;
    const double idle = watcher_cpu_ms(elsewhere, false, ignored);
    const double mounting = watcher_cpu_ms(elsewhere, true, changes);
    fmt::print("Watcher over {} game files, {} s each:\n", game_files, period.count());
    fmt::print("  idle: {:.2f} ms of CPU\n", idle);
    fmt::print("  {} unrelated mount changes: {:.2f} ms of CPU, {:.3f} ms per change beyond idle (target: <= 1 ms)\n",
               changes, mounting, (mounting - idle) / changes);
    fmt::print("  ratio unrelated mount changes/idle: {:.2f}x\n", mounting / std::max(idle, 0.001));
}
