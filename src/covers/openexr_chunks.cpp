/*
 * Walks the structure of an OpenEXR file without decompressing a pixel. The flags at byte 4 decide
 * whether the layout is one to check; read_header then gathers the few attributes that fix the
 * number of chunks and notes where the header ends, which is where the offset table begins. The
 * main function works out the chunk count from the data window, follows each table entry to its
 * chunk and compares the chunk's declared size with the bytes left. Layouts it does not handle are
 * answered as success, not as damage.
 */
#include "covers/openexr_chunks.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace korvane {
namespace {

// Layout bits of the field at byte 4. Any of the last three ends the check at once with success.
constexpr std::uint32_t tiled_flag = 0x200;
constexpr std::uint32_t long_names_flag = 0x400;
constexpr std::uint32_t deep_flag = 0x800;
constexpr std::uint32_t multipart_flag = 0x1000;
// Bounds the loop over the table: 2^24 entries of 8 bytes are already 128 MiB of offsets.
constexpr std::uint64_t max_chunks = std::uint64_t{1} << 24;

// Scan lines per chunk of each compression method, by its number.
constexpr std::array<std::int64_t, 10> lines_per_chunk = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};

// A cursor over borrowed bytes: it holds a view, so the data must outlive it. A read that fails
// leaves the position where it was.
class byte_reader {
public:
    explicit byte_reader(std::string_view bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

    // Lowest byte first: 02 02 00 00 gives 0x202, which has tiled_flag set. The size must not
    // exceed 8, the width of the result. The cast to unsigned char keeps bytes of 0x80 and above
    // from being sign-extended.
    std::optional<std::uint64_t> unsigned_le(std::size_t size) {
        if (bytes_.size() - at_ < size) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
        at_ += size;
        return value;
    }
    std::optional<std::int32_t> i32() {
        auto value = unsigned_le(4);
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    }
    // Steps over the closing zero byte but leaves it out of the text, so an empty name still
    // consumes one byte.
    std::optional<std::string_view> name() {
        const auto end = bytes_.find('\0', at_);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view text = bytes_.substr(at_, end - at_);
        at_ = end + 1;
        return text;
    }
    bool skip(std::size_t size) {
        if (bytes_.size() - at_ < size) return false;
        at_ += size;
        return true;
    }
    std::size_t position() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_;
};

// Empty optionals mean the attribute was absent or had an unexpected size; the caller decides
// which ones it needs.
struct exr_header {
    std::optional<std::array<std::int32_t, 4>> data_window;  // x min, y min, x max, y max
    std::optional<std::uint8_t> compression;
    std::optional<std::array<std::uint32_t, 2>> tile_size;
    std::uint8_t level_mode = 0;
    std::size_t end = 0;
};

std::unexpected<std::string> damaged(std::string_view what) {
    return std::unexpected(fmt::format("OpenEXR : {}", what));
}

std::expected<exr_header, std::string> read_header(std::string_view bytes) {
    byte_reader reader(bytes, 8);
    exr_header header;
    for (;;) {
        auto name = reader.name();
        if (!name) return damaged("en-tête tronqué");
        // An empty name closes the attribute list.
        if (name->empty()) break;
        auto type = reader.name();
        auto size = reader.i32();
        if (!type || !size || *size < 0) return damaged("en-tête tronqué");
        // The value gets its own reader, so the main one can skip the declared size whatever is
        // read below. That skip also proves the bytes are present, which is why the reads below
        // are dereferenced unchecked.
        byte_reader value(bytes, reader.position());
        if (!reader.skip(static_cast<std::size_t>(*size))) return damaged("en-tête tronqué");
        if (*name == "dataWindow" && *size == 16) {
            // A braced list is evaluated left to right, so the four reads follow the file order.
            header.data_window = {*value.i32(), *value.i32(), *value.i32(), *value.i32()};
        } else if (*name == "compression" && *size == 1) {
            header.compression = static_cast<std::uint8_t>(*value.unsigned_le(1));
        } else if (*name == "tiles" && *size == 9) {
            header.tile_size = {static_cast<std::uint32_t>(*value.unsigned_le(4)),
                                static_cast<std::uint32_t>(*value.unsigned_le(4))};
            header.level_mode = static_cast<std::uint8_t>(*value.unsigned_le(1) & 0x0F);
        }
    }
    header.end = reader.position();
    return header;
}

// Rounds up, for positive operands: 100 lines in chunks of 16 give 115 / 16 = 7.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

std::expected<void, std::string> check_openexr_chunks(std::string_view bytes) {
    byte_reader start(bytes, 4);
    const auto flags = start.unsigned_le(4);
    if (!flags) return damaged("en-tête tronqué");
    if (*flags & (multipart_flag | deep_flag | long_names_flag)) return {};
    auto header = read_header(bytes);
    if (!header) return std::unexpected(header.error());
    if (!header->data_window || !header->compression) return damaged("en-tête incomplet");
    const auto [x_min, y_min, x_max, y_max] = *header->data_window;
    // Both ends are inclusive, so 0 to 1919 is 1920 wide. The sum is done in 64 bits because the
    // difference of two 32-bit bounds may not fit in 32.
    const std::int64_t width = std::int64_t{x_max} - x_min + 1;
    const std::int64_t height = std::int64_t{y_max} - y_min + 1;
    if (width <= 0 || height <= 0) return damaged("fenêtre de données invalide");
    const bool tiled = (*flags & tiled_flag) != 0;
    if (tiled && (!header->tile_size || header->level_mode != 0)) return {};
    // Guards the index into lines_per_chunk, which tiled files do not use.
    if (!tiled && *header->compression >= lines_per_chunk.size()) return damaged("compression inconnue");
    std::int64_t chunks = 0;
    if (tiled) {
        const auto [tile_width, tile_height] = *header->tile_size;
        if (tile_width == 0 || tile_height == 0) return damaged("tuiles invalides");
        // Tiles cut by an edge count whole: 1920 x 1080 in 64 x 64 tiles is 30 * 17 = 510 chunks.
        chunks = ceil_div(width, tile_width) * ceil_div(height, tile_height);
    } else {
        chunks = ceil_div(height, lines_per_chunk[*header->compression]);
    }
    if (static_cast<std::uint64_t>(chunks) > max_chunks) return damaged("trop de blocs");
    byte_reader table(bytes, header->end);
    // No chunk may start inside the header or the table, so this is the lowest offset accepted.
    const std::size_t first_chunk = header->end + static_cast<std::size_t>(chunks) * 8;
    // A tile chunk opens with four 32-bit coordinates and a size, a scan-line chunk with its first
    // line and a size.
    const std::size_t chunk_header = tiled ? 20 : 8;
    for (std::int64_t i = 0; i < chunks; ++i) {
        const auto offset = table.unsigned_le(8);
        if (!offset) return damaged("table des blocs tronquée");
        // The offset is compared with the length before it is subtracted, so the difference cannot
        // wrap. Past this test the chunk header is whole and its fields can be read unchecked.
        if (*offset < first_chunk || *offset > bytes.size() || bytes.size() - *offset < chunk_header) {
            return damaged("données tronquées");
        }
        byte_reader chunk(bytes, static_cast<std::size_t>(*offset));
        const auto y = chunk.i32();
        // Entry i must point to the i-th group of lines: with y_min 0 and 16 lines per chunk,
        // entry 2 must say 32. In a tiled file this first number is a tile coordinate and is not
        // compared.
        if (!tiled && *y != y_min + i * lines_per_chunk[*header->compression]) return damaged("bloc endommagé");
        if (tiled) chunk.skip(12);
        const auto size = chunk.i32();
        // A negative size is refused before the cast, which would turn it into a huge unsigned
        // one.
        if (*size < 0 || !chunk.skip(static_cast<std::size_t>(*size))) return damaged("données tronquées");
    }
    return {};
}

}  // namespace korvane
