#pragma once
// UTF-8 text helpers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);
// Removes Unicode white space at both ends.
std::string trim_unicode(std::string_view text);
// The maximal runs of text between Unicode white space; no quoting.
std::vector<std::string> split_unicode_whitespace(std::string_view text);
// Why a stored file path must not be used to touch a file: it is relative (it would resolve against the
// working folder) or holds a NUL character (the system would see a shorter path). nullopt for a usable path.
std::optional<std::string_view> file_path_fault(std::string_view path);
// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace korvane
