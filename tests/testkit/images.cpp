/*
 * Builds pictures in memory with libvips and returns them encoded as strings. libvips is started
 * before its first use in each builder, and repeating VIPS_INIT is harmless. The encoders all end
 * in blob_bytes, which copies the result and gives the libvips buffer back.
 */
#include "testkit/images.h"

#include <stdexcept>
#include <vector>

namespace korvane::test {

vips::VImage pattern_image(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // The cast wraps at 256: x = 7, y = 0 gives 280, stored as 24. One step right adds 40,
            // 3 and 1 to the bands, one step down 7, 50 and 1.
            p[0] = static_cast<unsigned char>(x * 40 + y * 7);
            p[1] = static_cast<unsigned char>(x * 3 + y * 50);
            p[2] = static_cast<unsigned char>(100 + x + y);
        }
    }
    if (VIPS_INIT("korvane-tests") != 0) throw std::runtime_error("libvips did not start");
    // libvips needs its own copy, since pixels is gone once this function returns.
    return vips::VImage(
        vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR));
}

std::string blob_bytes(VipsBlob* blob) {
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    // Only after the copy above, as dropping the reference may free the data.
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

std::string png_bytes(int width, int height) { return blob_bytes(pattern_image(width, height).pngsave_buffer()); }

std::string jpeg_with_orientation(int width, int height, int orientation) {
    if (VIPS_INIT("korvane-tests") != 0) throw std::runtime_error("libvips did not start");
    // Adding a constant turns the image into floats, hence the cast back to 8 bits below.
    const vips::VImage square = vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 3)) + 255;
    vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
                             .insert(square, 0, 0)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Only the tag changes: the pixels stay unturned, and width and height are those stored.
    image.set(VIPS_META_ORIENTATION, orientation);
    return blob_bytes(image.jpegsave_buffer(vips::VImage::option()->set("Q", 95)));
}

std::string png_16bit_canvas(int width, int height) {
    if (VIPS_INIT("korvane-tests") != 0) throw std::runtime_error("libvips did not start");
    // 12345 does not fit in 8 bits. At 6 bytes a pixel, 10000 by 10000 is 600 MB once decoded,
    // while the single colour packs very small.
    const vips::VImage canvas = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 12345)
                                    .cast(VIPS_FORMAT_USHORT)
                                    .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    return blob_bytes(canvas.pngsave_buffer(vips::VImage::option()->set("compression", 9)));
}

}  // namespace korvane::test
