/*
 * Decides where cover images lie on disk, finds them by game id and clears leftovers of
 * interrupted writes. Paths are built on cover_folder, which has the folder created when asked, so
 * even a lookup can fail with its error. WebP is the current format, and PNG files are still found
 * as a second choice.
 */
#include "covers/cover_files.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "platform/data_dir.h"
#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> cover_path(std::int64_t game_id, std::string_view extension) {
    auto folder = cover_folder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / fmt::format("{}.{}", game_id, extension);
}

bool exists_at(const std::expected<fs::path, std::string>& path) { return path && entry_exists(*path); }

// The sweep accepts a name only if it is a WebP whose stem reads as a game id, so "12.webp" passes
// and "logo.webp" does not.
bool is_cover_name(const fs::path& name) {
    return name.extension() == ".webp" && cover_game_id(name.stem().string()).has_value();
}

}  // namespace

const std::shared_ptr<spdlog::logger>& cover_log() { return log::logger(log::Target::ImageCache); }

fs::path cover_folder_in(const fs::path& data_folder) { return data_folder / "cache" / "artwork"; }

std::expected<fs::path, std::string> cover_folder() {
    auto data_dir = platform::data_dir_path();
    if (!data_dir) return std::unexpected(data_dir.error());
    fs::path folder = cover_folder_in(*data_dir);
    if (auto made = platform::create_data_subdir(folder); !made) {
        return std::unexpected(fmt::format("Erreur création dossier artwork : {}", made.error()));
    }
    return folder;
}

std::expected<fs::path, std::string> cover_webp_path(std::int64_t game_id) { return cover_path(game_id, "webp"); }

std::expected<fs::path, std::string> legacy_cover_png_path(std::int64_t game_id) { return cover_path(game_id, "png"); }

std::expected<fs::path, std::string> find_cover_file(std::int64_t game_id) {
    auto webp = cover_webp_path(game_id);
    if (!webp) return webp;
    if (entry_exists(*webp)) return webp;
    auto png = legacy_cover_png_path(game_id);
    if (!png) return png;
    if (entry_exists(*png)) return png;
    // With neither file there, the WebP path is returned as a success: callers must still check
    // that it exists.
    return webp;
}

bool has_cover_file(std::int64_t game_id) {
    // A failure to get the folder counts as having no cover.
    return exists_at(cover_webp_path(game_id)) || exists_at(legacy_cover_png_path(game_id));
}

std::optional<std::int64_t> cover_game_id(std::string_view stem) {
    std::string_view digits = stem;
    // One sign at most is dropped for the digit check, so "+-5" is refused.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a minus but no plus, so "+7" needs this to give 7; "-7" gives -7.
    if (stem.front() == '+') stem.remove_prefix(1);
    std::int64_t id = 0;
    auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
    // Digits beyond the 64-bit range, such as 9223372036854775808, report an error and give none.
    if (error != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
    return id;
}

unsigned remove_stale_cover_temporaries() {
    auto folder = cover_folder();
    if (!folder) return 0;
    unsigned removed = 0;
    // Files whose removal reported an error are left out of the count.
    for (const auto& swept : remove_abandoned_temporaries_in(*folder, is_cover_name)) removed += !swept.error;
    if (removed > 0) cover_log()->info("Fichiers temporaires de jaquette supprimés : {}", removed);
    return removed;
}

}  // namespace korvane
