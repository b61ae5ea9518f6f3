/*
 * Turns a game's cover file into something a page can show: the picture itself as a base64 data
 * URL, or the file's path. The data URL route asks the cache first, then finds, reads and encodes
 * the file, and stores the result before answering it. Both routes keep three outcomes apart: a
 * value, an empty optional when there is no cover, and an error text. An absent cover is not
 * cached, so one added later is found by the next call.
 */
#include "covers/cover_urls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "covers/cover_files.h"
#include "support/base64.h"
#include "support/file_descriptor.h"
#include "support/file_queries.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// The whole file, or the operating system's error text.
std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) return bytes;
        // A read may return less than the buffer holds, so only the bytes received are appended.
        // EINTR matches neither branch and the read is simply tried again.
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

// The comparison is exact, case included; every other extension is labelled PNG.
const char* mime_type(const fs::path& cover) { return cover.extension() == ".webp" ? "image/webp" : "image/png"; }

}  // namespace

std::expected<std::optional<std::string>, std::string> get_artwork_data_url(std::int64_t game_id,
                                                                            CoverDataUrlCache& cache) {
    auto cached = cache.get(game_id);
    if (!cached) return std::unexpected(cached.error());
    // The outer result says whether the cache worked, the inner optional whether it had an entry;
    // only a miss goes on to the disk.
    if (*cached) return cached;
    auto cover = find_cover_file(game_id);
    if (!cover) return std::unexpected(cover.error());
    if (!entry_exists(*cover)) return std::optional<std::string>();
    auto bytes = read_whole_file(*cover);
    if (!bytes) return std::unexpected(fmt::format("Erreur lecture jaquette : {}", bytes.error()));
    std::string data_url = fmt::format("data:{};base64,{}", mime_type(*cover), base64_encode(*bytes));
    // A cache that refuses the entry fails the whole call, although the URL is ready.
    if (auto stored = cache.put(game_id, data_url); !stored) return std::unexpected(stored.error());
    return std::optional<std::string>(std::move(data_url));
}

std::expected<std::optional<std::string>, std::string> get_artwork_path(std::int64_t game_id) {
    if (!has_cover_file(game_id)) return std::optional<std::string>();
    auto cover = find_cover_file(game_id);
    if (!cover) return std::unexpected(cover.error());
    return std::optional<std::string>(path_to_text_lossy(*cover));
}

}  // namespace korvane
