/*
 * Builds small RGB pictures from a formula, so the same size gives the same pixels, and encodes
 * them as PNG through libvips.
 */
#include "support/images.h"

#include <stdexcept>
#include <vector>

namespace korvane::test {

vips::VImage pattern_image(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Values wrap at 256: at y = 0, x = 6 gives 240 and x = 7 gives 280 - 256 = 24.
            p[0] = static_cast<unsigned char>(x * 40 + y * 7);
            p[1] = static_cast<unsigned char>(x * 3 + y * 50);
            p[2] = static_cast<unsigned char>(100 + x + y);
        }
    }
    if (VIPS_INIT("korvane-tests") != 0) throw std::runtime_error("libvips did not start");
    // libvips takes a copy because the pixel vector dies when this function returns.
    return vips::VImage(
        vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR));
}

std::string png_bytes(int width, int height) {
    VipsBlob* blob = pattern_image(width, height).pngsave_buffer();
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    // The blob's reference belongs to this function; it is dropped only after the string has
    // copied the bytes.
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

}  // namespace korvane::test
