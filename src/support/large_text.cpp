#include "support/large_text.h"

#include <sys/mman.h>

#include <cstdint>

namespace korvane {

void reserve_large_text(std::string& text, std::size_t capacity) {
    text.reserve(capacity);
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + text.capacity()) & ~(huge_page - 1);
    // Only advice: without transparent huge pages the text is written on ordinary pages.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace korvane
