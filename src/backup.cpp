/*
 * Saves the whole library to a JSON file and loads such a file back into the database. Export
 * reads three lists under the database lock, turns them into text and writes the file; import goes
 * the other way, then inserts row by row. Rows refer to each other by file path and collection
 * name, never by row id, so a backup fits a database that numbers its rows differently. Import
 * only adds: a game or collection already present stays as it is.
 */
#include "backup.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "database.h"
#include "support/row_list.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

using Field = json::StrictReader::Field;
using json::field;

// The LEFT JOIN keeps games that have no metadata row; their columns 10 to 18 come back null.
// read_export_row reads by position, so the order of the columns here and the indexes there must
// change together.
constexpr const char* export_games_sql =
    "SELECT g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite,\n"
    "g.play_count, g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id,\n"
    "m.title, m.description, m.year, m.genre, m.publisher, m.region, m.rating,\n"
    "m.has_multiplayer, m.max_players\n"
    "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name";
constexpr const char* export_collections_sql = "SELECT name, icon, created_at FROM collections ORDER BY name";
// Gives each membership as a collection name and a file path, the two keys import_member looks up
// again.
constexpr const char* export_members_sql =
    "SELECT c.name, g.file_path, cg.added_at\n"
    "FROM collection_games cg\n"
    "JOIN collections c ON c.id = cg.collection_id\n"
    "JOIN games g ON g.id = cg.game_id";

// The file path is what identifies a game on import. The count yields one row holding 0 or 1 even
// when nothing matches.
constexpr const char* game_exists_sql = "SELECT COUNT(*) > 0 FROM games WHERE file_path = ?1";
// The numbered parameters are bound in the order of the arguments in import_game, so a new column
// has to be added at the same place in both.
constexpr const char* insert_game_sql =
    "INSERT INTO games (name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time, "
    "last_played_at, added_at, screenscraper_id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* insert_metadata_sql =
    "INSERT INTO metadata (game_id, title, description, year, genre, publisher, region, rating, has_multiplayer, "
    "max_players)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* collection_exists_sql = "SELECT COUNT(*) > 0 FROM collections WHERE name = ?1";
constexpr const char* insert_collection_sql = "INSERT INTO collections (name, icon, created_at) VALUES (?1, ?2, ?3)";
constexpr const char* collection_id_sql = "SELECT id FROM collections WHERE name = ?1";
constexpr const char* game_id_sql = "SELECT id FROM games WHERE file_path = ?1";
// OR IGNORE makes a row that breaks a uniqueness constraint a silent no-op instead of an error.
constexpr const char* insert_member_sql =
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)";

const auto& core_log() {
    static const auto logger = log::target("korvane_lib");
    return logger;
}

// Game columns strictly, metadata columns leniently (a value of another type reads as absent).
sqlite::result<BackupGame> read_export_row(const sqlite::Statement& row) {
    sqlite::RowReader take;
    // Initializers in braces run from left to right, so the columns are taken in order. Without a
    // metadata row the optional fields stay empty, has_multiplayer becomes false and max_players
    // becomes 1.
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

// Reads the three lists one after the other and stops at the first that fails; each has its own
// error prefixes, so the message tells which list and which stage it was. The caller must hold the
// database lock throughout, or the lists could describe different states of the library.
std::expected<LibraryBackup, std::string> read_library(sqlite::Connection& conn) {
    LibraryBackup backup;
    auto games = collect_rows_with<BackupGame>(
        conn, export_games_sql, {"Erreur prepare export : ", "Erreur query export games : ", "Erreur collect export : "},
        read_export_row);
    if (!games) return std::unexpected(games.error());
    auto collections = collect_rows_with<BackupCollection>(
        conn, export_collections_sql,
        {"Erreur prepare collections : ", "Erreur query collections : ", "Erreur collect collections : "},
        read_collection_row);
    if (!collections) return std::unexpected(collections.error());
    auto members = collect_rows_with<BackupCollectionGame>(
        conn, export_members_sql,
        {"Erreur prepare coll_games : ", "Erreur query coll_games : ", "Erreur collect coll_games : "},
        read_member_row);
    if (!members) return std::unexpected(members.error());
    // Stamped only once all three reads have succeeded.
    backup.exported_at = now_rfc3339_local();
    backup.games = std::move(*games);
    backup.collections = std::move(*collections);
    backup.collection_games = std::move(*members);
    return backup;
}

// Owns one descriptor and closes it on every way out of a function. It cannot be copied, since two
// owners would close the same number twice. A negative value stands for a failed open or an
// already closed file, and the destructor leaves it alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; the error of the close itself, if any.
    std::expected<void, int> close() {
        // The member is set to -1 before the result is known, so the destructor does not close
        // again even when this close fails. By then the number may already belong to a file opened
        // by another thread.
        const int result = ::close(std::exchange(fd_, -1));
        if (result != 0) return std::unexpected(errno);
        return {};
    }

private:
    int fd_;
};

// Creates or truncates path and writes the whole text; the error is the system's text.
std::expected<void, std::string> write_whole_file(const std::string& path, std::string_view text) {
    // The mode 0666 is narrowed by the process umask. O_CLOEXEC keeps the descriptor out of
    // programs this process executes.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    // write may accept only part of the text, so the rest is offered again: of 100 bytes with 60
    // taken, the next round sends 40. An empty text skips the loop and leaves an empty file.
    while (!text.empty()) {
        const ssize_t written = ::write(file.get(), text.data(), text.size());
        if (written < 0) {
            // A signal interrupted the call before any byte was written, so the same piece is
            // tried again.
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems report a write error only at close, so a failure here counts as a failed
    // write. The destructor could not report it.
    if (auto closed = file.close(); !closed) return std::unexpected(os_error_text(closed.error()));
    return {};
}

// Reads in pieces of up to 65536 bytes until read answers 0, without asking for the file's size
// first. A directory can be opened this way too, but its first read fails and gives the system's
// error text.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    std::string content;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (count == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(count));
    }
    // Checked on the whole text, not on each piece, because a character of several bytes may be
    // split between two reads.
    if (!is_valid_utf8(content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return content;
}

// A failed query answers false, just like a count of 0.
bool answers_true(sqlite::Connection& conn, std::string_view sql, const std::string& value) {
    auto found = sqlite::query_row<std::int64_t>(
        conn, sql, [](const sqlite::Statement& row) { return row.integer(0); }, value);
    return found && *found != 0;
}

// Finds the id a name or path has in this database. A query that gives no value becomes none,
// whatever the cause, and the error text is dropped.
std::optional<std::int64_t> first_id(sqlite::Connection& conn, std::string_view sql, const std::string& value) {
    auto id = sqlite::query_row<std::int64_t>(
        conn, sql, [](const sqlite::Statement& row) { return row.integer(0); }, value);
    return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// Adds one game and counts the outcome in result. A path already in the table is skipped whole:
// its play counts, favourite mark and metadata are not merged. Each insert is visible to the next
// check, so a path listed twice in a backup is imported once and then skipped.
void import_game(sqlite::Connection& conn, const BackupGame& game, ImportResult& result) {
    if (answers_true(conn, game_exists_sql, game.file_path)) {
        ++result.skipped;
        return;
    }
    // The favourite flag is stored as integer 0 or 1, which the export reads back as "not 0".
    auto inserted = sqlite::execute(conn, insert_game_sql, game.name, game.file_path, game.file_hash, game.console_id,
                                    std::int64_t{game.is_favorite}, game.play_count, game.total_play_time,
                                    game.last_played_at, game.added_at, game.screenscraper_id);
    if (!inserted) {
        // A refused row is noted under the game's name and the import goes on with the next game;
        // it counts neither as imported nor as skipped.
        result.errors.push_back(fmt::format("{}: {}", game.name, inserted.error()));
        return;
    }
    // Must be read before the metadata insert, which may change the connection's last row id.
    const std::int64_t game_id = conn.last_insert_rowid();
    // Without this test a game exported with no metadata would gain a row of nulls.
    // has_multiplayer and max_players cannot serve as a sign, since the export fills them with
    // false and 1 when there is no row.
    if (game.title || game.genre || game.description) {
        (void)sqlite::execute(conn, insert_metadata_sql, game_id, game.title, game.description, game.year, game.genre,
                              game.publisher, game.region, game.rating, std::int64_t{game.has_multiplayer},
                              game.max_players);
    }
    ++result.imported;
}

// A collection whose name exists keeps its own icon and date, but import_member still adds the
// backup's games to it.
void import_collection(sqlite::Connection& conn, const BackupCollection& collection) {
    if (answers_true(conn, collection_exists_sql, collection.name)) return;
    (void)sqlite::execute(conn, insert_collection_sql, collection.name, collection.icon, collection.created_at);
}

void import_member(sqlite::Connection& conn, const BackupCollectionGame& member) {
    // Both ids are looked up afresh, so a membership also attaches to a game or collection that
    // was here before the import.
    const auto collection_id = first_id(conn, collection_id_sql, member.collection_name);
    const auto game_id = first_id(conn, game_id_sql, member.game_file_path);
    // Either side can be absent, for instance when the game's insert was refused; the membership
    // is then left out without an entry in errors.
    if (!collection_id || !game_id) return;
    (void)sqlite::execute(conn, insert_member_sql, *collection_id, *game_id, member.added_at);
}

}  // namespace

// nlohmann finds these overloads by argument type when it converts a backup. ordered_json writes
// the keys in the order given here, and each must match the name used in the read_value overload
// for the same type.
void to_json(nlohmann::ordered_json& out, const BackupGame& game) {
    out = nlohmann::ordered_json{
        {"name", game.name},
        {"file_path", game.file_path},
        {"file_hash", game.file_hash},
        {"console_id", game.console_id},
        {"is_favorite", game.is_favorite},
        {"play_count", game.play_count},
        {"total_play_time", game.total_play_time},
        {"last_played_at", game.last_played_at},
        {"added_at", game.added_at},
        {"screenscraper_id", game.screenscraper_id},
        {"title", game.title},
        {"description", game.description},
        {"year", game.year},
        {"genre", game.genre},
        {"publisher", game.publisher},
        {"region", game.region},
        {"rating", game.rating},
        {"has_multiplayer", game.has_multiplayer},
        {"max_players", game.max_players},
    };
}

void to_json(nlohmann::ordered_json& out, const BackupCollection& collection) {
    out = nlohmann::ordered_json{
        {"name", collection.name}, {"icon", collection.icon}, {"created_at", collection.created_at}};
}

void to_json(nlohmann::ordered_json& out, const BackupCollectionGame& member) {
    // A braced list whose entries are all pairs starting with a string becomes a JSON object, not
    // an array.
    out = nlohmann::ordered_json{{"collection_name", member.collection_name},
                                 {"game_file_path", member.game_file_path},
                                 {"added_at", member.added_at}};
}

void to_json(nlohmann::ordered_json& out, const LibraryBackup& backup) {
    // The three vectors are converted element by element through the overloads above.
    out = nlohmann::ordered_json{
        {"version", backup.version},
        {"exported_at", backup.exported_at},
        {"games", backup.games},
        {"collections", backup.collections},
        {"collection_games", backup.collection_games},
    };
}

// Ties each JSON key to the member it fills and leaves the reading to the reader. Renaming a key
// here alone would make it differ from the one to_json writes.
json::StrictReader::Result read_value(json::StrictReader& reader, BackupGame& game) {
    // The array's length is deduced from its entries, so a new field needs only a new line.
    const std::array fields = {
        field("name", game.name),
        field("file_path", game.file_path),
        field("file_hash", game.file_hash),
        field("console_id", game.console_id),
        field("is_favorite", game.is_favorite),
        field("play_count", game.play_count),
        field("total_play_time", game.total_play_time),
        field("last_played_at", game.last_played_at),
        field("added_at", game.added_at),
        field("screenscraper_id", game.screenscraper_id),
        field("title", game.title),
        field("description", game.description),
        field("year", game.year),
        field("genre", game.genre),
        field("publisher", game.publisher),
        field("region", game.region),
        field("rating", game.rating),
        field("has_multiplayer", game.has_multiplayer),
        field("max_players", game.max_players),
    };
    return reader.record("BackupGame", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollection& collection) {
    const std::array fields = {
        field("name", collection.name), field("icon", collection.icon), field("created_at", collection.created_at)};
    return reader.record("BackupCollection", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollectionGame& member) {
    const std::array fields = {field("collection_name", member.collection_name),
                               field("game_file_path", member.game_file_path), field("added_at", member.added_at)};
    return reader.record("BackupCollectionGame", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, LibraryBackup& backup) {
    const std::array fields = {
        field("version", backup.version),
        field("exported_at", backup.exported_at),
        field("games", backup.games),
        field("collections", backup.collections),
        field("collection_games", backup.collection_games),
    };
    return reader.record("LibraryBackup", fields);
}

std::string serialize_library_backup(const LibraryBackup& backup) {
    return nlohmann::ordered_json(backup).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<LibraryBackup, std::string> deserialize_library_backup(std::string_view text) {
    return json::read_document<LibraryBackup>(text);
}

// Answers the number of games written; collections and memberships are not counted. The lock is
// held until the function returns, the file write included.
std::expected<std::uint32_t, std::string> export_library(Database& db, const std::string& path) {
    auto conn = db.lock("Lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    auto backup = read_library(**conn);
    if (!backup) return std::unexpected(backup.error());
    // The text is complete before the file is opened, so a failed database read leaves an existing
    // file at path untouched.
    const std::string text = serialize_library_backup(*backup);
    if (auto written = write_whole_file(path, text); !written) {
        return std::unexpected("Erreur écriture fichier : " + written.error());
    }
    const auto count = static_cast<std::uint32_t>(backup->games.size());
    core_log()->info("Bibliothèque exportée : {} jeux → {}", count, path);
    return count;
}

// Fails as a whole only when the file cannot be read or parsed or the lock cannot be had. Trouble
// with single games is reported inside a successful result: of three games, one new, one present
// and one refused, it holds imported 1, skipped 1 and one error.
std::expected<ImportResult, std::string> import_library(Database& db, const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::unexpected("Erreur lecture fichier : " + text.error());
    auto backup = deserialize_library_backup(*text);
    if (!backup) return std::unexpected("Erreur parsing JSON : " + backup.error());
    // Taken only after reading and parsing, so a bad file never touches the database and other
    // users of it do not wait for the parsing.
    auto conn = db.lock("Lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    ImportResult result;
    // Games and collections go in before the memberships, which look both up in the tables; in
    // another order, memberships of new entries would be dropped.
    for (const auto& game : backup->games) import_game(**conn, game, result);
    for (const auto& collection : backup->collections) import_collection(**conn, collection);
    for (const auto& member : backup->collection_games) import_member(**conn, member);
    core_log()->info("Import terminé : {} importés, {} ignorés, {} erreurs", result.imported, result.skipped,
                     result.errors.size());
    return result;
}

}  // namespace korvane
