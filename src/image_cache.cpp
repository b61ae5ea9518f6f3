/*
 * Finds a game's cover through three sources in turn: the finished WebP, a legacy PNG to convert,
 * then an HTTP download that is decoded, fitted and saved. The first source that applies decides
 * the result, so a failed PNG conversion is returned as it is and no download follows. On the
 * download path the artwork cache entry is dropped once the new file is saved.
 */
#include "image_cache.h"

#include <fmt/format.h>

#include "artwork_cache.h"
#include "cover_files.h"
#include "cover_migration.h"
#include "cover_pictures.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

std::expected<std::string, std::string> ensure_cover_webp(http::Client& client, const std::string& address,
                                                          std::int64_t game_id, ArtworkCache& cache) {
    auto webp_path = cover_webp_path(game_id);
    if (!webp_path) return std::unexpected(webp_path.error());
    if (cover_file_exists(*webp_path)) {
        cover_log()->debug("Jaquette WebP déjà en cache pour game_id={}", game_id);
        return path_to_text_lossy(*webp_path);
    }
    auto png_path = legacy_cover_png_path(game_id);
    if (!png_path) return std::unexpected(png_path.error());
    if (cover_file_exists(*png_path)) {
        cover_log()->debug("Conversion PNG→WebP pour game_id={}", game_id);
        return convert_artwork_to_webp(*png_path, *webp_path, game_id, cache);
    }
    cover_log()->info("Téléchargement jaquette game_id={} : {}", game_id, http::redact_address(address));
    auto response = client.get(address, {}, http::image_body_limit);
    if (!response) return std::unexpected("Erreur téléchargement image : " + response.error());
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(fmt::format("Erreur HTTP {} pour l'image", http::status_text(response->status)));
    }
    // A good status does not prove a complete body: reading it can still fail, so this is checked
    // before decoding.
    if (response->body_error) return std::unexpected("Erreur lecture bytes image : " + *response->body_error);
    auto image = decode_image(response->body);
    if (!image) return std::unexpected("Erreur décodage image : " + image.error());
    auto saved = save_cover(resize_cover_to_fit(*image), *webp_path);
    // A failed save returns before the removal below, which leaves the cache entry as it was.
    if (!saved) return saved;
    (void)cache.remove(game_id);
    cover_log()->info("Jaquette WebP sauvegardée : {}", *saved);
    return saved;
}

}  // namespace korvane
