#include "console_recognition.h"

#include <optional>

#include "consoles.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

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
        text.erase(start, end - start + 1);
    }
}

}  // namespace

ConsoleMatch console_for_file(const fs::path& path) {
    const auto extension = extension_text(path);
    if (!extension) return {ConsoleMatch::Kind::NoExtension, ""};
    const std::string lowered = lowercase_text(*extension);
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
    return fs::exists(sheet, error) ? "ps1" : "md";
}

std::string console_for_iso_file(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path name = folder.filename();
        if (!name.empty() && lowercase_text(name.native()).find("ps2") != std::string::npos) return "ps2";
        if (folder == folder.parent_path()) break;
    }
    return "ps1";
}

std::string clean_game_name(const fs::path& path) {
    const std::string stem = path.has_filename() ? to_utf8_lossy(path.stem().native()) : "";
    return trim_unicode(remove_groups(remove_groups(stem, '(', ')'), '[', ']'));
}

}  // namespace korvane
