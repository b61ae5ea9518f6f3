#pragma once
// Small test pictures: a patterned RGB image and its encodings.
#include <string>

#include <vips/vips8>

namespace korvane::test {

// width by height, three 8-bit bands, every pixel different from its neighbours.
vips::VImage pattern_image(int width, int height);
std::string png_bytes(int width, int height);

}  // namespace korvane::test
