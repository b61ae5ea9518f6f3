/*
 * Turns legacy PNG covers into WebP files, either one on request or the whole cover folder in a
 * pass. The pass lists the PNGs first, then hands each to a pool task, which ends in the same
 * single-cover conversion that other callers use. That conversion writes the WebP, drops the
 * game's entry from the shared cache and deletes the PNG last, so an interrupted pass can simply
 * be run again.
 */
#include "covers/cover_migration.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "covers/cover_files.h"
#include "covers/cover_pictures.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/thread_pool.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Whether the legacy PNG was converted.
bool migrate_entry(const fs::path& png_path, std::int64_t game_id, CoverDataUrlCache& cache) {
    auto webp_path = cover_webp_path(game_id);
    if (!webp_path) return false;
    // A PNG beside an existing WebP is a leftover, for instance from a conversion whose final
    // delete failed. It is removed without decoding and not counted.
    if (entry_exists(*webp_path)) {
        std::error_code ignored;
        fs::remove(png_path, ignored);
        return false;
    }
    auto outcome = convert_cover_to_webp(png_path, *webp_path, game_id, cache);
    if (outcome) {
        cover_log()->debug("Converti : game_id={}", game_id);
        return true;
    }
    cover_log()->warn("Échec conversion game_id={} : {}", game_id, outcome.error());
    return false;
}

struct LegacyCover {
    fs::path png_path;
    std::int64_t game_id;
};

std::vector<LegacyCover> legacy_covers(const fs::path& folder) {
    std::vector<LegacyCover> covers;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return covers;
    // A read error midway ends the listing but keeps the covers found so far.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path& path = entries->path();
        // The match is case-sensitive: "12.png" gives id 12, while "12.PNG" is skipped.
        if (path.extension() != ".png") continue;
        if (auto game_id = cover_game_id(path.stem().string())) covers.push_back({path, *game_id});
    }
    return covers;
}

// Conversions run on every core, below the priority of the window and the page, so that they stay responsive.
unsigned migrate_on_every_core(const std::vector<LegacyCover>& covers, CoverDataUrlCache& cache) {
    constexpr int background_niceness = 10;
    std::atomic<unsigned> converted = 0;
    {
        // hardware_concurrency may answer 0 when the count is unknown, hence the minimum of one
        // thread. Tasks hold references to covers, cache and converted, so the inner block must
        // end the pool before the total is read.
        ThreadPool pool(std::max(1U, std::thread::hardware_concurrency()));
        for (const auto& cover : covers) {
            pool.post([&cover, &cache, &converted] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), background_niceness);
                if (migrate_entry(cover.png_path, cover.game_id, cache)) ++converted;
            });
        }
    }
    return converted.load();
}

}  // namespace

std::expected<std::string, std::string> convert_cover_to_webp(const fs::path& png_path, const fs::path& webp_path,
                                                              std::int64_t game_id, CoverDataUrlCache& cache) {
    auto image = decode_png_file(png_path);
    if (!image) return std::unexpected(fmt::format("Erreur ouverture PNG game_id={} : {}", game_id, image.error()));
    // The PNG is still untouched here, so a failed save loses nothing and a later pass can retry.
    auto saved = save_cover(*image, webp_path);
    if (!saved) return std::unexpected(std::move(saved.error().text));
    (void)cache.remove(game_id);
    std::error_code removal;
    // fs::remove answers false without an error when the file was already gone, so both results
    // are tested. Either case only warns, because the WebP is already in place.
    if (!fs::remove(png_path, removal) || removal) {
        cover_log()->warn("Impossible de supprimer PNG legacy ({}) : {}", path_to_text_lossy(png_path),
                          removal ? removal.message() : std::string("fichier absent"));
    }
    return *saved;
}

unsigned migrate_all_png_to_webp(CoverDataUrlCache& cache) {
    auto folder = cover_folder();
    if (!folder) {
        cover_log()->error("migrate_all_png_to_webp : {}", folder.error());
        return 0;
    }
    remove_stale_cover_temporaries();
    // The list is complete before the first task starts, so conversions never change the folder
    // while it is being read.
    const unsigned converted = migrate_on_every_core(legacy_covers(*folder), cache);
    if (converted > 0) cover_log()->info("Migration WebP : {} jaquette(s) converties", converted);
    return converted;
}

}  // namespace korvane
