#include "image_cache.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/data_dir.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> cover_path(std::int64_t game_id, std::string_view extension) {
    auto folder = artwork_cache_dir();
    if (!folder) return std::unexpected(folder.error());
    return *folder / fmt::format("{}.{}", game_id, extension);
}

bool exists_at(const std::expected<fs::path, std::string>& path) { return path && cover_file_exists(*path); }

}  // namespace

std::expected<fs::path, std::string> artwork_cache_dir() {
    auto data_dir = platform::data_dir_path();
    if (!data_dir) return std::unexpected(data_dir.error());
    fs::path folder = *data_dir / "cache" / "artwork";
    if (auto made = platform::create_data_subdir(folder); !made) {
        return std::unexpected(fmt::format("Erreur création dossier artwork : {}", made.error()));
    }
    return folder;
}

std::expected<fs::path, std::string> cover_webp_path(std::int64_t game_id) { return cover_path(game_id, "webp"); }

std::expected<fs::path, std::string> legacy_cover_png_path(std::int64_t game_id) {
    return cover_path(game_id, "png");
}

bool cover_file_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::expected<fs::path, std::string> find_artwork_file(std::int64_t game_id) {
    auto webp = cover_webp_path(game_id);
    if (!webp) return webp;
    if (cover_file_exists(*webp)) return webp;
    auto png = legacy_cover_png_path(game_id);
    if (!png) return png;
    if (cover_file_exists(*png)) return png;
    return webp;
}

bool has_artwork_file(std::int64_t game_id) {
    return exists_at(cover_webp_path(game_id)) || exists_at(legacy_cover_png_path(game_id));
}

}  // namespace korvane
