#pragma once
// A structural check of OpenEXR files: the header and the chunk offset table are read and every chunk
// must lie whole inside the data, so a file cut short or with a damaged table is refused before decoding
// (the decoder itself pads such pictures with empty lines).
#include <expected>
#include <string>
#include <string_view>

namespace korvane {

// Succeeds for a single-part scan-line or single-level tiled image whose chunks are all present; other
// layouts (multi-part, deep, mip-mapped) are not checked and succeed.
std::expected<void, std::string> check_openexr_chunks(std::string_view bytes);

}  // namespace korvane
