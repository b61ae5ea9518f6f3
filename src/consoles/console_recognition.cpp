/*
 * Turns a file path into a console id, a disc-track verdict or a game name. Plain extensions go to
 * the console table, iso files are judged by the folders above them, and bin files by the cue
 * sheets beside them. For those, folder_sheets lists the folder, decodes its sheets, matches the
 * names on their FILE lines to the entries there and keeps the result in folders_, which the
 * recognizer's other queries share. A kept result is not refreshed, so a recognizer sees a folder
 * as it was when first asked about. The free functions build a recognizer for a single call.
 */
#include "consoles/console_recognition.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "consoles/consoles.h"
#include "support/file_descriptor.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Cue sheets are small; a larger file is read this far only.
constexpr std::size_t cue_sheet_read_limit = 256 * 1024;

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16_little_endian_mark = "\xFF\xFE";
constexpr std::string_view utf16_big_endian_mark = "\xFE\xFF";

// UTF-16 text as UTF-8; an unpaired surrogate and a trailing odd byte read as U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    const auto unit_at = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
        // Little-endian bytes 41 00 give (0x00 << 8) | 0x41 = U+0041; big-endian text holds the
        // same letter as 00 41.
        return static_cast<char32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        char32_t unit = unit_at(at);
        // A high surrogate is joined to the next unit only when both bytes of that unit are there.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            const char32_t low = unit_at(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of
                // two below, with the loop's own, passes both units.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        // A unit still in the surrogate range found no partner. What follows it is read afresh in
        // the next round, so one bad unit costs one character.
        append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
    }
    if (at < bytes.size()) append_utf8(text, U'\uFFFD');
    return text;
}

// Windows-1252 text as UTF-8: the code page of Western Windows, in which older tools write sheets. Its five
// unassigned bytes read as U+FFFD.
std::string windows_1252_to_utf8(std::string_view bytes) {
    static constexpr char32_t from_0x80[32] = {
        U'\u20AC', U'\uFFFD', U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
        U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', U'\uFFFD', U'\u017D', U'\uFFFD',
        U'\uFFFD', U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
        U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', U'\uFFFD', U'\u017E', U'\u0178'};
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        // Plain char may be signed, and then 0x80 and above would be negative and miss the range
        // test below.
        const auto byte = static_cast<unsigned char>(c);
        // Outside 0x80 to 0x9F the code page agrees with Unicode, so 0xE9 is U+00E9 as it stands;
        // 0x80 takes slot 0 of the table, U+20AC.
        append_utf8(text, byte >= 0x80 && byte < 0xA0 ? from_0x80[byte - 0x80] : char32_t{byte});
    }
    return text;
}

// Text without a mark: UTF-8 when it is (a sequence cut by the read limit aside), else the legacy code page.
std::string unmarked_to_utf8(std::string text, bool cut) {
    // In a cut text only the complete lines are judged: "ab\ncd" followed by half a character is
    // checked as "ab\n". The text is still returned with its unfinished last line.
    const std::string_view whole =
        cut ? std::string_view(text).substr(0, text.rfind('\n') + 1) : std::string_view(text);
    if (is_valid_utf8(whole)) return text;
    return windows_1252_to_utf8(text);
}

// The sheet's text as UTF-8, without its byte-order mark (UTF-16 read as such, unmarked text that is not UTF-8 as
// Windows-1252); empty for anything but a regular file, which is not waited on.
std::string read_start(const fs::path& file) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. The type is then
    // checked on the open descriptor, so the file checked is the file read.
    FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::string text(cue_sheet_read_limit, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(in.get(), text.data() + filled, text.size() - filled);
        // A read interrupted by a signal is tried again; any other error ends the loop like the
        // end of the file, and what was read so far is used.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    const std::string_view read(text);
    if (read.starts_with(utf8_mark)) return std::string(read.substr(utf8_mark.size()));
    if (read.starts_with(utf16_little_endian_mark)) return utf16_to_utf8(read.substr(2), false);
    if (read.starts_with(utf16_big_endian_mark)) return utf16_to_utf8(read.substr(2), true);
    // A file of exactly the limit's size counts as cut too, which merely leaves its last
    // unfinished line out of the UTF-8 check. The view above must not be used once the text is
    // moved.
    return unmarked_to_utf8(std::move(text), filled == cue_sheet_read_limit);
}

// Why a file of this folder cannot go along with a sheet; none for a regular file lying there once links are
// resolved.
std::optional<RefusedTrack::Reason> refusal_of(const fs::path& file, const fs::path& real_folder) {
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error) return RefusedTrack::Reason::Absent;  // a link to nothing
    // Both sides are canonical, so a link to a neighbour in the same folder passes while one into
    // a subfolder does not. The caller must hand in a folder already resolved.
    if (real.parent_path() != real_folder) return RefusedTrack::Reason::Outside;
    if (!fs::is_regular_file(real, error)) return RefusedTrack::Reason::NotAFile;
    return std::nullopt;
}

// An empty optional means no refusal, hence the negation.
bool regular_file_inside(const fs::path& file, const fs::path& real_folder) { return !refusal_of(file, real_folder); }

std::string_view without_leading_blanks(std::string_view text) {
    // Text made of blanks alone gives npos; the clamp turns that into an empty result where substr
    // would throw.
    return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
}

// The name of a FILE line ("FILE "name" BINARY" or "FILE name BINARY"); nullopt for any other line.
std::optional<std::string_view> cue_file_line_name(std::string_view line) {
    line = without_leading_blanks(line);
    // The length test comes first because the view need not be null-terminated and line[4] is
    // read. Requiring a blank there keeps a line such as "FILENAME x" out.
    if (line.size() < 5 || ::strncasecmp(line.data(), "FILE", 4) != 0 || (line[4] != ' ' && line[4] != '\t')) {
        return std::nullopt;
    }
    line = without_leading_blanks(line.substr(5));
    if (line.starts_with('"')) {
        const auto close = line.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        // For "a b.bin" in quotes the closing quote is at 8, so 7 characters from 1 are taken,
        // blanks included.
        return line.substr(1, close - 1);
    }
    // Stopping at \r keeps the carriage return of a CRLF line out of an unquoted name; without a
    // stop the rest of the line is the name.
    return line.substr(0, line.find_first_of(" \t\r"));
}

// The names of the files a cue sheet's FILE lines give, in its order.
std::vector<std::string> cue_file_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto name = cue_file_line_name(text.substr(0, end));
        // Names are copied, since the text may be a temporary that is gone before they are used,
        // as in folder_sheets. An empty quoted name is dropped; a repeated one is kept.
        if (name && !name->empty()) names.emplace_back(*name);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return names;
}

// Backslashes count as well: a sheet written on Windows may hold C:\games\a.bin, which a POSIX
// path would take for one plain file name.
bool has_folder_part(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

bool has_cue_extension(const fs::path& path) { return lowercase_text(path.extension().native()) == ".cue"; }

fs::path same_stem_sheet(const fs::path& path) {
    // Only the last extension is replaced: "Game v1.1.bin" leads to "Game v1.1.cue".
    return path.parent_path() / (to_utf8_lossy(path.stem().native()) + ".cue");
}

// The file name's extension: nullopt without one, "" for a name ending in a dot.
std::optional<std::string> extension_text(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.empty()) return std::nullopt;
    // The extension comes with its dot, so "a." yields "." and then an empty text. A name such as
    // ".bin" has no extension by the standard's rule and returned above.
    return to_utf8_lossy(std::string_view(extension).substr(1));
}

// Removes every open...close group, first open with the first close at or after it, repeatedly.
std::string remove_groups(std::string text, char open, char close) {
    for (;;) {
        const auto start = text.find(open);
        if (start == std::string::npos) return text;
        const auto end = text.find(close, start);
        if (end == std::string::npos) return text;
        // Each pass removes at least the two marks, so the loop ends: "Game (USA) (v1.1)" loses
        // "(USA)", then "(v1.1)". An opening mark without a closing one stops it and leaves the
        // rest as it is.
        text.erase(start, end - start + 1);
    }
}

// What one pass over a folder yields: the lookup that makes sheet names case-insensitive, the
// sheets to read, and the resolved folder against which refusal_of checks each file.
struct FolderListing {
    std::map<std::string, fs::path> entries;  // lower-cased name -> the entry's own name
    std::vector<fs::path> sheets;             // regular files of the folder, links resolved, named *.cue
    fs::path real_folder;
};

// An empty folder is the current one and is read as ".", but paths are built from the folder as
// given, so "a.cue" is not listed as "./a.cue" and path comparisons elsewhere still match. An
// error ends the listing and keeps what was found. The order of the sheets is the directory's,
// which is unspecified.
FolderListing list_folder(const fs::path& folder) {
    FolderListing listing;
    std::error_code error;
    listing.real_folder = fs::canonical(folder.empty() ? "." : folder, error);
    if (error) return listing;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path name = it->path().filename();
        // Of names that differ only in case the first one met is kept; folder_sheets therefore
        // tries the sheet's exact spelling before using this entry.
        listing.entries.emplace(lowercase_text(name.native()), name);
        if (has_cue_extension(name) && regular_file_inside(folder / name, listing.real_folder)) {
            listing.sheets.push_back(folder / name);
        }
    }
    return listing;
}

}  // namespace

// The order of the tests matters: bin and iso are claimed by more than one console and need their
// rules, and cue must be caught before the table, which lists it under ps1.
ConsoleMatch ConsoleRecognizer::console_for_file(const fs::path& path) {
    const auto extension = extension_text(path);
    if (!extension) return {ConsoleMatch::Kind::NoExtension, ""};
    const std::string lowered = lowercase_text(*extension);
    if (lowered == "bin") {
        const std::string console = console_for_bin_file(path);
        // A later track still carries its console, so a caller can tell what disc it belongs to.
        if (is_later_track(path)) return {ConsoleMatch::Kind::DiscTrack, console};
        return {ConsoleMatch::Kind::Recognised, console};
    }
    if (lowered == "iso") return {ConsoleMatch::Kind::Recognised, console_for_iso_file(path)};
    if (lowered == "cue") return {ConsoleMatch::Kind::CueSheet, ""};
    if (const Console* console = console_for_extension(lowered)) {
        return {ConsoleMatch::Kind::Recognised, std::string(console->id)};
    }
    return {ConsoleMatch::Kind::Unrecognised, lowered};
}

std::string ConsoleRecognizer::console_for_bin_file(const fs::path& path) {
    if (!path.has_filename()) return "md";
    std::error_code error;
    // A sheet with the file's stem settles the matter before the folder's sheets have to be read.
    // An error counts as no such sheet.
    if (fs::exists(same_stem_sheet(path), error)) return "ps1";
    return folder_sheets(path.parent_path()).by_named_file.contains(lowercase_text(path.filename().native())) ? "ps1"
                                                                                                              : "md";
}

bool ConsoleRecognizer::is_later_track(const fs::path& path) {
    if (!path.has_filename()) return false;
    const FolderSheets& folder = folder_sheets(path.parent_path());
    const std::string name = lowercase_text(path.filename().native());
    // Being first in one sheet outweighs being later in another: if a.cue names t1 and t2, and
    // b.cue starts with t2, then t2 is no later track.
    return folder.by_named_file.contains(name) && !folder.first_tracks.contains(name);
}

std::vector<CueSheet> ConsoleRecognizer::cue_sheets_of(const fs::path& path) {
    if (!path.has_filename()) return {};
    const FolderSheets& folder = folder_sheets(path.parent_path());
    // by_named_file is a multimap because several sheets may name the same file; the range holds
    // the positions of those sheets.
    const auto [first, last] = folder.by_named_file.equal_range(lowercase_text(path.filename().native()));
    std::vector<CueSheet> sheets;
    const fs::path stem_sheet = same_stem_sheet(path);
    // Going through the sheets, not through the range, returns a sheet once even when it names the
    // file twice or matches by stem as well.
    for (std::size_t index = 0; index < folder.sheets.size(); ++index) {
        const bool names_it = std::any_of(first, last, [&](const auto& entry) { return entry.second == index; });
        if (names_it || folder.sheets[index].path == stem_sheet) sheets.push_back(folder.sheets[index]);
    }
    return sheets;
}

std::vector<CueSheet> ConsoleRecognizer::sheets_led_by(const fs::path& path) {
    if (!path.has_filename()) return {};
    std::vector<CueSheet> sheets;
    for (const auto& sheet : folder_sheets(path.parent_path()).sheets) {
        // An empty first_track equals no path, so a sheet whose first file was refused leads
        // nothing. The comparison is exact, unlike the lower-cased lookups.
        if (sheet.first_track == path) sheets.push_back(sheet);
    }
    return sheets;
}

std::optional<CueSheet> ConsoleRecognizer::cue_sheet(const fs::path& sheet) {
    if (!sheet.has_filename()) return std::nullopt;
    // The path must be spelled as the listing builds it, its parent folder joined with the entry's
    // own name.
    for (const auto& known : folder_sheets(sheet.parent_path()).sheets) {
        if (known.path == sheet) return known;
    }
    return std::nullopt;
}

// A name with a folder part is no track of the sheet's folder, and does not count as its first.
const ConsoleRecognizer::FolderSheets& ConsoleRecognizer::folder_sheets(const fs::path& folder) {
    if (const auto known = folders_.find(folder); known != folders_.end()) return known->second;
    // Map references survive later insertions, so one returned for a folder stays valid while
    // others are added.
    FolderSheets& sheets = folders_[folder];
    const FolderListing listing = list_folder(folder);
    for (const auto& sheet_path : listing.sheets) {
        CueSheet sheet{sheet_path, {}, {}, std::nullopt};
        bool first = true;
        for (const auto& named : cue_file_names(read_start(sheet_path))) {
            if (has_folder_part(named)) {
                sheet.refused.push_back({named, RefusedTrack::Reason::Outside});
                continue;
            }
            const std::string lowered = lowercase_text(named);
            // The first name is used up before it is looked for. If that file is absent, the
            // second does not move up: it stays a later track and first_track stays empty.
            const bool is_first = std::exchange(first, false);
            if (is_first) sheets.first_tracks.insert(lowered);
            const auto entry = listing.entries.find(lowered);
            // Directory iteration leaves out "." and "..", so a sheet naming either ends here. An
            // absent name is not indexed in by_named_file.
            if (entry == listing.entries.end()) {
                sheet.refused.push_back({named, RefusedTrack::Reason::Absent});
                continue;
            }
            std::error_code exact_error;
            const bool exact = fs::exists(folder / named, exact_error);
            // A sheet naming "GAME.BIN" finds "game.bin" through the entry's own name; where the
            // exact spelling exists, that file wins over a namesake in other case.
            const fs::path file = folder / (exact ? fs::path(named) : entry->second);
            if (const auto refusal = refusal_of(file, listing.real_folder)) {
                sheet.refused.push_back({named, *refusal});
            } else {
                sheet.files.push_back(file);
                if (is_first) sheet.first_track = file;
            }
            // The size is the position this sheet takes when it is pushed after the loop. Refused
            // files that are in the folder are indexed too, so they still count as named by a
            // sheet.
            sheets.by_named_file.emplace(lowered, sheets.sheets.size());
        }
        sheets.sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// Nothing is kept between calls, so a bin file has its folder's sheets read each time; for many
// files, share one ConsoleRecognizer.
ConsoleMatch console_for_file(const fs::path& path) { return ConsoleRecognizer().console_for_file(path); }

bool is_disc_image(const ConsoleMatch& match) {
    // A later track is of kind DiscTrack and so yields false, even though its value is a disc
    // console.
    return match.kind == ConsoleMatch::Kind::Recognised && is_disc_console(match.value);
}

std::string console_for_bin_file(const fs::path& path) { return ConsoleRecognizer().console_for_bin_file(path); }

std::string console_for_iso_file(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path name = folder.filename();
        if (!name.empty() && lowercase_text(name.native()).find("ps2") != std::string::npos) return "ps2";
        // The root is its own parent, so without this stop an absolute path would loop forever; a
        // relative one ends at the empty path.
        if (folder == folder.parent_path()) break;
    }
    return "ps1";
}

std::optional<std::string> console_after_rename(const fs::path& from, const fs::path& to) {
    if (lowercase_text(from.extension().native()) == lowercase_text(to.extension().native())) return std::nullopt;
    const ConsoleMatch now = console_for_file(to);
    if (now.kind != ConsoleMatch::Kind::Recognised) return std::nullopt;
    const ConsoleMatch before = console_for_file(from);
    // "a.sfc" renamed to "a.smc" stays snes and gives none, while "a.sfc" to "a.gba" gives "gba".
    if (before.kind == ConsoleMatch::Kind::Recognised && before.value == now.value) return std::nullopt;
    return now.value;
}

std::string clean_game_name(const fs::path& path) {
    const std::string stem = path.has_filename() ? to_utf8_lossy(path.stem().native()) : "";
    // Trimming comes last because removed groups leave their blanks behind: "Game (USA) [!]"
    // becomes "Game" and two blanks, then "Game". A name made only of groups ends up empty.
    return trim_unicode(remove_groups(remove_groups(stem, '(', ')'), '[', ']'));
}

bool is_rom_file(const fs::path& path) {
    const std::string extension = path.extension().native();
    // The empty case must leave first, as substr(1) would throw on it. A lone dot passes and
    // yields an empty text, which no list holds.
    if (extension.empty() || !is_valid_utf8(extension)) return false;
    return is_rom_extension(lowercase_text(std::string_view(extension).substr(1)));
}

}  // namespace korvane
