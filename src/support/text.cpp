/*
 * Checks, decodes, encodes and reshapes UTF-8 text. decode_utf8 decides whether the next bytes
 * form a valid sequence, and the validity check, the lossy conversion, trimming and splitting walk
 * the text by the length it returns. Lower-casing and composing first pass their input through
 * to_utf8_lossy, so their later steps meet valid text only. The helpers for ASCII case and byte
 * replacement work on single bytes without decoding.
 */
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <optional>

#include <glib.h>

#include <fmt/format.h>

namespace korvane {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::optional<std::size_t> valid_sequence_length(std::string_view bytes, char32_t* code_point = nullptr) {
    auto decoded = decode_utf8(bytes);
    if (!decoded) return std::nullopt;
    if (code_point) *code_point = decoded->code_point;
    return decoded->length;
}

// Made on first use and kept for the life of the program. newlocale gives null when the system
// lacks this locale, and that result is kept too, so callers must test it.
locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

void append_lowercase(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == 0x130) {
        // U+0130 becomes two code points, i and U+0307 (bytes CC 87), which towlower_l cannot
        // return as it maps one character to one.
        out += "i\xCC\x87";
    } else if (const locale_t locale = utf8_locale()) {
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
    } else {
        // Without the locale, letters outside ASCII keep their case.
        append_utf8(out, c);
    }
}

bool is_unicode_space(char32_t c) {
    static constexpr std::array<char32_t, 25> spaces = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : spaces) {
        if (s == c) return true;
    }
    return false;
}

}  // namespace

std::size_t cut_utf8_tail(std::string_view bytes) {
    // Three bytes back is enough, as a sequence has at most four and a cut one lacks at least one.
    // For a text ending in E2 82, 82 is passed over as a continuation byte and E2 announces 3
    // bytes with only 2 there, so 2 is returned; with E2 82 AC the sequence is complete and the
    // result is 0.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

std::optional<DecodedCodePoint> decode_utf8(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // minimum refuses a code point written in more bytes than it needs, such as C0 80 for 0. The
    // other tests refuse values past the Unicode range (F4 90 80 80 gives 0x110000) and UTF-16
    // surrogates (ED A0 80 gives 0xD800).
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return DecodedCodePoint{value, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lowercase_text(std::string_view text) {
    const std::string valid = to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    std::string_view rest = valid;
    // The text is valid by now, so the loop ends only when it is used up. The result can be longer
    // than the input: U+0130 takes two bytes and its lower case three.
    while (auto decoded = decode_utf8(rest)) {
        append_lowercase(out, decoded->code_point);
        rest.remove_prefix(decoded->length);
    }
    return out;
}

// Looks at each input byte once: the first entry for it wins, and inserted text is not searched
// again. A table of ASCII bytes cannot break a longer sequence, whose bytes are all 0x80 or above.
std::string replace_bytes(std::string_view text, std::span<const ByteReplacement> replacements) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto listed = std::ranges::find(replacements, c, &ByteReplacement::first);
        if (listed == replacements.end()) {
            out += c;
        } else {
            out += listed->second;
        }
    }
    return out;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string environment_text_or(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return std::string(value && is_valid_utf8(value) ? std::string_view(value) : built_in);
}

namespace {

// The bytes up to the first that is not ASCII, eight at a time while they can be.
std::size_t ascii_prefix_length(std::string_view bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    std::size_t length = 0;
    for (std::uint64_t word = 0; length + sizeof word <= bytes.size(); length += sizeof word) {
        std::memcpy(&word, bytes.data() + length, sizeof word);
        // The byte loop below finds the exact place within this word, and also takes the last
        // bytes when fewer than eight are left.
        if ((word & high_bits) != 0) break;
    }
    while (length < bytes.size() && (bytes[length] & 0x80) == 0) ++length;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        bytes.remove_prefix(ascii_prefix_length(bytes));
        if (bytes.empty()) break;
        auto length = valid_sequence_length(bytes);
        if (!length) return false;
        bytes.remove_prefix(*length);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto length = valid_sequence_length(bytes)) {
            out.append(bytes.substr(0, *length));
            bytes.remove_prefix(*length);
        } else {
            // Only one byte is dropped per replacement, so a cut E2 82 becomes two U+FFFD, and a
            // valid sequence right after a bad byte is still found.
            out.append(replacement);
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string path_to_text_lossy(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string composed_text(std::string_view text) {
    const std::string valid = to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    // The normaliser stops at a NUL: each piece between them is composed on its own.
    std::string_view rest = valid;
    for (;;) {
        const std::string_view piece = rest.substr(0, rest.find('\0'));
        const std::unique_ptr<gchar, decltype(&g_free)> composed(
            g_utf8_normalize(piece.data(), static_cast<gssize>(piece.size()), G_NORMALIZE_NFC), g_free);
        out += composed ? std::string_view(composed.get()) : piece;
        // A piece as long as the rest had no NUL after it. For a text that ends in NUL, one more
        // round runs with an empty piece.
        if (piece.size() == rest.size()) return out;
        out += '\0';
        rest.remove_prefix(piece.size() + 1);
    }
}

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        auto length = valid_sequence_length(text.substr(begin), &c);
        if (!length || !is_unicode_space(c)) break;
        begin += *length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the previous sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        auto length = valid_sequence_length(text.substr(start, end - start), &c);
        // The sequence must reach end exactly: in 41 20 80 the step back goes from 80 to the
        // space, which decodes with length 1 out of 2. Without this test the stray 80 would be cut
        // off with the space.
        if (!length || *length != end - start || !is_unicode_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    while (!text.empty()) {
        char32_t c = 0;
        const auto length = valid_sequence_length(text, &c);
        // A byte that starts no valid sequence is kept as text and passed over alone, so the
        // pieces can hold invalid bytes.
        const std::size_t step = length.value_or(1);
        if (length && is_unicode_space(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(0, step));
        }
        text.remove_prefix(step);
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Looks at the text alone, not at the disk. An empty path counts as not absolute, and a path with
// both faults is reported for its NUL.
std::optional<std::string_view> file_path_fault(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return "chemin de fichier contenant un caractère NUL";
    if (!path.starts_with('/')) return "chemin de fichier non absolu";
    return std::nullopt;
}

}  // namespace korvane
