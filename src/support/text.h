#pragma once
// UTF-8 text helpers.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

bool is_valid_utf8(std::string_view bytes);
// How many bytes at the end of bytes begin a UTF-8 sequence that they cut short (0 when they end between
// sequences): what a reading in parts keeps for the next part.
std::size_t cut_utf8_tail(std::string_view bytes);
// The environment variable's value when it is set to valid UTF-8 (even empty), else `built_in`.
std::string environment_text_or(const char* variable, std::string_view built_in);
// The code point of the valid UTF-8 sequence at the start of bytes and the sequence's length; nullopt for an
// empty text or one that does not start with a valid sequence.
struct DecodedCodePoint {
    char32_t code_point;
    std::size_t length;
};
std::optional<DecodedCodePoint> decode_utf8(std::string_view bytes);
// Appends the UTF-8 form of a code point (up to U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);
// The text in Unicode's composed form (NFC), so that "e" followed by a combining acute accent, as names copied
// from some systems carry it, reads as the one letter "é"; invalid bytes first become U+FFFD.
std::string composed_text(std::string_view text);
// Full Unicode lower-casing, the same whatever the locale: invalid bytes first become U+FFFD, capital I with
// dot above becomes i followed by a combining dot above, every other letter its simple lower case; a capital
// sigma always becomes σ.
std::string lowercase_text(std::string_view text);
// ASCII letters only, every other byte kept: for extensions, schemes and other words of a protocol or a format.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view text);
// The one case-insensitive compare: equal once both are lower-cased as ascii_lower does.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Removes Unicode white space at both ends.
std::string trim_unicode(std::string_view text);
// The maximal runs of text between Unicode white space; no quoting.
std::vector<std::string> split_unicode_whitespace(std::string_view text);
// Why a stored file path must not be used to touch a file: it is relative (it would resolve against the
// working folder) or holds a NUL character (the system would see a shorter path). nullopt for a usable path.
std::optional<std::string_view> file_path_fault(std::string_view path);
// The text with each byte that the table lists replaced by its text; every other byte kept.
using ByteReplacement = std::pair<char, std::string_view>;
std::string replace_bytes(std::string_view text, std::span<const ByteReplacement> replacements);
// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace korvane
