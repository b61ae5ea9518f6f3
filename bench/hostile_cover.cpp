// What a downloaded cover costs between its body and its WebP bytes (decode, fit, encode): a hostile body, a
// 16-bit PNG of 8192x8192 pixels of one colour in a few hundred kilobytes, against an ordinary 1200x1800
// box-art PNG. Each picture is handled in a process of its own, so that its peak memory is its own. Prints the
// time and peak memory of each and the hostile body's ratios to the ordinary one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <vips/vips8>

#include "covers/cover_pictures.h"
#include "support/log.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

constexpr int runs = 3;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_pictures(const fs::path& huge, const fs::path& ordinary) {
    using vips::VImage;
    (VImage::black(8192, 8192, VImage::option()->set("bands", 3)) + 12345)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave(huge.c_str(), VImage::option()->set("compression", 9));
    VImage xy = VImage::xyz(1200, 1800);
    VImage picture = (xy[0] * 0.2).bandjoin(xy[1] * 0.14).bandjoin((xy[0] + xy[1]) % 256);
    VImage grain = VImage::gaussnoise(1200, 1800, VImage::option()->set("sigma", 3));
    (picture + grain).cast(VIPS_FORMAT_UCHAR).pngsave(ordinary.c_str());
}

// The process's own peak resident memory, in MiB.
double peak_resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
    }
    throw std::runtime_error("no VmHWM");
}

// In the child: one picture through decode, fit and encode; prints the milliseconds, the peak memory and the
// outcome.
int handle_one(const fs::path& path) {
    const std::string bytes = read_bytes(path);
    const auto start = std::chrono::steady_clock::now();
    auto image = korvane::decode_image(bytes);
    std::string outcome = "refused";
    if (image) {
        auto webp = korvane::encode_lossless_webp(korvane::resize_cover_to_fit(*image));
        outcome = webp ? "stored" : "not encoded";
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{:.0f} {:.1f} {}\n", ms, peak_resident_mib(), outcome);
    return 0;
}

struct measure {
    double ms = 0;
    double peak_mib = 0;
    std::string outcome;
};

measure run_child(const char* self, const fs::path& picture, const fs::path& report) {
    std::vector<std::string> words = {self, "--one", picture.string()};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    if (posix_spawn(&child, self, &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) throw std::runtime_error("child failed");
    std::ifstream in(report);
    measure result;
    in >> result.ms >> result.peak_mib >> result.outcome;
    return result;
}

measure best_of(const char* self, const fs::path& picture, const fs::path& report) {
    measure best = run_child(self, picture, report);
    for (int i = 1; i < runs; ++i) {
        measure next = run_child(self, picture, report);
        if (next.ms < best.ms) best.ms = next.ms;
        if (next.peak_mib < best.peak_mib) best.peak_mib = next.peak_mib;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("KORVANE_LOG", "error", 1);
    korvane::log::install();
    if (VIPS_INIT(argv[0]) != 0) return 1;
    if (argc == 3 && std::string(argv[1]) == "--one") return handle_one(argv[2]);

    char pattern[] = "/tmp/korvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const fs::path root = pattern;
    const fs::path huge = root / "huge.png";
    const fs::path ordinary = root / "ordinary.png";
    write_pictures(huge, ordinary);
    const measure hostile = best_of("/proc/self/exe", huge, root / "report");
    const measure normal = best_of("/proc/self/exe", ordinary, root / "report");
    fmt::print("Downloaded cover from body to WebP bytes, best of {}:\n", runs);
    fmt::print("  8192x8192 16-bit PNG ({:.1f} MB): {:8.0f} ms  {:7.1f} MiB peak  {}\n", fs::file_size(huge) / 1e6,
               hostile.ms, hostile.peak_mib, hostile.outcome);
    fmt::print("  1200x1800 8-bit PNG  ({:.1f} MB): {:8.0f} ms  {:7.1f} MiB peak  {}\n", fs::file_size(ordinary) / 1e6,
               normal.ms, normal.peak_mib, normal.outcome);
    fmt::print("  ratio hostile/ordinary: time {:.2f}x, peak memory {:.2f}x (target: at most 1x each)\n",
               hostile.ms / normal.ms, hostile.peak_mib / normal.peak_mib);
    fs::remove_all(root);
}
