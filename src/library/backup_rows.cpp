/*
 * Copies the library's games, collections and memberships out as backup entries, and writes such
 * entries back through statements cached on the connection. On export, a query's rows pass through
 * a row reader and then reach the caller's visitor by way of visit_entries. On import, run_cached
 * does the writes, and first_integer does the lookups that turn a path or a name back into a row
 * id. Games and collections have to be in place before their memberships, and the temporary table
 * of moved games has to exist before keep_moved_game or backup_game_row is called.
 */
#include "library/backup_rows.h"

#include <utility>

#include "support/statements.h"

namespace korvane {
namespace {

constexpr const char* count_games_sql = "SELECT COUNT(*) FROM games";
// The LEFT JOIN keeps a game without a metadata row, with NULL in the last nine columns;
// metadata.game_id is unique, so the join doesn't repeat a game. read_game_row reads by position,
// so a column added or moved here has to change there too.
constexpr const char* backup_games_sql =
    "SELECT g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite,\n"
    "g.play_count, g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id,\n"
    "m.title, m.description, m.year, m.genre, m.publisher, m.region, m.rating,\n"
    "m.has_multiplayer, m.max_players\n"
    "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name";
constexpr const char* backup_collections_sql = "SELECT name, icon, created_at FROM collections ORDER BY name";
constexpr const char* backup_members_sql =
    "SELECT c.name, g.file_path, cg.added_at\n"
    "FROM collection_games cg\n"
    "JOIN collections c ON c.id = cg.collection_id\n"
    "JOIN games g ON g.id = cg.game_id";

constexpr const char* game_row_sql = "SELECT id FROM games WHERE file_path = ?1";
constexpr const char* insert_game_sql =
    "INSERT INTO games (name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time, "
    "last_played_at, added_at, screenscraper_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// A metadata row already held by the game turns the insert into an update. artwork_path is in
// neither column list, which is what preserves a stored cover; the listed columns are overwritten
// even where the entry has NULL.
constexpr const char* insert_metadata_sql =
    "INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, has_multiplayer, "
    "max_players)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "ON CONFLICT (game_id) DO UPDATE SET title = excluded.title, description = excluded.description, "
    "year = excluded.year, genre = excluded.genre, publisher = excluded.publisher, region = excluded.region, "
    "rating = excluded.rating, has_multiplayer = excluded.has_multiplayer, max_players = excluded.max_players";
// The test and the write are one statement, so nothing can change the row between them. A NULL
// title makes the != comparison NULL rather than true, so a row holding just a cover doesn't block
// the update. For a game named "Alpha", the title "Alpha" lets it through, while "Alpha 2" or a
// year of 1991 stops it.
constexpr const char* restore_history_sql =
    "UPDATE games SET is_favorite = ?2, play_count = ?3, total_play_time = ?4, last_played_at = ?5, "
    "screenscraper_id = ?6\n"
    "WHERE id = ?1 AND is_favorite = 0 AND play_count = 0 AND total_play_time = 0 AND last_played_at IS NULL "
    "AND screenscraper_id IS NULL\n"
    "AND NOT EXISTS (SELECT 1 FROM sessions WHERE game_id = ?1)\n"
    "AND NOT EXISTS (SELECT 1 FROM metadata m WHERE m.game_id = ?1 AND (m.title != games.name "
    "OR m.description IS NOT NULL OR m.year IS NOT NULL OR m.genre IS NOT NULL OR m.publisher IS NOT NULL "
    "OR m.region IS NOT NULL OR m.rating IS NOT NULL OR m.has_multiplayer != 0 OR m.max_players != 1))";
constexpr const char* collection_exists_sql = "SELECT COUNT(*) > 0 FROM collections WHERE name = ?1";
constexpr const char* insert_collection_sql = "INSERT INTO collections (name, icon, created_at) VALUES (?1, ?2, ?3)";
constexpr const char* collection_row_sql = "SELECT id FROM collections WHERE name = ?1";
constexpr const char* insert_member_sql =
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)";

// Dropping first clears a table left on this connection by an import that didn't reach its own
// drop, so old paths can't resolve to old rows.
constexpr const char* moved_games_sql =
    "DROP TABLE IF EXISTS temp.backup_moved_games; "
    "CREATE TEMP TABLE backup_moved_games (file_path TEXT PRIMARY KEY, game_id INTEGER NOT NULL)";
// The path is the primary key, so a path given twice keeps the row it was first given.
constexpr const char* insert_moved_game_sql =
    "INSERT OR IGNORE INTO temp.backup_moved_games (file_path, game_id) VALUES (?1, ?2)";
constexpr const char* drop_moved_games_sql = "DROP TABLE IF EXISTS temp.backup_moved_games";
// The row recorded at the path is listed ahead of the moved one because first_integer reads a
// single row. The statement names the temporary table, so it can't be prepared while that table
// doesn't exist, even for a path that is in games.
constexpr const char* backup_game_row_sql =
    "SELECT id FROM games WHERE file_path = ?1 UNION ALL SELECT game_id FROM temp.backup_moved_games WHERE file_path = "
    "?1";

// The import runs these once per entry: each is prepared once for the connection.
template <class... Params>
sqlite::result<int> run_cached(sqlite::Connection& conn, const char* sql, const Params&... params) {
    auto statement = conn.prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->bind_all(params...); !bound) return std::unexpected(std::move(bound.error()));
    return (*statement)->execute();
}

// The first column of the first row. A failed prepare, bind or step, an empty result and a value
// that isn't an integer all give nullopt, so callers can't tell a missing row from a failure.
template <class... Params>
std::optional<std::int64_t> first_integer(sqlite::Connection& conn, const char* sql, const Params&... params) {
    auto statement = conn.prepare_cached(sql);
    if (!statement || !(*statement)->bind_all(params...)) return std::nullopt;
    auto row = (*statement)->step();
    if (!row || !*row) return std::nullopt;
    return (*statement)->integer_or_none(0);
}

// Drops the count of changed rows for callers that only report success; an insert that was ignored
// as a duplicate therefore counts as success.
sqlite::result<void> done(const sqlite::result<int>& changed) {
    if (!changed) return std::unexpected(changed.error());
    return {};
}

// Columns 0 to 9 come from games and go through take, which lets them be read in one initializer
// while finish settles whether the entry or an error is returned. Columns 10 to 18 come from
// metadata and bypass take, so NULL there is no error: a game without metadata reads as not
// multiplayer with 1 player, the same defaults as the schema's.
sqlite::result<BackupGame> read_game_row(const sqlite::Statement& row) {
    sqlite::RowReader take;
    BackupGame game{
        .name = take(row.text(0)),
        .file_path = take(row.text(1)),
        .file_hash = take(row.optional_text(2)),
        .console_id = take(row.text(3)),
        .is_favorite = take(row.integer(4)) != 0,
        .play_count = take(row.integer(5)),
        .total_play_time = take(row.integer(6)),
        .last_played_at = take(row.optional_text(7)),
        .added_at = take(row.text(8)),
        .screenscraper_id = take(row.optional_text(9)),
        .title = row.text_or_none(10),
        .description = row.text_or_none(11),
        .year = row.integer_or_none(12),
        .genre = row.text_or_none(13),
        .publisher = row.text_or_none(14),
        .region = row.text_or_none(15),
        .rating = row.real_or_none(16),
        .has_multiplayer = row.integer_or_none(17).value_or(0) != 0,
        .max_players = row.integer_or_none(18).value_or(1),
    };
    return take.finish(std::move(game));
}

sqlite::result<BackupCollection> read_collection_row(const sqlite::Statement& row) {
    sqlite::RowReader take;
    BackupCollection collection{take(row.text(0)), take(row.text(1)), take(row.text(2))};
    return take.finish(std::move(collection));
}

sqlite::result<BackupCollectionGame> read_member_row(const sqlite::Statement& row) {
    sqlite::RowReader take;
    BackupCollectionGame member{take(row.text(0)), take(row.text(1)), take(row.text(2))};
    return take.finish(std::move(member));
}

template <class Entry, class ReadRow>
std::expected<void, std::string> visit_entries(sqlite::Connection& conn, const char* sql, const RowListTexts& texts,
                                               ReadRow read_row, const VisitEntry<Entry>& visit) {
    // A row that can't be read is returned as an error before the visitor sees it, and the
    // visitor's own error takes the same way out, so visit_rows handles both alike.
    return visit_rows(conn, sql, texts, [&](const sqlite::Statement& row) -> sqlite::result<void> {
        auto entry = read_row(row);
        if (!entry) return std::unexpected(std::move(entry.error()));
        return visit(*entry);
    });
}

}  // namespace

sqlite::result<std::int64_t> count_games(sqlite::Connection& conn) {
    return sqlite::query_row<std::int64_t>(conn, count_games_sql,
                                           [](const sqlite::Statement& row) { return row.integer(0); });
}

std::expected<void, std::string> visit_backup_games(sqlite::Connection& conn, const RowListTexts& texts,
                                                    const VisitEntry<BackupGame>& visit) {
    return visit_entries(conn, backup_games_sql, texts, read_game_row, visit);
}

std::expected<void, std::string> visit_backup_collections(sqlite::Connection& conn, const RowListTexts& texts,
                                                          const VisitEntry<BackupCollection>& visit) {
    return visit_entries(conn, backup_collections_sql, texts, read_collection_row, visit);
}

std::expected<void, std::string> visit_backup_members(sqlite::Connection& conn, const RowListTexts& texts,
                                                      const VisitEntry<BackupCollectionGame>& visit) {
    return visit_entries(conn, backup_members_sql, texts, read_member_row, visit);
}

std::optional<std::int64_t> game_row_at(sqlite::Connection& conn, const std::string& path) {
    return first_integer(conn, game_row_sql, path);
}

// file_path is unique in games, so an entry whose path is already recorded comes back as an error;
// game_row_at finds such a row beforehand.
sqlite::result<std::int64_t> insert_backup_game(sqlite::Connection& conn, const BackupGame& game) {
    auto inserted = run_cached(conn, insert_game_sql, game.name, game.file_path, game.file_hash, game.console_id,
                               std::int64_t{game.is_favorite}, game.play_count, game.total_play_time,
                               game.last_played_at, game.added_at, game.screenscraper_id);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // The id belongs to the connection's latest insert, so it has to be read before anything else
    // is inserted on it.
    return conn.last_insert_rowid();
}

sqlite::result<void> put_backup_metadata(sqlite::Connection& conn, std::int64_t row, const BackupGame& game) {
    return done(run_cached(conn, insert_metadata_sql, row, game.title, game.description, game.year, game.genre,
                           game.publisher, game.region, game.rating, std::int64_t{game.has_multiplayer},
                           game.max_players));
}

// Call this before put_backup_metadata for the same row: once the entry's description or year is
// stored, the statement takes the row as enriched and changes nothing. The changed row count is 1
// when the history was given and 0 when the row had its own.
sqlite::result<bool> restore_backup_history(sqlite::Connection& conn, std::int64_t row, const BackupGame& game) {
    auto restored = run_cached(conn, restore_history_sql, row, std::int64_t{game.is_favorite}, game.play_count,
                               game.total_play_time, game.last_played_at, game.screenscraper_id);
    if (!restored) return std::unexpected(std::move(restored.error()));
    return *restored != 0;
}

// The query answers 0 or 1 whether or not the name is there, so the fallback to 0 covers failures:
// a lookup that fails reads as no such collection.
bool collection_exists(sqlite::Connection& conn, const std::string& name) {
    return first_integer(conn, collection_exists_sql, name).value_or(0) != 0;
}

sqlite::result<void> insert_backup_collection(sqlite::Connection& conn, const BackupCollection& collection) {
    return done(run_cached(conn, insert_collection_sql, collection.name, collection.icon, collection.created_at));
}

std::optional<std::int64_t> collection_row_named(sqlite::Connection& conn, const std::string& name) {
    return first_integer(conn, collection_row_sql, name);
}

// A game already in the collection keeps its earlier added_at, since the pair of ids is the
// primary key and the second insert is ignored.
sqlite::result<void> insert_backup_member(sqlite::Connection& conn, std::int64_t collection, std::int64_t game,
                                          const std::string& added_at) {
    return done(run_cached(conn, insert_member_sql, collection, game, added_at));
}

sqlite::result<void> create_moved_games_table(sqlite::Connection& conn) { return conn.exec(moved_games_sql); }

// The result is discarded: a table that stays behind lives only in the connection's temporary
// database, and the next create_moved_games_table drops it.
void drop_moved_games_table(sqlite::Connection& conn) { (void)conn.exec(drop_moved_games_sql); }

sqlite::result<void> keep_moved_game(sqlite::Connection& conn, const std::string& path, std::int64_t row) {
    return done(run_cached(conn, insert_moved_game_sql, path, row));
}

std::optional<std::int64_t> backup_game_row(sqlite::Connection& conn, const std::string& path) {
    return first_integer(conn, backup_game_row_sql, path);
}

}  // namespace korvane
