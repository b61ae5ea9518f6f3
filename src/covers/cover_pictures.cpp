#include "covers/cover_pictures.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "covers/cover_files.h"
#include "covers/openexr_chunks.h"
#include "support/atomic_file.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(os_error_text(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(os_error_text(errno));
    return bytes;
}

// libvips's warnings (and those of the decoders it drives) go to our log, not to standard error.
void log_vips_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    cover_log()->warn("libvips : {}", message ? message : "");
}

// libvips is started once; its operation cache is off, as buffers are reused at the same addresses.
void ensure_vips() {
    static const bool started = [] {
        constexpr auto levels =
            G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION;
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(levels), log_vips_warning, nullptr);
        if (VIPS_INIT("korvane") != 0) return false;
        vips_cache_set_max(0);
        return true;
    }();
    (void)started;
}

// libvips's messages on one line, without the trailing line break.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// libvips keeps one error buffer for the whole process, appended to by every operation and emptied by none of
// them. Work runs side by side in shared turns, in which nobody empties the buffer: a piece of work that succeeds
// with the buffer still empty had nothing reported, whatever ran beside it. Any other outcome is settled by doing
// the work again in a turn of its own, which starts and ends with an empty buffer, so what it reads was reported
// by that work alone. Waiting lone turns go before new shared ones.
class vips_turns {
public:
    static vips_turns& instance() {
        static vips_turns turns;
        return turns;
    }

    void enter_shared() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !alone_ && lone_waiting_ == 0; });
        ++sharing_;
    }
    void leave_shared() {
        std::lock_guard lock(mutex_);
        if (--sharing_ == 0) changed_.notify_all();
    }
    void enter_alone() {
        std::unique_lock lock(mutex_);
        ++lone_waiting_;
        changed_.wait(lock, [&] { return !alone_ && sharing_ == 0; });
        --lone_waiting_;
        alone_ = true;
        vips_error_clear();
    }
    void leave_alone() {
        std::lock_guard lock(mutex_);
        vips_error_clear();
        alone_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int sharing_ = 0;
    int lone_waiting_ = 0;
    bool alone_ = false;
};

// A turn of one kind, held for the guard's lifetime.
template <void (vips_turns::*Enter)(), void (vips_turns::*Leave)()>
class vips_turn {
public:
    vips_turn() { (vips_turns::instance().*Enter)(); }
    ~vips_turn() { (vips_turns::instance().*Leave)(); }
    vips_turn(const vips_turn&) = delete;
    vips_turn& operator=(const vips_turn&) = delete;
};
using shared_vips_turn = vips_turn<&vips_turns::enter_shared, &vips_turns::leave_shared>;
using lone_vips_turn = vips_turn<&vips_turns::enter_alone, &vips_turns::leave_alone>;

// What libvips has reported since the buffer was last emptied; empty when nothing.
std::string vips_reported() { return one_line(vips_error_buffer()); }

// Whether the buffer is still empty. Only its first byte is read: in a shared turn others may be appending.
bool nothing_reported() { return vips_error_buffer()[0] == '\0'; }

std::string vips_error_text(const vips::VError& error) {
    const std::string text = one_line(error.what());
    return text.empty() ? std::string("image illisible") : text;
}

// The work's result when it succeeded and nothing was reported during a shared turn; nullopt otherwise.
template <class Work>
auto clean_shared_attempt(Work& work) -> std::optional<decltype(work())> {
    shared_vips_turn turn;
    try {
        auto result = work();
        if (result && nothing_reported()) return result;
    } catch (const vips::VError&) {}
    return std::nullopt;
}

// The work's result, failed as well when libvips reported an error meanwhile (some decoders report cut
// data and still answer a picture).
template <class Work>
auto in_vips_turn(Work work) -> decltype(work()) {
    ensure_vips();
    if (auto clean = clean_shared_attempt(work)) return std::move(*clean);
    lone_vips_turn turn;
    try {
        auto result = work();
        if (!result) return result;
        if (std::string reported = vips_reported(); !reported.empty()) return std::unexpected(reported);
        return result;
    } catch (const vips::VError& error) {
        return std::unexpected(vips_error_text(error));
    }
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

using namespace std::string_view_literals;

struct signature_rule {
    ImageFormat format;
    bool (*matches)(std::string_view);
};

constexpr std::array<signature_rule, 14> signatures = {{
    {ImageFormat::Png, [](std::string_view b) { return starts_with(b, "\x89PNG\r\n\x1a\n"sv); }},
    {ImageFormat::Jpeg, [](std::string_view b) { return starts_with(b, "\xFF\xD8\xFF"sv); }},
    {ImageFormat::Gif, [](std::string_view b) { return starts_with(b, "GIF89a"sv) || starts_with(b, "GIF87a"sv); }},
    {ImageFormat::WebP,
     [](std::string_view b) { return starts_with(b, "RIFF"sv) && b.size() >= 12 && b.substr(8, 4) == "WEBP"sv; }},
    {ImageFormat::Tiff, [](std::string_view b) { return starts_with(b, "MM\0*"sv) || starts_with(b, "II*\0"sv); }},
    {ImageFormat::Dds, [](std::string_view b) { return starts_with(b, "DDS "sv); }},
    {ImageFormat::Bmp, [](std::string_view b) { return starts_with(b, "BM"sv); }},
    {ImageFormat::Ico, [](std::string_view b) { return starts_with(b, "\0\0\1\0"sv); }},
    {ImageFormat::Hdr, [](std::string_view b) { return starts_with(b, "#?RADIANCE"sv); }},
    {ImageFormat::Avif,
     [](std::string_view b) { return starts_with(b, "\0\0"sv) && b.size() >= 12 && b.substr(4, 8) == "ftypavif"sv; }},
    {ImageFormat::OpenExr, [](std::string_view b) { return starts_with(b, "\x76\x2F\x31\x01"sv); }},
    {ImageFormat::Qoi, [](std::string_view b) { return starts_with(b, "qoif"sv); }},
    {ImageFormat::Pnm, [](std::string_view b) { return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7'; }},
    {ImageFormat::Farbfeld, [](std::string_view b) { return starts_with(b, "farbfeld"sv); }},
}};

std::uint32_t read_u32_be(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Largest decoded image accepted, in pixels and in bytes held (a cover is far smaller; these bound the memory
// and time a small body can claim, as a huge canvas of one colour compresses to almost nothing).
constexpr std::uint64_t max_decoded_pixels = std::uint64_t{1} << 26;
constexpr std::uint64_t max_decoded_bytes = std::uint64_t{128} << 20;
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

std::expected<vips::VImage, std::string> image_from_pixels(const void* pixels, std::size_t size, int width, int height,
                                                           int bands, VipsBandFormat format,
                                                           VipsInterpretation interpretation) {
    VipsImage* raw = vips_image_new_from_memory_copy(pixels, size, width, height, bands, format);
    if (!raw) throw vips::VError();
    vips::VImage image(raw);
    return image.copy(vips::VImage::option()->set("interpretation", interpretation));
}

// Checked from the header, before any pixel is decoded.
std::expected<void, std::string> check_dimensions(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                                                  std::uint64_t band_bytes) {
    if (width == 0 || height == 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max() || width * height > max_decoded_pixels) {
        return std::unexpected(fmt::format("dimensions invalides : {}x{}", width, height));
    }
    const std::uint64_t bytes = width * height * bands * band_bytes;
    if (bytes > max_decoded_bytes) {
        return std::unexpected(fmt::format(
            "image trop lourde : {}x{} pixels de {} octets ({} Mio décodée, au plus "
            "{} Mio)",
            width, height, bands * band_bytes, (bytes + mebibyte - 1) / mebibyte, max_decoded_bytes / mebibyte));
    }
    return {};
}

// farbfeld: "farbfeld", width and height (32-bit big-endian), then 16-bit big-endian RGBA pixels.
std::expected<vips::VImage, std::string> decode_farbfeld(std::string_view bytes) {
    if (bytes.size() < 16) return std::unexpected(std::string("farbfeld : en-tête tronqué"));
    const std::uint64_t width = read_u32_be(bytes, 8);
    const std::uint64_t height = read_u32_be(bytes, 12);
    if (auto valid = check_dimensions(width, height, 4, 2); !valid) {
        return std::unexpected("farbfeld : " + valid.error());
    }
    const std::uint64_t samples = width * height * 4;
    if (bytes.size() - 16 < samples * 2) return std::unexpected(std::string("farbfeld : données tronquées"));
    std::vector<std::uint16_t> pixels(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        const auto high = static_cast<unsigned char>(bytes[16 + 2 * i]);
        const auto low = static_cast<unsigned char>(bytes[17 + 2 * i]);
        pixels[i] = static_cast<std::uint16_t>((high << 8) | low);
    }
    return image_from_pixels(pixels.data(), pixels.size() * 2, static_cast<int>(width), static_cast<int>(height), 4,
                             VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16);
}

// QOI: a 14-byte header, then the chunk stream of the "Quite OK Image" format.
class qoi_decoder {
public:
    explicit qoi_decoder(std::string_view bytes) : bytes_(bytes) {}

    std::expected<vips::VImage, std::string> decode() {
        if (bytes_.size() < 14) return std::unexpected(std::string("QOI : en-tête tronqué"));
        const std::uint64_t width = read_u32_be(bytes_, 4);
        const std::uint64_t height = read_u32_be(bytes_, 8);
        const int channels = static_cast<unsigned char>(bytes_[12]);
        if (channels != 3 && channels != 4) return std::unexpected(fmt::format("QOI : {} canaux", channels));
        if (auto valid = check_dimensions(width, height, channels, 1); !valid) {
            return std::unexpected("QOI : " + valid.error());
        }
        if (width * height > (bytes_.size() - 14) * 62) return std::unexpected(std::string("QOI : données tronquées"));
        std::vector<unsigned char> pixels(width * height * channels);
        position_ = 14;
        for (std::size_t out = 0; out < pixels.size(); out += channels) {
            if (!next_pixel()) return std::unexpected(std::string("QOI : données tronquées"));
            std::copy_n(pixel_.begin(), channels, pixels.begin() + static_cast<std::ptrdiff_t>(out));
        }
        return image_from_pixels(pixels.data(), pixels.size(), static_cast<int>(width), static_cast<int>(height),
                                 channels, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    }

private:
    using rgba = std::array<unsigned char, 4>;

    bool take(std::size_t count) const { return position_ + count <= bytes_.size(); }
    unsigned char byte() { return static_cast<unsigned char>(bytes_[position_++]); }

    bool next_pixel() {
        if (run_ > 0) {
            --run_;
            return true;
        }
        if (!take(1)) return false;
        const unsigned char op = byte();
        if (op == 0xFE || op == 0xFF) {
            const std::size_t count = op == 0xFE ? 3 : 4;
            if (!take(count)) return false;
            for (std::size_t i = 0; i < count; ++i) pixel_[i] = byte();
        } else if ((op >> 6) == 0) {
            pixel_ = index_[op & 0x3F];
        } else if ((op >> 6) == 1) {
            pixel_[0] = static_cast<unsigned char>(pixel_[0] + ((op >> 4) & 3) - 2);
            pixel_[1] = static_cast<unsigned char>(pixel_[1] + ((op >> 2) & 3) - 2);
            pixel_[2] = static_cast<unsigned char>(pixel_[2] + (op & 3) - 2);
        } else if ((op >> 6) == 2) {
            if (!take(1)) return false;
            const unsigned char second = byte();
            const int green = (op & 0x3F) - 32;
            pixel_[0] = static_cast<unsigned char>(pixel_[0] + green - 8 + ((second >> 4) & 0x0F));
            pixel_[1] = static_cast<unsigned char>(pixel_[1] + green);
            pixel_[2] = static_cast<unsigned char>(pixel_[2] + green - 8 + (second & 0x0F));
        } else {
            run_ = op & 0x3F;
        }
        index_[(pixel_[0] * 3 + pixel_[1] * 5 + pixel_[2] * 7 + pixel_[3] * 11) % 64] = pixel_;
        return true;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
    rgba pixel_ = {0, 0, 0, 255};
    std::array<rgba, 64> index_{};
    int run_ = 0;
};

// Keeps the encoded bytes alive while libvips decodes them; the result is decoded in memory.
class borrowed_blob {
public:
    explicit borrowed_blob(std::string_view bytes) : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
    ~borrowed_blob() { vips_area_unref(VIPS_AREA(blob_)); }
    borrowed_blob(const borrowed_blob&) = delete;
    borrowed_blob& operator=(const borrowed_blob&) = delete;
    VipsBlob* get() const { return blob_; }

private:
    VipsBlob* blob_;
};

// High-dynamic-range pictures (Radiance, linear light) are brought to sRGB, as a cover file holds them.
vips::VImage in_display_colours(vips::VImage image) {
    if (image.coding() == VIPS_CODING_RAD) image = image.rad2float();
    if (image.interpretation() == VIPS_INTERPRETATION_scRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    return image;
}

// Cut or damaged data fails the decoding instead of giving a picture padded with grey. libjpeg reports
// damaged entropy data only as warnings, so JPEG fails on those too.
vips::VOption* strict_load(ImageFormat format) {
    return vips::VImage::option()->set("fail_on",
                                       format == ImageFormat::Jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR);
}

// Loaded, brought to display colours and turned upright as its EXIF orientation says; held in memory
// once its size, known from the header, is within bounds.
std::expected<vips::VImage, std::string> load_with_vips(ImageFormat format, std::string_view bytes) {
    borrowed_blob blob(bytes);
    vips::VImage image;
    switch (format) {
        case ImageFormat::Png: image = vips::VImage::pngload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::Jpeg: image = vips::VImage::jpegload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::Gif: image = vips::VImage::gifload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::WebP: image = vips::VImage::webpload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::Tiff: image = vips::VImage::tiffload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::Hdr: image = vips::VImage::radload_buffer(blob.get(), strict_load(format)); break;
        case ImageFormat::Pnm:
            if (bytes[1] != '7') {
                image = vips::VImage::ppmload_source(vips::VSource::new_from_memory(bytes.data(), bytes.size()),
                                                     strict_load(format));
                break;
            }
            [[fallthrough]];
        default: image = vips::VImage::magickload_buffer(blob.get(), strict_load(format)); break;
    }
    image = in_display_colours(image).autorot();
    const auto side = [](int value) { return static_cast<std::uint64_t>(value); };
    if (auto fits = check_dimensions(side(image.width()), side(image.height()), side(image.bands()),
                                     vips_format_sizeof(image.format()));
        !fits) {
        return std::unexpected(fits.error());
    }
    return image.copy_memory();
}

std::uint32_t saturating_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

constexpr double max_single_pass_reduction = 100;

int rounded_side(double value) { return static_cast<int>(std::max(1.0, std::round(value))); }

// Resamples to exactly width by height with Lanczos3, alpha premultiplied meanwhile.
vips::VImage lanczos3_exact(const vips::VImage& image, int width, int height) {
    const bool alpha = image.has_alpha();
    const VipsBandFormat format = image.format();
    const double hscale = static_cast<double>(width) / image.width();
    const double vscale = static_cast<double>(height) / image.height();
    vips::VImage work = alpha ? image.premultiply() : image;
    auto options = vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3);
    // Pure Lanczos3 unless the reduction is beyond what one kernel pass can take.
    if (std::min(hscale, vscale) >= 1.0 / max_single_pass_reduction) options->set("gap", 0.0);
    work = work.resize(hscale, options);
    if (alpha) work = work.unpremultiply();
    if (work.format() != format) work = work.cast(format);
    if (work.width() != width || work.height() != height) {
        work = work.embed(0, 0, std::max(width, work.width()), std::max(height, work.height()),
                          vips::VImage::option()->set("extend", VIPS_EXTEND_COPY))
                   .crop(0, 0, width, height);
    }
    return work;
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
    for (const auto& rule : signatures) {
        if (rule.matches(bytes)) return rule.format;
    }
    return std::nullopt;
}

std::expected<vips::VImage, std::string> decode_image(std::string_view bytes) {
    const auto format = sniff_image_format(bytes);
    if (!format) return std::unexpected(std::string("format d'image inconnu"));
    if (*format == ImageFormat::Avif) return std::unexpected(std::string("format d'image non pris en charge : AVIF"));
    if (*format == ImageFormat::OpenExr) {
        if (auto whole = check_openexr_chunks(bytes); !whole) return std::unexpected(whole.error());
    }
    return in_vips_turn([&]() -> std::expected<vips::VImage, std::string> {
        if (*format == ImageFormat::Qoi) return qoi_decoder(bytes).decode();
        if (*format == ImageFormat::Farbfeld) return decode_farbfeld(bytes);
        return load_with_vips(*format, bytes);
    });
}

vips::VImage resize_cover_to_fit(const vips::VImage& image) {
    const unsigned width = static_cast<unsigned>(image.width());
    const unsigned height = static_cast<unsigned>(image.height());
    if (width <= cover_max_width && height <= cover_max_height) return image;
    const double scale =
        std::min(static_cast<double>(cover_max_width) / width, static_cast<double>(cover_max_height) / height);
    const std::uint32_t box_width = saturating_u32(width * scale);
    const std::uint32_t box_height = saturating_u32(height * scale);
    cover_log()->debug("Resize {}x{} → {}x{}", width, height, box_width, box_height);
    const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
    auto fitted = in_vips_turn([&]() -> std::expected<vips::VImage, std::string> {
        return lanczos3_exact(image, rounded_side(width * ratio), rounded_side(height * ratio));
    });
    if (fitted) return std::move(*fitted);
    cover_log()->warn("Redimensionnement impossible ({}x{}) : {}", width, height, fitted.error());
    return image;
}

std::expected<std::string, std::string> encode_lossless_webp(const vips::VImage& image) {
    return in_vips_turn([&]() -> std::expected<std::string, std::string> {
        VipsBlob* blob = image.webpsave_buffer(
            vips::VImage::option()->set("lossless", true)->set("Q", 75)->set("effort", 4)->set("strip", true));
        std::size_t size = 0;
        const void* data = vips_blob_get(blob, &size);
        std::string bytes(static_cast<const char*>(data), size);
        vips_area_unref(VIPS_AREA(blob));
        return bytes;
    });
}

std::expected<vips::VImage, std::string> decode_png_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return in_vips_turn([&] { return load_with_vips(ImageFormat::Png, *bytes); });
}

std::expected<std::string, SaveFailure> save_cover(const vips::VImage& image, const fs::path& webp_path) {
    auto encoded = encode_lossless_webp(image);
    if (!encoded) return std::unexpected(SaveFailure{"Erreur sauvegarde WebP : " + encoded.error(), std::nullopt});
    if (auto written = replace_file_atomically(webp_path, *encoded); !written) {
        const std::string reason = os_error_text(written.error());
        return std::unexpected(SaveFailure{"Erreur sauvegarde WebP : " + reason, reason});
    }
    return path_to_text_lossy(webp_path);
}

}  // namespace korvane
