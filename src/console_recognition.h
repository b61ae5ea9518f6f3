#pragma once
// Console recognition and game names, from a file's name alone: the console an extension names, the bin and iso
// rules, cue sheets, and the cleaning of a file name into a game name.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct ConsoleMatch {
    enum class Kind { Recognised, NoExtension, CueSheet, Unrecognised };
    Kind kind;
    std::string value;  // the console id when recognised, the lower-cased extension when unrecognised
};

// A cue sheet and the files of its own folder that its FILE lines name, as they are found there.
struct CueSheet {
    std::filesystem::path path;
    std::vector<std::filesystem::path> files;
};

// Recognition of many files: the cue sheets of each folder are read once, when a bin file of it is met.
class ConsoleRecognizer {
public:
    ConsoleMatch console_for_file(const std::filesystem::path& path);
    // "ps1" when a cue sheet beside the file has its stem or names it, else "md".
    std::string console_for_bin_file(const std::filesystem::path& path);
    // The cue sheets beside the file that have its stem or name it.
    std::vector<CueSheet> cue_sheets_of(const std::filesystem::path& path);

private:
    struct FolderSheets {
        std::vector<CueSheet> sheets;
        std::multimap<std::string, std::size_t> by_named_file;  // lower-cased file name -> sheet
    };
    const FolderSheets& folder_sheets(const std::filesystem::path& folder);

    std::map<std::filesystem::path, FolderSheets> folders_;
};

ConsoleMatch console_for_file(const std::filesystem::path& path);
// "ps1" when a cue sheet beside the file has its stem or names it, else "md".
std::string console_for_bin_file(const std::filesystem::path& path);
// "ps2" when a folder above the file has "ps2" in its name, else "ps1".
std::string console_for_iso_file(const std::filesystem::path& path);
// The stem without its (...) and [...] groups, trimmed.
std::string clean_game_name(const std::filesystem::path& path);

}  // namespace korvane
