#include "maintenance/backup.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/database.h"
#include "events/event_table.h"
#include "support/atomic_file.h"
#include "support/file_descriptor.h"
#include "support/file_queries.h"
#include "support/row_list.h"
#include "support/statements.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

using Field = json::StrictReader::Field;
using json::field;

constexpr const char* export_games_sql =
    "SELECT g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite,\n"
    "g.play_count, g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id,\n"
    "m.title, m.description, m.year, m.genre, m.publisher, m.region, m.rating,\n"
    "m.has_multiplayer, m.max_players\n"
    "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name";
constexpr const char* export_collections_sql = "SELECT name, icon, created_at FROM collections ORDER BY name";
constexpr const char* export_members_sql =
    "SELECT c.name, g.file_path, cg.added_at\n"
    "FROM collection_games cg\n"
    "JOIN collections c ON c.id = cg.collection_id\n"
    "JOIN games g ON g.id = cg.game_id";

constexpr const char* game_exists_sql = "SELECT COUNT(*) > 0 FROM games WHERE file_path = ?1";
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
constexpr const char* insert_member_sql =
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)";

constexpr const char* not_a_regular_file_text = "le chemin ne désigne pas un fichier ordinaire";

std::string too_large_text() {
    return fmt::format("fichier trop volumineux (plus de {} Mio)", backup_max_bytes / (1024 * 1024));
}

const auto& core_log() {
    static const auto logger = log::target("korvane_lib");
    return logger;
}

// Game columns strictly, metadata columns leniently (a value of another type reads as absent).
sqlite::result<BackupGame> read_export_row(const sqlite::Statement& row) {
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

// Called with the games read so far and the library's count.
using ExportProgress = std::function<void(std::uint32_t read, std::uint32_t total)>;

std::expected<std::vector<BackupGame>, std::string> read_export_games(sqlite::Connection& conn,
                                                                      const ExportProgress& progress) {
    auto count = query_row<std::int64_t>(conn, "SELECT COUNT(*) FROM games",
                                         [](const sqlite::Statement& row) { return row.integer(0); });
    if (!count) return std::unexpected(fmt::format("Erreur query export games : {}", count.error()));
    const auto total = static_cast<std::uint32_t>(*count);
    std::vector<BackupGame> games;
    games.reserve(total);
    auto read = visit_rows(conn, export_games_sql,
                           {"Erreur prepare export : ", "Erreur query export games : ", "Erreur collect export : "},
                           [&](const sqlite::Statement& row) -> sqlite::result<void> {
                               auto game = read_export_row(row);
                               if (!game) return std::unexpected(std::move(game.error()));
                               games.push_back(std::move(*game));
                               if (games.size() % export_progress_games == 0) {
                                   progress(static_cast<std::uint32_t>(games.size()), total);
                               }
                               return {};
                           });
    if (!read) return std::unexpected(read.error());
    return games;
}

std::expected<LibraryBackup, std::string> read_library(sqlite::Connection& conn, const ExportProgress& progress) {
    LibraryBackup backup;
    auto games = read_export_games(conn, progress);
    if (!games) return std::unexpected(games.error());
    auto collections = collect_rows<BackupCollection>(
        conn, export_collections_sql,
        {"Erreur prepare collections : ", "Erreur query collections : ", "Erreur collect collections : "},
        read_collection_row);
    if (!collections) return std::unexpected(collections.error());
    auto members = collect_rows<BackupCollectionGame>(
        conn, export_members_sql,
        {"Erreur prepare coll_games : ", "Erreur query coll_games : ", "Erreur collect coll_games : "},
        read_member_row);
    if (!members) return std::unexpected(members.error());
    backup.exported_at = now_rfc3339_local();
    backup.games = std::move(*games);
    backup.collections = std::move(*collections);
    backup.collection_games = std::move(*members);
    return backup;
}

// The library as one read transaction of the export's own connection sees it: whole and consistent, while the
// shared connection goes on writing.
std::expected<LibraryBackup, std::string> read_library_snapshot(sqlite::Connection& conn,
                                                                const ExportProgress& progress) {
    if (auto begun = conn.exec("BEGIN"); !begun) {
        return std::unexpected(fmt::format("Erreur lecture export : {}", begun.error()));
    }
    auto backup = read_library(conn, progress);
    (void)conn.exec("COMMIT");
    return backup;
}

bool is_other_than_a_file(const std::string& path) { return entry_kind(path, Links::Follow) == EntryKind::Other; }

// The file a link names is replaced, not the link itself.
std::filesystem::path export_target(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    return error ? std::filesystem::path(path) : resolved;
}

// What an export killed while writing left beside its file.
void remove_abandoned_export_files(const std::filesystem::path& target) {
    for (const auto& [file, error] : remove_abandoned_temporaries(target)) {
        if (error) {
            core_log()->warn("Fichier temporaire d'export non supprimé '{}' : {}", path_to_text_lossy(file),
                             os_error_text(error));
        } else {
            core_log()->info("Fichier temporaire d'export abandonné supprimé : {}", path_to_text_lossy(file));
        }
    }
}

// Opening never blocks (a FIFO swapped in after the check opens without waiting) and the content is capped.
std::expected<std::string, std::string> read_backup_file(const std::string& path) {
    if (is_other_than_a_file(path)) return std::unexpected(std::string(not_a_regular_file_text));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_a_regular_file_text));
    if (static_cast<std::uint64_t>(info.st_size) > backup_max_bytes) return std::unexpected(too_large_text());
    std::string content;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (count == 0) break;
        if (content.size() + static_cast<std::size_t>(count) > backup_max_bytes) {
            return std::unexpected(too_large_text());
        }
        content.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (!is_valid_utf8(content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return content;
}

bool answers_true(sqlite::Connection& conn, std::string_view sql, const std::string& value) {
    auto found = sqlite::query_row<std::int64_t>(
        conn, sql, [](const sqlite::Statement& row) { return row.integer(0); }, value);
    return found && *found != 0;
}

std::optional<std::int64_t> first_id(sqlite::Connection& conn, std::string_view sql, const std::string& value) {
    auto id = sqlite::query_row<std::int64_t>(
        conn, sql, [](const sqlite::Statement& row) { return row.integer(0); }, value);
    return id ? std::optional<std::int64_t>(*id) : std::nullopt;
}

// Whether the entry holds anything besides what the export writes for a game without a metadata row.
bool has_metadata(const BackupGame& game) {
    return game.title || game.description || game.year || game.genre || game.publisher || game.region || game.rating ||
           game.has_multiplayer || game.max_players != 1;
}

// What a run of import steps did: counted, and the warnings to log once the run is committed.
struct StepsOutcome {
    ImportResult counts;
    std::vector<std::string> warnings;
};

void import_metadata(sqlite::Connection& conn, std::int64_t game_id, const BackupGame& game, StepsOutcome& out) {
    if (!has_metadata(game)) return;
    auto inserted =
        sqlite::execute(conn, insert_metadata_sql, game_id, game.title, game.description, game.year, game.genre,
                        game.publisher, game.region, game.rating, std::int64_t{game.has_multiplayer}, game.max_players);
    if (!inserted) {
        out.warnings.push_back(fmt::format("Métadonnées non importées pour « {} » : {}", game.name, inserted.error()));
    }
}

void import_game(sqlite::Connection& conn, const BackupGame& game, StepsOutcome& out) {
    if (const auto fault = file_path_fault(game.file_path)) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, *fault));
        return;
    }
    if (answers_true(conn, game_exists_sql, game.file_path)) {
        ++out.counts.skipped;
        return;
    }
    auto inserted = sqlite::execute(conn, insert_game_sql, game.name, game.file_path, game.file_hash, game.console_id,
                                    std::int64_t{game.is_favorite}, game.play_count, game.total_play_time,
                                    game.last_played_at, game.added_at, game.screenscraper_id);
    if (!inserted) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, inserted.error()));
        return;
    }
    import_metadata(conn, conn.last_insert_rowid(), game, out);
    ++out.counts.imported;
}

void import_collection(sqlite::Connection& conn, const BackupCollection& collection, StepsOutcome& out) {
    if (answers_true(conn, collection_exists_sql, collection.name)) return;
    auto inserted =
        sqlite::execute(conn, insert_collection_sql, collection.name, collection.icon, collection.created_at);
    if (!inserted) {
        out.warnings.push_back(fmt::format("Collection non importée « {} » : {}", collection.name, inserted.error()));
    }
}

void import_member(sqlite::Connection& conn, const BackupCollectionGame& member, StepsOutcome& out) {
    const auto collection_id = first_id(conn, collection_id_sql, member.collection_name);
    const auto game_id = first_id(conn, game_id_sql, member.game_file_path);
    std::string failure;
    if (!collection_id || !game_id) {
        failure = collection_id ? "jeu introuvable" : "collection introuvable";
    } else if (auto inserted = sqlite::execute(conn, insert_member_sql, *collection_id, *game_id, member.added_at);
               !inserted) {
        failure = inserted.error();
    } else {
        return;
    }
    out.warnings.push_back(fmt::format("Jeu {} non ajouté à la collection « {} » : {}", member.game_file_path,
                                       member.collection_name, failure));
}

void add_outcome(ImportResult& result, StepsOutcome&& outcome) {
    result.imported += outcome.counts.imported;
    result.skipped += outcome.counts.skipped;
    for (auto& error : outcome.counts.errors) result.errors.push_back(std::move(error));
    for (const auto& warning : outcome.warnings) core_log()->warn("{}", warning);
}

// The import in file order, games, then collections, then memberships, in batches: each batch is one
// transaction under the shared connection's lock, so other commands wait for one batch at most, and a
// progress event follows each.
class BackupImport {
public:
    BackupImport(const shell::AppHandle& app, Database& db, LibraryBackup backup)
        : app_(app), db_(db), backup_(std::move(backup)) {}

    std::expected<ImportResult, std::string> run() {
        const std::size_t total = step_count();
        const std::uint64_t run = new_progress_run();
        std::size_t done = 0;
        do {
            {
                auto conn = db_.lock(lock_db_prefix);
                if (!conn) return std::unexpected(conn.error());
                auto [outcome, last] = run_batch(**conn, done, total);
                add_outcome(result_, std::move(outcome));
                done = last;
            }
            emit_event(app_, Event::LibraryImportProgress,
                       nlohmann::ordered_json(LibraryBackupProgress{run, static_cast<std::uint32_t>(done),
                                                                    static_cast<std::uint32_t>(total)}));
            // The commands that waited for the lock meanwhile take it before the next batch does.
            if (done < total) std::this_thread::sleep_for(library_import_pause);
        } while (done < total);
        core_log()->info("Import terminé : {} importés, {} ignorés, {} erreurs", result_.imported, result_.skipped,
                         result_.errors.size());
        return result_;
    }

private:
    std::size_t step_count() const {
        return backup_.games.size() + backup_.collections.size() + backup_.collection_games.size();
    }

    void run_step(sqlite::Connection& conn, std::size_t index, StepsOutcome& out) const {
        if (index < backup_.games.size()) return import_game(conn, backup_.games[index], out);
        index -= backup_.games.size();
        if (index < backup_.collections.size()) return import_collection(conn, backup_.collections[index], out);
        import_member(conn, backup_.collection_games[index - backup_.collections.size()], out);
    }

    // The steps from first on for at most library_import_batch_time, in one transaction; when SQLite gives the
    // transaction up (a full disk, a trigger's ROLLBACK), those steps run again one commit each, so that what is
    // counted is what stays. Answers the outcome and the step after the last one run.
    std::pair<StepsOutcome, std::size_t> run_batch(sqlite::Connection& conn, std::size_t first,
                                                   std::size_t total) const {
        const auto deadline = std::chrono::steady_clock::now() + library_import_batch_time;
        std::size_t last = first;
        if (auto outcome = run_in_transaction(conn, first, total, deadline, last)) return {std::move(*outcome), last};
        StepsOutcome outcome;
        for (std::size_t index = first; index < last; ++index) run_step(conn, index, outcome);
        return {std::move(outcome), last};
    }

    // nullopt once the transaction is lost; last is then the step after the one that lost it.
    std::optional<StepsOutcome> run_in_transaction(sqlite::Connection& conn, std::size_t first, std::size_t total,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   std::size_t& last) const {
        last = first;
        if (!conn.exec("BEGIN IMMEDIATE")) {
            last = std::min(total, first + 1);
            return std::nullopt;
        }
        StepsOutcome outcome;
        while (last < total) {
            run_step(conn, last++, outcome);
            if (!conn.in_transaction()) return std::nullopt;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        if (conn.exec("COMMIT")) return outcome;
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        return std::nullopt;
    }

    const shell::AppHandle& app_;
    Database& db_;
    LibraryBackup backup_;
    ImportResult result_;
};

// The game's fields in file order, each passed to visit(key, member); the results in that order.
template <class Game, class Visit>
auto backup_game_fields(Game& game, Visit visit) {
    return std::array{
        visit("name", game.name),
        visit("file_path", game.file_path),
        visit("file_hash", game.file_hash),
        visit("console_id", game.console_id),
        visit("is_favorite", game.is_favorite),
        visit("play_count", game.play_count),
        visit("total_play_time", game.total_play_time),
        visit("last_played_at", game.last_played_at),
        visit("added_at", game.added_at),
        visit("screenscraper_id", game.screenscraper_id),
        visit("title", game.title),
        visit("description", game.description),
        visit("year", game.year),
        visit("genre", game.genre),
        visit("publisher", game.publisher),
        visit("region", game.region),
        visit("rating", game.rating),
        visit("has_multiplayer", game.has_multiplayer),
        visit("max_players", game.max_players),
    };
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const BackupGame& game) {
    out = nlohmann::ordered_json::object();
    const auto as_json = [](std::string_view name, const auto& member) {
        return std::pair{name, nlohmann::ordered_json(member)};
    };
    for (auto& [key, value] : backup_game_fields(game, as_json)) out[std::string(key)] = std::move(value);
}

void to_json(nlohmann::ordered_json& out, const BackupCollection& collection) {
    out = nlohmann::ordered_json{
        {"name", collection.name}, {"icon", collection.icon}, {"created_at", collection.created_at}};
}

void to_json(nlohmann::ordered_json& out, const BackupCollectionGame& member) {
    out = nlohmann::ordered_json{{"collection_name", member.collection_name},
                                 {"game_file_path", member.game_file_path},
                                 {"added_at", member.added_at}};
}

void to_json(nlohmann::ordered_json& out, const LibraryBackup& backup) {
    out = nlohmann::ordered_json{
        {"version", backup.version},         {"exported_at", backup.exported_at},           {"games", backup.games},
        {"collections", backup.collections}, {"collection_games", backup.collection_games},
    };
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupGame& game) {
    const auto fields =
        backup_game_fields(game, [](std::string_view name, auto& member) { return field(name, member); });
    return reader.record("BackupGame", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollection& collection) {
    const std::array fields = {field("name", collection.name), field("icon", collection.icon),
                               field("created_at", collection.created_at)};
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

std::uint64_t new_progress_run() {
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> pick(1, (std::uint64_t{1} << 53) - 1);  // exact as a page number
    return pick(source);
}

std::expected<std::uint32_t, std::string> export_library(const shell::AppHandle& app, const std::string& path) {
    if (is_other_than_a_file(path)) {
        return std::unexpected(std::string("Erreur écriture fichier : ") + not_a_regular_file_text);
    }
    auto database_file = database_path();
    if (!database_file) return std::unexpected("Erreur ouverture DB export : " + database_file.error());
    auto conn = open_library_connection(*database_file);
    if (!conn) return std::unexpected("Erreur ouverture DB export : " + conn.error());
    const std::uint64_t run = new_progress_run();
    auto backup = read_library_snapshot(*conn, [&](std::uint32_t read, std::uint32_t total) {
        emit_event(app, Event::LibraryExportProgress, nlohmann::ordered_json(LibraryBackupProgress{run, read, total}));
    });
    if (!backup) return std::unexpected(backup.error());
    const std::string text = serialize_library_backup(*backup);
    const auto target = export_target(path);
    remove_abandoned_export_files(target);
    if (auto written = replace_file_atomically(target, text); !written) {
        return std::unexpected("Erreur écriture fichier : " + os_error_text(written.error()));
    }
    const auto count = static_cast<std::uint32_t>(backup->games.size());
    emit_event(app, Event::LibraryExportProgress, nlohmann::ordered_json(LibraryBackupProgress{run, count, count}));
    core_log()->info("Bibliothèque exportée : {} jeux → {}", count, path);
    return count;
}

std::expected<ImportResult, std::string> import_library(const shell::AppHandle& app, Database& db,
                                                        const std::string& path) {
    auto text = read_backup_file(path);
    if (!text) return std::unexpected("Erreur lecture fichier : " + text.error());
    auto backup = deserialize_library_backup(*text);
    if (!backup) return std::unexpected("Erreur parsing JSON : " + backup.error());
    text->clear();
    return BackupImport(app, db, std::move(*backup)).run();
}

void to_json(nlohmann::ordered_json& out, const LibraryBackupProgress& progress) {
    out = nlohmann::ordered_json{{"run", progress.run}, {"processed", progress.processed}, {"total", progress.total}};
}

}  // namespace korvane
