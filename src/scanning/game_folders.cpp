#include "scanning/game_folders.h"

#include <algorithm>
#include <system_error>

#include "library/settings.h"
#include "scanning/roms_folder.h"
#include "support/file_queries.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// A mounted drive's root lies on another device than its parent folder (the root of all is its own parent).
bool is_mount_point(const fs::path& folder) {
    const auto self = file_identity(folder);
    const auto parent = file_identity(folder / "..");
    return self && parent && (self->device != parent->device || *self == *parent);
}

bool holds_a_file(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (!it->is_directory(kind_error)) return true;
    }
    return false;
}

std::string with_separator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Whether the library records a game below the folder (its text with one trailing separator).
bool records_games_below(sqlite::Connection& conn, const std::string& prefix) {
    // Below prefix: the texts from "<folder>/" up to "<folder>0", '0' being the byte after '/'.
    std::string end = prefix;
    end.back() = '0';
    auto statement = conn.prepare("SELECT 1 FROM games WHERE file_path >= ?1 AND file_path < ?2 LIMIT 1");
    if (!statement || !statement->bind_all(prefix, end)) return true;  // unknown: kept out of reach
    auto row = statement->step();
    return !row || *row;
}

}  // namespace

bool game_folder_is_there(sqlite::Connection& conn, const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return false;
    if (is_mount_point(folder) || holds_a_file(folder)) return true;
    return !records_games_below(conn, with_separator(folder.string()));
}

std::optional<fs::path> first_game_folder_there(sqlite::Connection& conn, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (game_folder_is_there(conn, folder)) return fs::path(folder);
    }
    return std::nullopt;
}

GoneFiles::GoneFiles(sqlite::Connection& conn, const std::vector<std::string>& folders) : conn_(conn) {
    for (const auto& folder : folders) {
        if (!folder.empty()) folders_.push_back({with_separator(folder), folder, std::nullopt});
    }
    // The deepest folder first: a file belongs to the innermost folder of the setting that holds it.
    std::ranges::sort(folders_, [](const Folder& a, const Folder& b) { return a.prefix.size() > b.prefix.size(); });
}

GoneFiles::GoneFiles(sqlite::Connection& conn)
    : GoneFiles(conn, roms_folders(read_setting(conn, "roms_folder").value_or(""))) {}

GoneFiles::Folder* GoneFiles::folder_of(std::string_view path) {
    const auto found =
        std::ranges::find_if(folders_, [&](const Folder& folder) { return path.starts_with(folder.prefix); });
    return found == folders_.end() ? nullptr : &*found;
}

bool GoneFiles::gone(std::string_view path) {
    const fs::path file(path);
    if (entry_exists(file)) return false;
    Folder* folder = folder_of(path);
    if (!folder) return true;
    if (!folder->there) folder->there = game_folder_is_there(conn_, folder->path);
    return *folder->there;
}

}  // namespace korvane
