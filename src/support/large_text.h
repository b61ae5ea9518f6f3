#pragma once
// Room for texts of tens of megabytes.
#include <cstddef>
#include <string>

namespace korvane {

// Reserves `capacity` bytes and asks the kernel to back the room with huge pages where it can: written 4 KiB
// page by page, a text of 30 MB costs thousands of page faults, which dominate the time of writing it.
void reserve_large_text(std::string& text, std::size_t capacity);

}  // namespace korvane
