#pragma once
// Which folders of the game-folder setting are there, and which recorded files are gone rather than out of reach:
// a folder that is missing, or the empty mount point of a drive that is not mounted, is not there, and a file
// below it is not gone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sqlite.h"

namespace korvane {

// The folder exists and is not the empty stand-in of a drive that is out: a folder that is no mount point, holds no
// file at any depth and below which the library records games is the mount point of an unplugged drive.
bool game_folder_is_there(sqlite::Connection& conn, const std::filesystem::path& folder);

// The first folder that is there; none when no folder is.
std::optional<std::filesystem::path> first_game_folder_there(sqlite::Connection& conn,
                                                             const std::vector<std::string>& folders);

// Answers, for the rows of one library, whether a recorded file is gone: absent while the folder of the setting it
// lies below is there (outside every such folder: absent). Each folder is looked at once.
class GoneFiles {
public:
    GoneFiles(sqlite::Connection& conn, const std::vector<std::string>& folders);
    // With the folders of the setting stored in conn.
    explicit GoneFiles(sqlite::Connection& conn);

    bool gone(std::string_view path);

private:
    struct Folder {
        std::string prefix;  // the folder's text with one trailing separator
        std::filesystem::path path;
        std::optional<bool> there;
    };
    Folder* folder_of(std::string_view path);

    sqlite::Connection& conn_;
    std::vector<Folder> folders_;
};

}  // namespace korvane
