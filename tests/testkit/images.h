#pragma once
// Small test pictures: a patterned RGB image and its encodings, and the hostile files covers meet.
#include <string>

#include <vips/vips8>

namespace korvane::test {

// width by height, three 8-bit bands, every pixel different from its neighbours.
vips::VImage pattern_image(int width, int height);
std::string png_bytes(int width, int height);
// The encoded bytes libvips hands back, taken over.
std::string blob_bytes(VipsBlob* blob);
// A JPEG, black with a white 16-pixel square in its top-left corner, whose EXIF orientation tag holds the
// given value (1 to 8).
std::string jpeg_with_orientation(int width, int height, int orientation);
// A PNG of one colour, three 16-bit bands: a canvas of width by height in a body of a few hundred kilobytes.
std::string png_16bit_canvas(int width, int height);

}  // namespace korvane::test
