#pragma once
// Covers as data URLs by game id, least recently used first out, behind one poisonable lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/guarded.h"
#include "support/lru.h"

namespace korvane {

class CoverDataUrlCache {
public:
    static constexpr std::size_t capacity = 200;
    // Prefix of every lock failure: "Cache lock: " + the poisoned-lock text.
    static constexpr const char* lock_error_prefix = "Cache lock: ";

    using Result = std::expected<std::optional<std::string>, std::string>;

    // The cached data URL, marked most recently used; nullopt when not cached.
    Result get(std::int64_t game_id);
    // Inserts or replaces the data URL as most recently used, evicting the least recent one when full.
    std::expected<void, std::string> put(std::int64_t game_id, std::string data_url);
    std::expected<void, std::string> remove(std::int64_t game_id);
    std::expected<void, std::string> clear();
    // Whether the game is cached, without changing the order; false on a poisoned lock.
    bool contains(std::int64_t game_id);
    // Marks the lock poisoned, as a holder that failed inside would.
    void poison() { entries_.poison(); }

private:
    guarded<LruMap<std::int64_t, std::string>> entries_{capacity};
};

}  // namespace korvane
