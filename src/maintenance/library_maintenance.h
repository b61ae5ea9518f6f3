#pragma once
// Maintenance commands: deleting a game, clearing fetched metadata and covers, resetting the settings, and
// naming the log folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace korvane {

class CoverDataUrlCache;
class Database;

// Deletes the game row (its metadata, save states, sessions and memberships go by cascade). With delete_file, every
// file of the game (the file at the stored path, a link as a link, never its target; for a disc's first track each
// cue sheet it leads and each track those name) goes with it, removed once the row's delete is committed; a path
// that is not absolute, holds a NUL or names anything else, or a file that cannot be set aside, keeps the game and
// all its files and is the rejection. A file that cannot be removed once the row is gone is logged, and goes at the
// next start.
std::expected<void, std::string> delete_game(Database& db, std::int64_t game_id, bool delete_file);
// At start, before anything watches the game folders: the files of deletes cut short are put back under their
// names when the game's row stayed, removed when it went. Answers how many were settled.
std::size_t settle_interrupted_game_deletions(Database& db);
// Deletes every metadata row, empties the cover folder and the cached data URLs; answers the rows there were.
std::expected<std::int64_t, std::string> clear_metadata_cache(Database& db, CoverDataUrlCache& cache);
// Removes the session autostart entry, then deletes every setting and inserts the defaults again; when the
// settings cannot be reset, the entry is put back as it was.
std::expected<void, std::string> reset_all_settings(Database& db);
// Data folder/logs as text; named only, never created.
std::expected<std::string, std::string> get_app_log_path();

}  // namespace korvane
