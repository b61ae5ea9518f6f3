/*
 * Makes sure a game has a WebP cover on disk and answers its path, trying the cheapest source
 * first: the WebP itself, then a legacy PNG to convert, then a download. A source that is present
 * settles the matter, so a PNG that fails to convert is an error and does not lead to a download.
 * Failures go through two helpers that join a CoverFailure kind to the text, so a caller can tell
 * a busy service from a full stop without parsing messages.
 */
#include "covers/cover_webp.h"

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "covers/cover_files.h"
#include "covers/cover_migration.h"
#include "covers/cover_pictures.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::unexpected<CoverError> failure(std::string text, CoverFailure kind = CoverFailure::unavailable) {
    return std::unexpected(CoverError{std::move(text), {}, kind});
}

// A time-out, before the answer or in its body, is no answer from the service; any other failed transfer means
// the service was not reached.
std::unexpected<CoverError> transfer_failure(const std::string& prefix, const std::string& reason) {
    // The bare reason is tested, before the prefix is joined to it for the text.
    return failure(prefix + reason, http::is_time_out(reason) ? CoverFailure::no_answer : CoverFailure::unreachable);
}

}  // namespace

std::expected<std::string, CoverError> ensure_cover_webp(http::Client& client, const std::string& address,
                                                         std::int64_t game_id, CoverDataUrlCache& cache) {
    auto webp_path = cover_webp_path(game_id);
    if (!webp_path) return failure(webp_path.error(), CoverFailure::not_saved);
    if (entry_exists(*webp_path)) {
        cover_log()->debug("Jaquette WebP déjà en cache pour game_id={}", game_id);
        return path_to_text_lossy(*webp_path);
    }
    auto png_path = legacy_cover_png_path(game_id);
    if (!png_path) return failure(png_path.error());
    if (entry_exists(*png_path)) {
        cover_log()->debug("Conversion PNG→WebP pour game_id={}", game_id);
        auto converted = convert_cover_to_webp(*png_path, *webp_path, game_id, cache);
        if (!converted) return failure(converted.error());
        return *converted;
    }
    cover_log()->info("Téléchargement jaquette game_id={} : {}", game_id, http::redact_address(address));
    auto response = client.get(address, {}, http::image_body_limit);
    if (!response) return transfer_failure("Erreur téléchargement image : ", response.error());
    // Only 2xx counts as an image; a redirect status that reaches this point is refused too.
    if (response->status < 200 || response->status > 299) {
        // The kind starts as unavailable, which a 404 keeps. A 429 changes it to rate_limited and
        // carries the requested wait along; a 503 changes it to server_error.
        auto refused = failure(fmt::format("Erreur HTTP {} pour l'image", http::status_text(response->status)));
        if (response->status == 429) {
            refused.error().kind = CoverFailure::rate_limited;
            refused.error().retry_after = response->retry_after;
        } else if (response->status >= 500) {
            refused.error().kind = CoverFailure::server_error;
        }
        return refused;
    }
    // Here the status arrived but the body did not come whole. The status is judged first, so a
    // 429 with a broken body is still reported as rate_limited.
    if (response->body_error) return transfer_failure("Erreur lecture bytes image : ", *response->body_error);
    auto image = decode_image(response->body);
    if (!image) return failure("Erreur décodage image : " + image.error());
    // The game's cached data URL is dropped only once the new file is saved, so a failed save
    // leaves the cache alone. The result of that removal is ignored: the cover is already on disk.
    auto saved = save_cover(resize_cover_to_fit(*image), *webp_path);
    if (!saved && saved.error().disk_refusal) return failure(*saved.error().disk_refusal, CoverFailure::not_saved);
    if (!saved) return failure(saved.error().text);
    (void)cache.remove(game_id);
    cover_log()->info("Jaquette WebP sauvegardée : {}", *saved);
    return *saved;
}

}  // namespace korvane
