/*
 * Names the console of a file from its path and turns its file name into a game name. The
 * extension is lower-cased and decides first; bin files then depend on a cue sheet beside them,
 * which is the one look at the disk, and iso files on the names of the folders above. Names pass
 * through to_utf8_lossy before they are decoded, because the UTF-8 helpers expect valid input.
 */
#include "console_recognition.h"

#include <clocale>
#include <cwctype>
#include <optional>

#include "consoles.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Decodes one code point of valid UTF-8 at the start of text; answers its length.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // For the bytes C3 A9, the lead gives length 2 and the mask 0x7F >> 2 = 0x1F leaves 3; then (3
    // << 6) | 0x29 = 0xE9. The text must not be empty.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short counts as one byte, so nothing is read past the end and the caller
    // still advances.
    if (length > text.size()) length = 1;
    code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
    return length;
}

// The inverse of decode_utf8: 0x20AC falls in the three-byte range and gives E2 82 AC.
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

locale_t utf8_locale() {
    // Created once, on first use, and kept for the life of the program. It is null if newlocale
    // fails, and lowercase_text then leaves non-ASCII letters unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// The file name's extension: nullopt without one, "" for a name ending in a dot.
std::optional<std::string> extension_text(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.empty()) return std::nullopt;
    return to_utf8_lossy(std::string_view(extension).substr(1));
}

// Removes every open...close group, first open with the first close at or after it, repeatedly.
std::string remove_groups(std::string text, char open, char close) {
    for (;;) {
        const auto start = text.find(open);
        if (start == std::string::npos) return text;
        const auto end = text.find(close, start);
        if (end == std::string::npos) return text;
        // Each pass shortens the text, so the loop ends. Groups do not nest: "A (B (C)) D" becomes
        // "A ) D", and an unclosed group stays.
        text.erase(start, end - start + 1);
    }
}

}  // namespace

std::string lowercase_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::string valid = to_utf8_lossy(text);
    std::string_view rest = valid;
    while (!rest.empty()) {
        char32_t c = 0;
        rest.remove_prefix(decode_utf8(rest, c));
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else if (c == 0x130) {
            // Written by hand because towlower_l returns a single character and this result needs
            // two.
            out += "i\xCC\x87";  // capital I with dot above lowers to i + combining dot
        } else if (const locale_t locale = utf8_locale()) {
            append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

ConsoleMatch console_for_file(const fs::path& path) {
    const auto extension = extension_text(path);
    if (!extension) return {ConsoleMatch::Kind::NoExtension, ""};
    const std::string lowered = lowercase_text(*extension);
    // These three are settled before the extension table is consulted, so an entry for them there
    // would have no effect.
    if (lowered == "bin") return {ConsoleMatch::Kind::Recognised, console_for_bin_file(path)};
    if (lowered == "iso") return {ConsoleMatch::Kind::Recognised, console_for_iso_file(path)};
    if (lowered == "cue") return {ConsoleMatch::Kind::CueSheet, ""};
    if (const Console* console = console_for_extension(lowered)) {
        return {ConsoleMatch::Kind::Recognised, std::string(console->id)};
    }
    return {ConsoleMatch::Kind::Unrecognised, lowered};
}

std::string console_for_bin_file(const fs::path& path) {
    if (!path.has_filename()) return "md";
    const fs::path sheet = path.parent_path() / (to_utf8_lossy(path.stem().native()) + ".cue");
    std::error_code error;
    // With an error_code, exists does not throw; a failed check answers false and so "md".
    return fs::exists(sheet, error) ? "ps1" : "md";
}

std::string console_for_iso_file(const fs::path& path) {
    // Goes from the nearest folder upwards and leaves out the file's own name: /roms/PS2
    // Games/x.iso matches at "PS2 Games".
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path name = folder.filename();
        if (!name.empty() && lowercase_text(name.native()).find("ps2") != std::string::npos) return "ps2";
        // The root is its own parent, so the loop would never end without this; a relative path
        // stops at an empty parent instead.
        if (folder == folder.parent_path()) break;
    }
    return "ps1";
}

std::string clean_game_name(const fs::path& path) {
    const std::string stem = path.has_filename() ? to_utf8_lossy(path.stem().native()) : "";
    // "Sonic (USA) [!].md" has the stem "Sonic (USA) [!]", loses both groups and is trimmed to
    // "Sonic". Spaces around a group in the middle both remain.
    return trim_unicode(remove_groups(remove_groups(stem, '(', ')'), '[', ']'));
}

}  // namespace korvane
