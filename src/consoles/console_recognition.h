#pragma once
// Console recognition and game names, from a file's name alone: the console an extension names, the bin and iso
// rules, cue sheets, and the cleaning of a file name into a game name.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// DiscTrack: a bin file that a cue sheet beside it names after its first track; it belongs to the game of that
// first track and is no game of its own.
struct ConsoleMatch {
    enum class Kind { Recognised, NoExtension, CueSheet, DiscTrack, Unrecognised };
    Kind kind;
    std::string value;  // the console id when recognised or a disc track, the lower-cased extension when unrecognised
};

// A file that a cue sheet names and that cannot go along with it: absent, outside the sheet's folder (a folder
// part in its name, a link leading out) or no regular file (a folder, a FIFO).
struct RefusedTrack {
    enum class Reason { Absent, Outside, NotAFile };
    std::string name;  // as the sheet writes it
    Reason reason;
};

// A cue sheet of a folder (a regular file lying there once links are resolved) and the files its FILE lines name
// that may go along with it: those that lie in that folder the same way, in the sheet's order.
struct CueSheet {
    std::filesystem::path path;
    std::vector<std::filesystem::path> files;
    std::vector<RefusedTrack> refused;
    std::optional<std::filesystem::path> first_track;  // the file of its first FILE line, when it may go along
};

// Recognition of many files: the cue sheets of each folder are read once, when a bin file of it is met.
class ConsoleRecognizer {
public:
    ConsoleMatch console_for_file(const std::filesystem::path& path);
    // "ps1" when a cue sheet beside the file has its stem or names it, else "md".
    std::string console_for_bin_file(const std::filesystem::path& path);
    // The cue sheets beside the file that have its stem or name it.
    std::vector<CueSheet> cue_sheets_of(const std::filesystem::path& path);
    // Whether a cue sheet beside the file names it, and none names it first.
    bool is_later_track(const std::filesystem::path& path);
    // The cue sheets beside the file that name it first: the discs whose game it is.
    std::vector<CueSheet> sheets_led_by(const std::filesystem::path& path);
    // The cue sheet at this path, when it is one of its folder's.
    std::optional<CueSheet> cue_sheet(const std::filesystem::path& sheet);

private:
    struct FolderSheets {
        std::vector<CueSheet> sheets;
        std::multimap<std::string, std::size_t> by_named_file;  // lower-cased file name -> sheet
        std::set<std::string> first_tracks;                     // lower-cased first file name of each sheet
    };
    const FolderSheets& folder_sheets(const std::filesystem::path& folder);

    std::map<std::filesystem::path, FolderSheets> folders_;
};

// Whether the file's extension is one of a game file, worth reporting or cleaning up: lower-cased as the
// recognition below does, so that a name it recognises is never passed over.
bool is_rom_file(const std::filesystem::path& path);
ConsoleMatch console_for_file(const std::filesystem::path& path);
// Whether the file was recognised as a disc console's: only a disc image can be a cue sheet's track.
bool is_disc_image(const ConsoleMatch& match);
// "ps1" when a cue sheet beside the file has its stem or names it, else "md".
std::string console_for_bin_file(const std::filesystem::path& path);
// "ps2" when a folder above the file has "ps2" in its name, else "ps1".
std::string console_for_iso_file(const std::filesystem::path& path);
// The console a game file renamed from one name to another takes: the one its new extension names, when that
// is another console than the old extension named; none when its console stays.
std::optional<std::string> console_after_rename(const std::filesystem::path& from, const std::filesystem::path& to);
// The stem without its (...) and [...] groups, trimmed.
std::string clean_game_name(const std::filesystem::path& path);

}  // namespace korvane
