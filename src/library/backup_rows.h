#pragma once
// The library's rows as a backup holds them, keyed by file path and collection name instead of row ids: read in
// the backup's order for an export, and written back, one entry at a time, by an import.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "support/row_list.h"
#include "support/sqlite.h"

namespace korvane {

struct BackupGame {
    std::string name;
    std::string file_path;
    std::optional<std::string> file_hash;
    std::string console_id;
    bool is_favorite = false;
    std::int64_t play_count = 0;
    std::int64_t total_play_time = 0;
    std::optional<std::string> last_played_at;
    std::string added_at;
    std::optional<std::string> screenscraper_id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::int64_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> publisher;
    std::optional<std::string> region;
    std::optional<double> rating;
    bool has_multiplayer = false;
    std::int64_t max_players = 1;
};

struct BackupCollection {
    std::string name;
    std::string icon;
    std::string created_at;
};

struct BackupCollectionGame {
    std::string collection_name;
    std::string game_file_path;
    std::string added_at;
};

template <class Entry>
using VisitEntry = std::function<sqlite::result<void>(const Entry&)>;

sqlite::result<std::int64_t> count_games(sqlite::Connection& conn);
// Each game with its metadata by name, each collection by name, each membership; a row that fails to read, or to
// be visited, fails the list with texts' prefixes. Game columns are read strictly, metadata columns leniently (a
// value of another type reads as absent).
std::expected<void, std::string> visit_backup_games(sqlite::Connection& conn, const RowListTexts& texts,
                                                    const VisitEntry<BackupGame>& visit);
std::expected<void, std::string> visit_backup_collections(sqlite::Connection& conn, const RowListTexts& texts,
                                                          const VisitEntry<BackupCollection>& visit);
std::expected<void, std::string> visit_backup_members(sqlite::Connection& conn, const RowListTexts& texts,
                                                      const VisitEntry<BackupCollectionGame>& visit);

// The row recorded at path; none without one or on a failure.
std::optional<std::int64_t> game_row_at(sqlite::Connection& conn, const std::string& path);
// The new row's id.
sqlite::result<std::int64_t> insert_backup_game(sqlite::Connection& conn, const BackupGame& game);
// The entry's metadata for the row; a metadata row that holds nothing but a cover takes them and keeps its cover.
sqlite::result<void> put_backup_metadata(sqlite::Connection& conn, std::int64_t row, const BackupGame& game);
// Gives the entry's history to the row only while the row holds none of its own: never played, not a favourite,
// never enriched, as a scan records it (a metadata row with a cover, or titled with the game's name as a cover
// search leaves it, holds no enrichment). Whether it did.
sqlite::result<bool> restore_backup_history(sqlite::Connection& conn, std::int64_t row, const BackupGame& game);

bool collection_exists(sqlite::Connection& conn, const std::string& name);
sqlite::result<void> insert_backup_collection(sqlite::Connection& conn, const BackupCollection& collection);
std::optional<std::int64_t> collection_row_named(sqlite::Connection& conn, const std::string& name);
sqlite::result<void> insert_backup_member(sqlite::Connection& conn, std::int64_t collection, std::int64_t game,
                                          const std::string& added_at);

// The paths of a backup's games taken for a row at another path, with that row, kept for the import's memberships
// in a table of the connection's temporary database, so that however many there are, they never weigh on memory.
sqlite::result<void> create_moved_games_table(sqlite::Connection& conn);
void drop_moved_games_table(sqlite::Connection& conn);
sqlite::result<void> keep_moved_game(sqlite::Connection& conn, const std::string& path, std::int64_t row);
// A backup game by its path: the row recorded there, or the row it was taken for (keep_moved_game).
std::optional<std::int64_t> backup_game_row(sqlite::Connection& conn, const std::string& path);

}  // namespace korvane
