// Lookup, content types and decompression of the embedded assets.
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/shell.h"
#include "support/text.h"

namespace korvane::shell {
namespace {

const EmbeddedAsset* find_exact(std::span<const EmbeddedAsset> assets, std::string_view path) {
    // Compares whole paths, case included, one asset after the other; the pointer leads into the
    // caller's span.
    const auto found = std::ranges::find(assets, path, &EmbeddedAsset::path);
    return found == assets.end() ? nullptr : &*found;
}

std::string lower_extension(std::string_view path) {
    // Only the last component counts, so a dot in a folder name is no extension: "/v1.2/readme"
    // has none, "/a/B.PNG" gives "png".
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return ascii_lowercase(name.substr(dot + 1));
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    std::string key(path);
    // One trailing slash goes and a leading one is ensured, so "games/" and "/games" look up the
    // same key.
    if (key.ends_with('/')) key.pop_back();
    if (!key.starts_with('/')) key.insert(key.begin(), '/');
    // For "/games" the order is "/games", "/games.html", "/games/index.html", then "/index.html".
    // The last makes an unknown path open the main page, so null comes back only when that page is
    // not among the assets.
    for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
        if (const auto* asset = find_exact(assets, candidate)) return asset;
    return nullptr;
}

std::string mime_type_for(std::string_view path) {
    // The size must equal the number of entries: a slot left over would have an empty key, match a
    // path without extension and give it an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
        // clang-format off
        {"html", "text/html"},        {"htm", "text/html"},           {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},            {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},       {"png", "image/png"},
        {"webp", "image/webp"},       {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"ico", "image/x-icon"},        {"woff2", "font/woff2"},
        {"woff", "font/woff"},        {"ttf", "font/ttf"},            {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
        // clang-format on
    }};
    const auto extension = lower_extension(path);
    const auto found =
        std::ranges::find(types, std::string_view(extension), &std::pair<std::string_view, std::string_view>::first);
    // Unknown or absent extensions are served as plain bytes.
    return std::string(found == types.end() ? "application/octet-stream" : found->second);
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
    using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    // Null allocators select the library's own; the deleter frees the decoder on every way out
    // below.
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::unexpected("cannot decompress " + std::string(asset.path) + ": out of memory");

    std::string out;
    std::array<uint8_t, 64 * 1024> buffer{};
    // The input position lives outside the loop, as the decoder moves it forward from round to
    // round, while the output window starts afresh each time.
    size_t available_in = asset.brotli.size();
    const uint8_t* next_in = asset.brotli.data();
    for (;;) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        const auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // What the decoder left free is subtracted: with 16384 of the 65536 bytes unused, 49152
        // are appended. This comes before the result is examined because the final round can also
        // produce output.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // The whole input was offered from the start, so a wish for more means the data ends too
        // early.
        const char* reason = result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                                 ? "truncated data"
                                 : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()));
        return std::unexpected("cannot decompress " + std::string(asset.path) + ": " + reason);
    }
}

}  // namespace korvane::shell
