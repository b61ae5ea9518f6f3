/*
 * Tests the path a cover takes from bytes to stored WebP: recognising the format, decoding within
 * memory bounds, fitting to size, encoding, downloading, and converting older PNG files. Small
 * pictures are built byte by byte from one known pattern, so a decoded result can be compared
 * pixel by pixel. Broken, oversized and concurrent inputs check that failures give their own text
 * and leave no file. The download and migration tests work in a temporary data home, with a local
 * HTTP server and captured logs standing in for the outside.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "covers/cover_data_url_cache.h"
#include "commands/commands.h"
#include "covers/cover_files.h"
#include "covers/cover_migration.h"
#include "covers/cover_pictures.h"
#include "covers/cover_webp.h"
#include "support/atomic_file.h"
#include "support/file_descriptor.h"
#include "testkit/http_server.h"
#include "testkit/images.h"
#include "testkit/log_level.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::blob_bytes;
using test::pattern_image;
using test::png_bytes;

// Lowest byte first: 54 in four bytes becomes 36 00 00 00 in hexadecimal. Bits beyond the
// requested count are dropped.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Highest byte first: 13 in four bytes becomes 00 00 00 0D in hexadecimal.
void put_be(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The 3 by 2 pattern's pixel bytes, row by row, in RGB order.
std::vector<unsigned char> pattern_rgb() {
    // Must use the same formula as the test kit's pattern_image, since hand-built files are
    // compared with that picture at zero tolerance. The pixel at x 2, y 1 is 87, 56, 103.
    std::vector<unsigned char> rgb;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            rgb.push_back(static_cast<unsigned char>(x * 40 + y * 7));
            rgb.push_back(static_cast<unsigned char>(x * 3 + y * 50));
            rgb.push_back(static_cast<unsigned char>(100 + x + y));
        }
    }
    return rgb;
}

std::string bmp_pattern() {
    std::string pixels;
    const auto rgb = pattern_rgb();
    // BMP stores the bottom row first and each pixel as blue, green, red, so both orders are
    // reversed here.
    for (int y = 1; y >= 0; --y) {
        for (int x = 0; x < 3; ++x) {
            const unsigned char* p = &rgb[(y * 3 + x) * 3];
            pixels += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
        // Three pixels of three bytes make 9, and the padding brings the row to 12.
        pixels += std::string(3, '\0');  // rows padded to 4 bytes
    }
    std::string out = "BM";
    // The total file size: 54 bytes of headers plus two rows of 12, so 78. The 54 written below is
    // the offset where the pixels start.
    put_le(out, static_cast<std::uint32_t>(54 + pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    for (std::uint32_t v : {40u, 3u, 2u}) put_le(out, v, 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    for (std::uint32_t v : {0u, static_cast<std::uint32_t>(pixels.size()), 2835u, 2835u, 0u, 0u}) put_le(out, v, 4);
    return out + pixels;
}

std::string dds_pattern() {
    std::string out = "DDS ";
    // The header's first value is its own size without the magic: 7 + 11 + 8 + 5 values of four
    // bytes make 124. Adding or removing one would shift the pixels. The 12 is the row length,
    // three pixels of four bytes.
    for (std::uint32_t v : {124u, 0x100Fu, 2u, 3u, 12u, 0u, 0u}) put_le(out, v, 4);
    for (int i = 0; i < 11; ++i) put_le(out, 0, 4);
    for (std::uint32_t v : {32u, 0x41u, 0u, 32u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put_le(out, v, 4);
    for (std::uint32_t v : {0x1000u, 0u, 0u, 0u, 0u}) put_le(out, v, 4);
    const auto rgb = pattern_rgb();
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // The masks put red in bits 16 to 23 of a little-endian value, so blue comes first in the
        // file. The last byte is full alpha.
        out += {static_cast<char>(rgb[i + 2]), static_cast<char>(rgb[i + 1]), static_cast<char>(rgb[i]), '\xFF'};
    }
    return out;
}

// Wraps a whole PNG in an icon with one entry. The directory takes 6 bytes and the entry 16, which
// gives the 22 written as the picture's offset.
std::string ico_pattern() {
    const std::string png = png_bytes(3, 2);
    std::string out;
    for (std::uint32_t v : {0u, 1u, 1u}) put_le(out, v, 2);
    out += {3, 2, 0, 0};
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, static_cast<std::uint32_t>(png.size()), 4);
    put_le(out, 22, 4);
    return out + png;
}

// P3 writes the samples as decimal text, P6 and P7 as raw bytes. A kind other than '3' or '6'
// yields the P7 form.
std::string pnm_pattern(char kind) {
    const auto rgb = pattern_rgb();
    if (kind == '3') {
        std::string out = "P3\n3 2\n255\n";
        for (unsigned char v : rgb) out += std::to_string(v) + " ";
        return out + "\n";
    }
    std::string out =
        kind == '6' ? "P6\n3 2\n255\n" : "P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    return out + std::string(rgb.begin(), rgb.end());
}

std::string farbfeld_pattern() {
    std::string out = "farbfeld";
    put_be(out, 3, 4);
    put_be(out, 2, 4);
    const auto rgb = pattern_rgb();
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Multiplying by 257 spreads 8 bits over 16 by repeating the byte: 87 becomes 22359, or
        // 5757 in hexadecimal, and 255 becomes 65535. Cutting back to 8 bits therefore restores
        // the exact value.
        for (int band = 0; band < 3; ++band) put_be(out, rgb[i + band] * 257u, 2);
        put_be(out, 65535, 2);
    }
    return out;
}

// Uses ImageMagick through libvips for formats that are impractical to write by hand. A failed
// save throws, which fails the calling test with libvips's own text.
std::string magick_pattern_of(const vips::VImage& image, const char* format) {
    void* data = nullptr;
    std::size_t size = 0;
    if (vips_magicksave_buffer(image.get_image(), &data, &size, "format", format, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    std::string bytes(static_cast<const char*>(data), size);
    // libvips allocates the buffer with GLib, so it must be released with g_free, after the bytes
    // have been copied.
    g_free(data);
    return bytes;
}

std::string magick_pattern(const char* format) { return magick_pattern_of(pattern_image(3, 2), format); }

// The checksum PNG chunks carry, computed bit by bit. The expression 0 minus the low bit is all
// ones when that bit is set, so the polynomial is applied without a branch.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header announces width by height, with no real pixel data behind it.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // Chunk type and data are kept together because the checksum covers both, while the length
    // field counts the data alone: 4 + 4 + 5 gives the 13 written below.
    std::string ihdr = "IHDR";
    put_be(ihdr, width, 4);
    put_be(ihdr, height, 4);
    ihdr += {8, 2, 0, 0, 0};
    std::string out = "\x89PNG\r\n\x1a\n";
    put_be(out, 13, 4);
    out += ihdr;
    put_be(out, crc32(ihdr), 4);
    // The explicit length of 12 is needed because the literal contains zero bytes. Four are the
    // type and eight the data. Correct checksums keep the decoder from refusing the file for a
    // reason other than the one under test.
    const std::string idat("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12);
    put_be(out, 8, 4);
    out += idat;
    put_be(out, crc32(idat), 4);
    put_be(out, 0, 4);
    out += "IEND";
    put_be(out, crc32("IEND"), 4);
    return out;
}

// The decoded picture as 8-bit RGB, the way a cover file would hold it.
vips::VImage as_cover_pixels(const vips::VImage& image) {
    // Going through WebP brings floating-point, 16-bit and alpha pictures to one comparable form,
    // and its losslessness adds no error of its own. The alpha band, if there is one, is dropped
    // at the end.
    auto webp = encode_lossless_webp(image);
    if (!webp) throw std::runtime_error(webp.error());
    auto back = decode_image(*webp);
    if (!back) throw std::runtime_error(back.error());
    return back->extract_band(0, vips::VImage::option()->set("n", 3));
}

// The worst single sample over the whole picture and its bands, so one wrong pixel is enough to
// fail.
double largest_difference(const vips::VImage& a, const vips::VImage& b) { return (a - b).abs().max(); }

TEST(CoverFormats, SignaturesAreMatchedInTableOrder) {
    using F = ImageFormat;
    using namespace std::string_view_literals;
    // The literals need the sv suffix, because many contain zero bytes that would end a plain C
    // string. The row that starts like an icon but has ftypavif from its fifth byte shows that the
    // icon signature wins. RIFF alone is not enough for WebP, nor ftyp alone for AVIF.
    struct Case {
        std::string_view bytes;
        std::optional<F> format;
    } cases[] = {
        // clang-format off
        {"\x89PNG\r\n\x1a\nrest"sv, F::Png},     {"\xFF\xD8\xFF\xE0"sv, F::Jpeg},
        {"GIF87a"sv, F::Gif},                    {"GIF89a..."sv, F::Gif},
        {"RIFF\1\2\3\4WEBPVP8L"sv, F::WebP},     {"RIFF\1\2\3\4WAVE"sv, std::nullopt},
        {"MM\0*"sv, F::Tiff},                    {"II*\0"sv, F::Tiff},
        {"DDS |"sv, F::Dds},                     {"BMxx"sv, F::Bmp},
        {"\0\0\1\0ftypavif"sv, F::Ico},          {"#?RADIANCE\n"sv, F::Hdr},
        {"\0\0\0\x1c" "ftypavif"sv, F::Avif},    {"\0\0\0\x1c" "ftypheic"sv, std::nullopt},
        {"\x76\x2F\x31\x01"sv, F::OpenExr},      {"qoif"sv, F::Qoi},
        {"P1"sv, F::Pnm},                        {"P7\n"sv, F::Pnm},
        {"P8"sv, std::nullopt},                  {"farbfeld"sv, F::Farbfeld},
        {"<html>"sv, std::nullopt},              {""sv, std::nullopt},
        {"\x89PNG"sv, std::nullopt},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image_format(c.bytes), c.format) << c.bytes;
}

TEST(CoverFormats, EveryDecodableFormatGivesItsPixels) {
    const vips::VImage expected = pattern_image(3, 2);
    const auto saved = [&](VipsBlob* blob) { return blob_bytes(blob); };
    struct Case {
        const char* name;
        std::string bytes;
        // Lossless formats must match exactly. JPEG may be off by 24 levels, and the formats that
        // pass through floating-point light values by 4.
        double tolerance;
    } cases[] = {
        {"png", saved(expected.pngsave_buffer()), 0},
        {"jpeg", saved(expected.jpegsave_buffer(vips::VImage::option()->set("Q", 100))), 24},
        {"gif", saved(expected.gifsave_buffer()), 0},
        {"webp", saved(expected.webpsave_buffer(vips::VImage::option()->set("lossless", true))), 0},
        {"tiff", saved(expected.tiffsave_buffer()), 0},
        {"hdr", saved(expected.colourspace(VIPS_INTERPRETATION_scRGB).radsave_buffer()), 4},
        {"bmp", bmp_pattern(), 0},
        {"ico", ico_pattern(), 0},
        {"dds", dds_pattern(), 0},
        {"exr", magick_pattern("exr"), 4},
        {"pnm P3", pnm_pattern('3'), 0},
        {"pnm P6", pnm_pattern('6'), 0},
        {"pam P7", pnm_pattern('7'), 0},
        {"farbfeld", farbfeld_pattern(), 0},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.bytes);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        EXPECT_EQ(image->width(), 3) << c.name;
        EXPECT_EQ(image->height(), 2) << c.name;
        EXPECT_LE(largest_difference(as_cover_pixels(*image), expected), c.tolerance) << c.name;
    }
}

// Decodes a stream that uses each QOI chunk kind in turn, so that a mistake in one shows at a
// known pixel.
TEST(CoverFormats, OurQoiDecoderFollowsEveryChunkKind) {
    std::string qoi = "qoif";
    put_be(qoi, 4, 4);
    put_be(qoi, 2, 4);
    qoi += {3, 0};
    // Pixel 0 is a full colour, 10 20 30, and a run repeats it. The small difference adds 1, -1, 0
    // for 11 19 30. The luma chunk adds 5 to green, 3 to red and 8 to blue for 14 24 38. Index 9
    // recalls the first colour, as (3*10 + 5*20 + 7*30 + 11*255) mod 64 is 9. A colour with alpha
    // gives 1 2 3, and a run of two fills the rest.
    qoi += std::string(
        "\xFE\x0A\x14\x1E"
        "\xC0"
        "\x76"
        "\xA5\x6B"
        "\x09"
        "\xFF\x01\x02\x03\x04"
        "\xC1",
        16);
    qoi += std::string("\0\0\0\0\0\0\0\1", 8);
    auto image = decode_image(qoi);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width(), 4);
    ASSERT_EQ(image->height(), 2);
    const std::vector<std::vector<double>> expected = {{10, 20, 30}, {10, 20, 30}, {11, 19, 30}, {14, 24, 38},
                                                       {10, 20, 30}, {1, 2, 3},    {1, 2, 3},    {1, 2, 3}};
    // Eight pixels in rows of four, so pixel 5 is at x 1, y 1. Comparing with three values also
    // requires the alpha of 4 in the stream to be left out of the picture.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(image->getpoint(i % 4, i / 4), expected[i]) << "pixel " << i;
}

TEST(CoverFormats, RefusedAndBrokenDataGiveTheirTexts) {
    const std::string png = png_bytes(3, 2);
    // The sizes in the messages are rounded up to whole MiB. 8192 by 5462 at 3 bytes is 134234112
    // bytes, 16384 over the 128 MiB bound, and is reported as 129. 5000 by 5000 at 8 bytes is
    // 190.7 MiB and is reported as 191. 10000 by 10000 already breaks the pixel bound, so its
    // message is about dimensions.
    struct Case {
        std::string bytes;
        std::string error;  // exact, or a fragment when prefixed by "~"
    } cases[] = {
        {std::string("\0\0\0\x1c"
                     "ftypavif\0\0\0\0",
                     16),
         "format d'image non pris en charge : AVIF"},
        {"<!doctype html><p>Not here</p>", "format d'image inconnu"},
        {"", "format d'image inconnu"},
        {png.substr(0, 40), "~"},
        {png_claiming(10000, 10000), "dimensions invalides : 10000x10000"},
        // Within the pixel bound, beyond the memory bound: refused from the header.
        {png_claiming(8192, 5462),
         "image trop lourde : 8192x5462 pixels de 3 octets (129 Mio décodée, au plus 128 Mio)"},
        {std::string("qoif\0\0\x20\0\0\0\x20\0\x04\0", 14),
         "QOI : image trop lourde : 8192x8192 pixels de 4 octets (256 Mio décodée, au plus 128 Mio)"},
        {std::string("farbfeld\0\0\x13\x88\0\0\x13\x88", 16),
         "farbfeld : image trop lourde : 5000x5000 pixels de 8 octets (191 Mio décodée, au plus 128 Mio)"},
        {std::string("qoif\0\0\0\x04\0\0\0\x02\x03\0\xFE", 15), "QOI : données tronquées"},
        {std::string("qoif\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x04\0", 14),
         "QOI : dimensions invalides : 4294967295x4294967295"},
        {std::string("farbfeld\0\0\0\x03\0\0\0\x02", 16), "farbfeld : données tronquées"},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.bytes);
        ASSERT_FALSE(image) << c.error;
        // A lone "~" leaves an empty fragment, which is found in any text, so that row only
        // demands a refusal.
        if (c.error.starts_with("~")) {
            EXPECT_NE(image.error().find(c.error.substr(1)), std::string::npos) << image.error();
        } else {
            EXPECT_EQ(image.error(), c.error);
        }
    }
}

// The bytes with a run in the middle inverted, as a damaged transfer or disk would leave them.
std::string damaged(std::string bytes) {
    // Up to 32 bytes from the middle on are changed by exclusive or, which alters each of them and
    // keeps the length. The second bound covers inputs shorter than that run.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 32 && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    return bytes;
}

// JPEG has no checksum: damage shows when it breaks the stream's structure, here a stray end marker.
std::string damaged_jpeg(std::string bytes) {
    // Overwrites two bytes in place, so the length stays the same and only the structure is
    // broken.
    bytes.replace(bytes.size() / 2, 2, "\xFF\xD9");
    return bytes;
}

// Keeps the first 60 percent: 100 bytes become 60.
std::string cut(const std::string& bytes) { return bytes.substr(0, bytes.size() * 6 / 10); }

TEST(CoverFormats, CutOrDamagedPicturesAreRefusedAndLibvipsSpeaksThroughOurLog) {
    const vips::VImage picture = pattern_image(120, 180);
    const std::string png = blob_bytes(picture.pngsave_buffer());
    const std::string jpeg = blob_bytes(picture.jpegsave_buffer());
    const std::string gif = blob_bytes(picture.gifsave_buffer());
    const std::string exr = magick_pattern_of(picture, "exr");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"png cut in its image data", cut(png)},
        {"png damaged", damaged(png)},
        {"jpeg cut", cut(jpeg)},
        {"jpeg damaged", damaged_jpeg(jpeg)},
        {"gif cut", cut(gif)},
        {"gif damaged", damaged(gif)},
        {"exr cut", cut(exr)},
        {"exr cut in its header", exr.substr(0, 40)},
    };
    ASSERT_GT(png.size(), 1000u);  // the cut falls well past the header
    // Must be in place before the decodings, since the last checks look for the libvips messages
    // they cause.
    test::LogCapture logs;
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) EXPECT_FALSE(decode_image(c.bytes)) << c.name;
    // Reading the captured text also ends the capture, so later output goes to the real stream
    // again.
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(standard_error.find("VIPS"), std::string::npos) << standard_error;
    EXPECT_TRUE(logs.contains("korvane_lib::image_cache|warning|libvips : "));
    // Shows that the refusals above come from the damage: the same pictures decode when left
    // whole.
    for (const std::string* whole : {&png, &jpeg, &gif, &exr}) EXPECT_TRUE(decode_image(*whole));
}

TEST(CoverFormats, TheMemoryBoundLetsAPictureOfExactlyItsSizeThrough) {
    auto at_bound = decode_image(png_claiming(8192, 5461));  // 128 MiB less 8 KiB
    ASSERT_FALSE(at_bound);                                  // its data is empty
    // 8192 by 5461 at 3 bytes passes the bound, so decoding goes on to the pixel data and fails
    // there, with a different text.
    EXPECT_FALSE(at_bound.error().starts_with("image trop lourde")) << at_bound.error();
}

TEST(CoverFormats, AJpegIsTurnedUprightAsItsExifOrientationSays) {
    // Stored 64 wide and 32 high, its white square in the top-left corner.
    struct Case {
        int orientation;
        int width, height;
        // A stored pixel at 4, 4 moves with the turn. Mirroring gives x = 63 - 4 = 59, half a turn
        // gives 59, 27, and orientation 6 gives x = 31 - 4 = 27 in a picture now 32 wide.
        int x, y;  // a pixel inside the white square once upright
    } cases[] = {
        {1, 64, 32, 4, 4}, {2, 64, 32, 59, 4}, {3, 64, 32, 59, 27}, {6, 32, 64, 27, 4}, {8, 32, 64, 4, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto image = decode_image(test::jpeg_with_orientation(64, 32, c.orientation));
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        // Probes one point near each corner; exactly one may be bright. The wide gap between 200
        // and 50 leaves room for JPEG's losses.
        for (int x : {4, c.width - 5}) {
            for (int y : {4, c.height - 5}) {
                const double level = image->getpoint(x, y)[0];
                if (x == c.x && y == c.y) {
                    EXPECT_GT(level, 200) << x << "," << y;
                } else {
                    EXPECT_LT(level, 50) << x << "," << y;
                }
            }
        }
    }
}

// A PNG of width by height cut inside its image data, a fraction of the way through that data.
std::string png_cut_in_its_data(int width, int height, double fraction) {
    const std::string png = png_bytes(width, height);
    // The data starts right after the type name. It ends 8 bytes before the IEND name, as the
    // data's checksum and the next chunk's length, four bytes each, lie between.
    const std::size_t data = png.find("IDAT") + 4;
    const std::size_t data_end = png.rfind("IEND") - 8;
    return png.substr(0, data + static_cast<std::size_t>((data_end - data) * fraction));
}

TEST(CoverFormats, AShortPngCutInItsImageDataIsRefused) {
    // A picture of up to 16 rows is read in one strip; libvips's threads make the outcome vary, hence the repeats.
    for (int height : {1, 2, 8, 16, 17}) {
        for (double fraction : {0.05, 0.5, 0.9}) {
            const std::string cut_png = png_cut_in_its_data(300, height, fraction);
            for (int attempt = 0; attempt < 3; ++attempt) {
                EXPECT_FALSE(decode_image(cut_png)) << height << " rows, cut at " << fraction;
            }
        }
    }
}

// libvips keeps its errors in a buffer shared by the process, so one decoding's message could turn
// up in another's result. This checks that it does not, first in sequence and then on two threads.
TEST(CoverFormats, WhatADecodingReportsStaysWithThatDecoding) {
    const std::string cut_png = png_cut_in_its_data(300, 8, 0.5);
    const std::string whole_png = png_bytes(300, 8);
    const std::string cut_gif = cut(blob_bytes(pattern_image(120, 180).gifsave_buffer()));
    ASSERT_FALSE(decode_image(cut_png));
    // Runs straight after a PNG failure, so PNG text left behind would appear in this error.
    auto gif_failure = decode_image(cut_gif);
    ASSERT_FALSE(gif_failure);
    EXPECT_EQ(gif_failure.error().find("png"), std::string::npos) << gif_failure.error();
    EXPECT_TRUE(decode_image(whole_png));

    // Side by side on two threads, each decoding keeps its own outcome.
    std::atomic<int> cut_decoded = 0;
    // The counter this thread raises is atomic, while whole_refused is touched by the test's own
    // thread alone.
    std::thread breaking([&] {
        for (int i = 0; i < 40; ++i) {
            if (decode_image(cut_png)) ++cut_decoded;
        }
    });
    int whole_refused = 0;
    for (int i = 0; i < 40; ++i) {
        if (!decode_image(whole_png)) ++whole_refused;
    }
    // Must come before the counts are checked, and before the captured locals go out of scope.
    breaking.join();
    EXPECT_EQ(cut_decoded, 0);
    EXPECT_EQ(whole_refused, 0);
}

TEST(CoverFormats, DecodingsSideBySideGiveWhatEachGivesAlone) {
    const vips::VImage picture = pattern_image(120, 180);
    const std::string inputs[] = {
        png_cut_in_its_data(300, 8, 0.5),
        cut(blob_bytes(picture.gifsave_buffer())),
        damaged_jpeg(blob_bytes(picture.jpegsave_buffer())),
        png_bytes(300, 8),
        blob_bytes(picture.webpsave_buffer()),
    };
    // Reduces a decoding to one comparable text: the size on success, the error message on
    // failure.
    const auto outcome = [](const std::string& bytes) {
        auto image = decode_image(bytes);
        return image ? fmt::format("{}x{}", image->width(), image->height()) : image.error();
    };
    // What each gives alone, over a few runs (libvips's own threads may vary where a cut is noticed).
    std::vector<std::set<std::string>> alone(std::size(inputs));
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        // A set per input, because several runs may give more than one legitimate text.
        for (int round = 0; round < 3; ++round) alone[i].insert(outcome(inputs[i]));
    }
    // Index 3 is the whole PNG. Requiring its real size guards against a comparison in which
    // everything simply fails alike.
    ASSERT_EQ(*alone[3].begin(), "300x8");

    std::vector<std::vector<std::string>> side_by_side(std::size(inputs));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        // The index is captured by value, since the loop moves on while the thread runs. Each
        // thread appends to its own list, and the outer vector already has its full size, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) side_by_side[i].push_back(outcome(inputs[i]));
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        for (const auto& got : side_by_side[i]) EXPECT_TRUE(alone[i].contains(got)) << i << ": " << got;
    }
}

TEST(CoverFit, SizesFollowTheBoxThenTheAspectRatio) {
    test::LogCapture logs;
    // The resize lines are logged at debug level and would not be captured without this.
    test::DebugLevel debug("korvane_lib::image_cache");
    // The box is 400 by 600. The logged height is truncated: 401x600 gives 600 * 400 / 401 =
    // 598.5, shown as 598. The picture then keeps its ratio inside that size, so 400x601 is logged
    // as 399x600 but comes out 399x599, as 601 * 0.9975 is 599.4975. A side that would vanish is
    // held at 1, as for 401x1.
    struct Case {
        int width, height;
        int fitted_width, fitted_height;
        const char* logged;  // nullptr: unchanged, no line
    } cases[] = {
        {400, 600, 400, 600, nullptr},
        {256, 224, 256, 224, nullptr},
        {401, 600, 400, 598, "Resize 401x600 → 400x598"},
        {400, 601, 399, 599, "Resize 400x601 → 399x600"},
        {512, 720, 400, 562, "Resize 512x720 → 400x562"},
        {1000, 500, 400, 200, "Resize 1000x500 → 400x200"},
        {800, 1200, 400, 600, "Resize 800x1200 → 400x600"},
        {401, 1, 1, 1, "Resize 401x1 → 400x0"},
    };
    for (const auto& c : cases) {
        const auto fitted = resize_cover_to_fit(pattern_image(c.width, c.height));
        EXPECT_EQ(fitted.width(), c.fitted_width) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.height(), c.fitted_height) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.bands(), 3);
        if (c.logged) {
            EXPECT_TRUE(logs.contains(std::string("debug|") + c.logged)) << c.logged;
        }
    }
    // Six rows expect a line; the two that already fit must add none.
    EXPECT_EQ(logs.messages("korvane_lib::image_cache").size(), 6u);
}

TEST(CoverFit, AlphaAndDepthSurviveTheResize) {
    // bandjoin may widen the sample type, so the cast brings the picture back to 8 bits before it
    // is resized.
    const vips::VImage rgba = pattern_image(800, 900).bandjoin(255).cast(VIPS_FORMAT_UCHAR);
    const auto fitted = resize_cover_to_fit(rgba);
    EXPECT_EQ(fitted.width(), 400);
    EXPECT_EQ(fitted.height(), 450);
    EXPECT_EQ(fitted.bands(), 4);
    EXPECT_EQ(fitted.format(), VIPS_FORMAT_UCHAR);
    // A minimum of 255 means no pixel became partly transparent, not even at the borders where
    // resizing blends neighbours.
    EXPECT_EQ(fitted.extract_band(3).min(), 255);
}

TEST(CoverFit, LosslessWebpKeepsEveryPixel) {
    const vips::VImage original = pattern_image(97, 61);
    auto webp = encode_lossless_webp(original);
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_EQ(sniff_image_format(*webp), ImageFormat::WebP);
    auto back = decode_image(*webp);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(largest_difference(*back, original), 0);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read at once.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so sorting makes the comparisons stable. The order
    // is by byte: digits come before letters and capitals before small ones.
    std::sort(names.begin(), names.end());
    return names;
}

// 8192 by 8192 pixels of 16-bit RGB (384 MiB decoded) in a body of a few hundred kilobytes; made once.
const std::string& canvas_png() {
    // A local static is initialised once even if two threads arrive together, which matters
    // because the server's handler and the test both ask for it.
    static const std::string bytes = test::png_16bit_canvas(8192, 8192);
    return bytes;
}

// Serves good and bad pictures from a local server and calls ensure_cover_webp on them. The
// pictures are declared before the server, so they exist before its handler can run and outlive it
// on destruction.
class CoverDownload : public ::testing::Test {
protected:
    test::TempDataHome home;
    CoverDataUrlCache cache;
    const std::string tall_png = png_bytes(800, 1200);
    const std::string sideways_jpeg = test::jpeg_with_orientation(600, 400, 6);
    test::HttpServer server{[this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/cover") response.set_content(tall_png, "text/html");
        if (request.path == "/page") response.set_content("<!doctype html><p>Jaquette</p>", "image/png");
        if (request.path == "/avif")
            response.set_content(std::string("\0\0\0\x1c"
                                             "ftypavif\0\0\0\0",
                                             16),
                                 "image/avif");
        // Announces the full length but sends 100 bytes, so reading the body fails. The /truncated
        // path sends a complete body holding a cut picture, which fails only at decoding.
        if (request.path == "/cut") test::send_truncated(response, tall_png.substr(0, 100), tall_png.size());
        if (request.path == "/missing") response.status = 404;
        if (request.path == "/truncated") response.set_content(cut(tall_png), "image/png");
        // One byte over the limit, the smallest body that must be refused.
        if (request.path == "/huge") response.set_content(std::string(http::image_body_limit + 1, '\0'), "image/png");
        if (request.path == "/canvas") response.set_content(canvas_png(), "image/png");
        if (request.path == "/sideways") response.set_content(sideways_jpeg, "image/jpeg");
        // Refused for its scheme. The next path redirects to https, which is followed but finds
        // nothing to connect to.
        if (request.path == "/to-plain-http") response.set_redirect("http://127.0.0.1:1/x.png");
        if (request.path == "/to-closed-port") response.set_redirect("https://127.0.0.1:1/x.png");
        if (request.path == "/busy") {
            response.status = 429;
            response.set_header("Retry-After", "2");
        }
    }};
    http::Client client = *http::Client::create();
    fs::path folder() const { return home.cover_dir(); }

    std::expected<std::string, CoverError> ensure(const std::string& path, std::int64_t id) {
        return ensure_cover_webp(client, server.base() + path, id, cache);
    }
};

TEST_F(CoverDownload, StoresAFittedWebpWhateverTheContentType) {
    test::LogCapture logs;
    // Plants an old cached picture for the same game; storing a new cover has to drop it, or the
    // page would go on showing the old one.
    ASSERT_TRUE(cache.put(7, "data:old"));
    auto stored = ensure("/cover?devid=SENTINEL-D&sspassword=SENTINEL-P", 7);
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(*stored, (folder() / "7.webp").string());
    auto image = decode_image(read_file(*stored));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), 400);
    EXPECT_EQ(image->height(), 600);
    EXPECT_FALSE(cache.contains(7));
    EXPECT_EQ(folder_names(folder()), std::vector<std::string>{"7.webp"});
    EXPECT_EQ(logs.messages("korvane_lib::image_cache"),
              (std::vector<std::string>{
                  "Téléchargement jaquette game_id=7 : " + server.base() + "/cover?devid=***&sspassword=***",
                  "Jaquette WebP sauvegardée : " + *stored}));
    // The markers stand in for credentials in the address; log lines must show the masked query
    // instead.
    EXPECT_FALSE(logs.contains("SENTINEL"));

    auto again = ensure("/cover", 7);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *stored);
    // The second call found the stored file, so the server saw a single request.
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(CoverDownload, FailuresLeaveNoFileBehind) {
    struct Case {
        const char* path;
        std::string error;  // exact, or a prefix when it ends with ": "
    } cases[] = {
        {"/page", "Erreur décodage image : format d'image inconnu"},
        {"/avif", "Erreur décodage image : format d'image non pris en charge : AVIF"},
        {"/missing", "Erreur HTTP 404 Not Found pour l'image"},
        {"/cut", "Erreur lecture bytes image : "},
        {"/truncated", "Erreur décodage image : "},
        {"/huge", "Erreur lecture bytes image : réponse trop volumineuse (plus de 32 Mio)"},
        {"/canvas",
         "Erreur décodage image : image trop lourde : 8192x8192 pixels de 6 octets (384 Mio décodée, au plus 128 Mio)"},
        {"/to-plain-http",
         "Erreur téléchargement image : redirection refusée : seules les adresses https sont suivies"},
        {"/to-closed-port", "Erreur téléchargement image : redirection impossible : Couldn't connect to server"},
        {"/busy", "Erreur HTTP 429 Too Many Requests pour l'image"},
    };
    // Keeps the canvas body under 1 MiB, far below the body limit, so its refusal can only come
    // from the decoded size.
    ASSERT_LT(canvas_png().size(), std::size_t{1} << 20);
    for (const auto& c : cases) {
        // The same id is used throughout: a file left by one failure would make the next call
        // succeed without a download.
        auto stored = ensure(c.path, 3);
        ASSERT_FALSE(stored) << c.path;
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(stored.error().text.starts_with(c.error)) << stored.error().text;
        } else {
            EXPECT_EQ(stored.error().text, c.error);
        }
    }
    // The server's waiting time must reach the caller, who can then delay a new attempt. A failure
    // without that header leaves it empty.
    EXPECT_EQ(ensure("/busy", 3).error().retry_after, std::chrono::seconds(2));
    EXPECT_EQ(ensure("/missing", 3).error().retry_after, std::nullopt);
    auto refused = ensure_cover_webp(client, "http://127.0.0.2:1/x.png", 3, cache);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("Erreur téléchargement image : ")) << refused.error().text;
    EXPECT_TRUE(folder_names(folder()).empty());
}

TEST_F(CoverDownload, AJpegTakenSidewaysIsStoredUpright) {
    auto stored = ensure("/sideways", 6);
    ASSERT_TRUE(stored) << stored.error().text;
    auto image = decode_image(read_file(*stored));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), 400);
    EXPECT_EQ(image->height(), 600);
    // The square was near x 4, y 4 before the quarter turn, which moves it to x = 399 - 4 = 395.
    // The upright picture fits the box exactly and is not resized.
    EXPECT_GT(image->getpoint(395, 4)[0], 200);  // its square, top-left as taken, is now top right
}

TEST_F(CoverDownload, LegacyPngIsConvertedInsteadOfDownloaded) {
    fs::create_directories(folder());
    write_file(folder() / "4.png", png_bytes(500, 700));
    write_file(folder() / "5.png", "not a png");
    // Conversion must also drop the cached entry, as it was made from the PNG.
    ASSERT_TRUE(cache.put(4, "data:png"));

    auto converted = ensure("/cover", 4);
    ASSERT_TRUE(converted) << converted.error().text;
    auto image = decode_image(read_file(folder() / "4.webp"));
    ASSERT_TRUE(image);
    // A download would have been fitted to 400 wide, so this width also proves that the local PNG
    // was the source.
    EXPECT_EQ(image->width(), 500);  // a converted cover keeps its size
    EXPECT_FALSE(fs::exists(folder() / "4.png"));
    EXPECT_FALSE(cache.contains(4));

    auto broken = ensure("/cover", 5);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text.starts_with("Erreur ouverture PNG game_id=5 : ")) << broken.error().text;
    // The unreadable PNG is kept and still counts as a cover, and no download is attempted in its
    // place.
    EXPECT_TRUE(has_cover_file(5));
    EXPECT_TRUE(server.targets().empty());
}

TEST(CoverMigration, ConvertsNumberedPngsAndLeavesEverythingElse) {
    test::TestApp app;
    test::LogCapture logs;
    test::DebugLevel debug("korvane_lib::image_cache");
    const fs::path folder = app.home().cover_dir();
    fs::create_directories(folder);
    // Names are read as signed numbers and rewritten in plain form: +12 becomes 12.webp and 007
    // becomes 7.webp.
    for (const char* name : {"+12.png", "007.png", "-3.png"}) write_file(folder / name, png_bytes(30, 20));
    // None of these is a number followed by exactly .png. The last one is all digits but exceeds
    // the 64-bit range.
    for (const char* name : {"12.PNG", "cover.png", "12.png.bak", "12 .png", "99999999999999999999.png"}) {
        write_file(folder / name, png_bytes(2, 2));
    }
    write_file(folder / "5.png", png_bytes(2, 2));
    // An existing WebP wins: the PNG beside it is removed, the WebP is not rewritten, and the pair
    // is not counted as converted.
    write_file(folder / "5.webp", "kept as it is");
    write_file(folder / "9.png", "broken");
    const std::string truncated = cut(png_bytes(200, 300));
    write_file(folder / "8.png", truncated);

    auto first = app.call("migrate_artwork_to_webp");
    ASSERT_TRUE(first.ok) << first.json;
    // The three signed or zero-padded names. The two broken files are logged and kept, and they do
    // not stop the others.
    EXPECT_EQ(first.json, "3");
    EXPECT_EQ(folder_names(folder),
              (std::vector<std::string>{"-3.webp", "12 .png", "12.PNG", "12.png.bak", "12.webp", "5.webp", "7.webp",
                                        "8.png", "9.png", "99999999999999999999.png", "cover.png"}));
    EXPECT_EQ(read_file(folder / "8.png"), truncated);
    EXPECT_TRUE(
        logs.contains("korvane_lib::image_cache|warning|Échec conversion game_id=8 : Erreur ouverture PNG "
                      "game_id=8 : "));
    EXPECT_EQ(read_file(folder / "5.webp"), "kept as it is");
    EXPECT_TRUE(logs.contains("korvane_lib::image_cache|debug|Converti : game_id=12"));
    EXPECT_TRUE(
        logs.contains("korvane_lib::image_cache|warning|Échec conversion game_id=9 : Erreur ouverture PNG "
                      "game_id=9 : "));
    EXPECT_TRUE(logs.contains("korvane_lib::image_cache|info|Migration WebP : 3 jaquette(s) converties"));

    // A second pass finds nothing more to convert; the broken files fail again and are not
    // counted.
    EXPECT_EQ(migrate_all_png_to_webp(*app.state().cache), 0u);
}

TEST(CoverMigration, RemovesOnlyTheTemporariesOfDeadWriters) {
    test::TempDataHome home;
    CoverDataUrlCache cache;
    const fs::path folder = home.cover_dir();
    fs::create_directories(folder);
    const std::string live_name = temporary_file_name("47.webp", "Live01");
    // Near misses that must survive: a temporary still in use, wrong suffixes, a name that is not
    // a number, one without its leading character, one for a PNG, and a finished cover.
    const std::vector<std::string> kept = {live_name,
                                           ".46.webp.tmp",
                                           ".46.webp.Ab12Cd",
                                           temporary_file_name("notes.webp", "Ab12Cd"),
                                           temporary_file_name("46.webp", "Ab12Cd").substr(1),
                                           temporary_file_name("46.png", "Ab12Cd"),
                                           "46.webp"};
    for (const auto& name : kept) write_file(folder / name, "x");
    write_file(folder / temporary_file_name("46.webp", "Ab12Cd"), "left by a kill");
    write_file(folder / temporary_file_name("-5.webp", "zz99ZZ"), "left by a kill");
    // A writer still at work holds the lock on its temporary file.
    FileDescriptor live(::open((folder / live_name).c_str(), O_RDONLY | O_CLOEXEC));
    // flock belongs to the open file, not to the process, so a lock taken here also blocks the
    // cleanup running in this same process. It lasts until the descriptor closes at the end of the
    // test.
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    test::LogCapture logs;
    // The result counts converted pictures, so the two removed temporaries show in the log and not
    // here.
    EXPECT_EQ(migrate_all_png_to_webp(cache), 0u);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(folder), expected);
    EXPECT_TRUE(logs.contains("korvane_lib::image_cache|info|Fichiers temporaires de jaquette supprimés : 2"));

    // Our own writes go through such a temporary file and leave none behind.
    ASSERT_TRUE(replace_file_atomically(folder / "48.webp", "new"));
    EXPECT_EQ(read_file(folder / "48.webp"), "new");
    // The live file is still locked and its writer's entry stays; the write just made has left
    // nothing to clean.
    EXPECT_EQ(remove_stale_cover_temporaries(), 0u);
    // The one extra name is 48.webp.
    EXPECT_EQ(folder_names(folder).size(), expected.size() + 1);
}

TEST(CoverMigration, MissingOrBrokenFolderGivesZero) {
    test::TempDataHome home;
    CoverDataUrlCache cache;
    EXPECT_EQ(migrate_all_png_to_webp(cache), 0u);
    // A missing folder is created and is not treated as an error.
    EXPECT_TRUE(fs::is_directory(home.cover_dir()));

    fs::remove_all(home.data_dir() / "cache");
    // A plain file where a parent folder is needed makes creation fail. The migration must then
    // log one line and return zero without throwing.
    write_file(home.data_dir() / "cache", "a file where the folder goes");
    test::LogCapture logs;
    EXPECT_EQ(migrate_all_png_to_webp(cache), 0u);
    ASSERT_EQ(logs.messages("korvane_lib::image_cache").size(), 1u);
    EXPECT_TRUE(logs.messages("korvane_lib::image_cache")[0].starts_with(
        "migrate_all_png_to_webp : Erreur création dossier artwork : "));
}

}  // namespace
}  // namespace korvane
