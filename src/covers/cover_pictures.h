#pragma once
// Cover pictures: formats recognised by their leading bytes, decoding, fitting and lossless WebP files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

namespace korvane {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld };

inline constexpr unsigned cover_max_width = 400;
inline constexpr unsigned cover_max_height = 600;

// The format whose signature the data starts with; nullopt when none matches.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);
// Decodes with the decoder of the sniffed format, upright as its EXIF orientation says. Refused: AVIF, unknown
// data, a picture whose header announces more than the pixel or memory bound, and any decoding in which the
// image library reported an error.
std::expected<vips::VImage, std::string> decode_image(std::string_view bytes);
// The file read whole and decoded as PNG, on the same terms.
std::expected<vips::VImage, std::string> decode_png_file(const std::filesystem::path& path);
// Fitted into 400 by 600 pixels with Lanczos3, aspect kept; smaller images are returned unchanged.
vips::VImage resize_cover_to_fit(const vips::VImage& image);
// Lossless WebP bytes of the image.
std::expected<std::string, std::string> encode_lossless_webp(const vips::VImage& image);
// Why a cover was not saved: "Erreur sauvegarde WebP : {}", and the system's reason when it was the disk that
// refused the file (full, read-only), not the encoding.
struct SaveFailure {
    std::string text;
    std::optional<std::string> disk_refusal;
};
// Encodes and replaces the file atomically; answers the path text.
std::expected<std::string, SaveFailure> save_cover(const vips::VImage& image, const std::filesystem::path& webp_path);

}  // namespace korvane
