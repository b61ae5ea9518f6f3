#pragma once
#include <cstddef>

namespace korvane {

// Covers as data URLs, least recently used first out.
class ArtworkCache {
public:
    static constexpr std::size_t capacity = 200;
};

}  // namespace korvane
