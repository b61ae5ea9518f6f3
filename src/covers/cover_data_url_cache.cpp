/*
 * Guards a map of cover data URLs with one lock, which each operation takes for its whole length.
 * When the lock cannot be had, the operations return its error behind a common prefix, except
 * contains, which has no way to report one.
 */
#include "covers/cover_data_url_cache.h"

#include <utility>

namespace korvane {
namespace {

std::string lock_error(const std::string& cause) { return CoverDataUrlCache::lock_error_prefix + cause; }

}  // namespace

CoverDataUrlCache::Result CoverDataUrlCache::get(std::int64_t game_id) {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(lock_error(entries.error()));
    // Even a lookup needs the exclusive lock, since it changes the order of use.
    return (*entries)->get(game_id);
}

std::expected<void, std::string> CoverDataUrlCache::put(std::int64_t game_id, std::string data_url) {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(lock_error(entries.error()));
    (*entries)->put(game_id, std::move(data_url));
    return {};
}

std::expected<void, std::string> CoverDataUrlCache::remove(std::int64_t game_id) {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(lock_error(entries.error()));
    (*entries)->erase(game_id);
    return {};
}

std::expected<void, std::string> CoverDataUrlCache::clear() {
    auto entries = entries_.lock();
    if (!entries) return std::unexpected(lock_error(entries.error()));
    (*entries)->clear();
    return {};
}

bool CoverDataUrlCache::contains(std::int64_t game_id) {
    auto entries = entries_.lock();
    // A failed lock reads as not cached, so false does not prove absence.
    return entries && (*entries)->contains(game_id);
}

}  // namespace korvane
