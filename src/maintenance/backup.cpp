#include "maintenance/backup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <string_view>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/database.h"
#include "library/games.h"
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
// A game of the file by its path: the row recorded there, or the row it was taken for (moved_games_sql).
constexpr const char* game_id_sql =
    "SELECT id FROM games WHERE file_path = ?1 UNION ALL SELECT game_id FROM temp.backup_moved_games WHERE file_path = "
    "?1";
constexpr const char* insert_member_sql =
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)";

// The paths of the file's games taken for a row at another path, with that row: a table of the connection's
// temporary database, so that however many there are, they never weigh on memory.
constexpr const char* moved_games_sql =
    "DROP TABLE IF EXISTS temp.backup_moved_games; "
    "CREATE TEMP TABLE backup_moved_games (file_path TEXT PRIMARY KEY, game_id INTEGER NOT NULL)";
constexpr const char* insert_moved_game_sql =
    "INSERT OR IGNORE INTO temp.backup_moved_games (file_path, game_id) VALUES (?1, ?2)";
constexpr const char* drop_moved_games_sql = "DROP TABLE IF EXISTS temp.backup_moved_games";

constexpr const char* not_a_regular_file_text = "le chemin ne désigne pas un fichier ordinaire";
constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";
constexpr const char* changed_while_read_text = "le fichier a changé pendant sa lecture";
constexpr const char* changed_text = "le fichier a changé pendant l'import, qui s'est arrêté là";
std::string read_error(std::string_view why) { return fmt::format("Erreur lecture fichier : {}", why); }

// What one read of the file takes at most, and how much of the file the import reads ahead of its batches: so
// many bytes or so many entries (each held as large as a game), whichever comes first.
constexpr std::size_t file_read_size = 256 * 1024;
constexpr std::size_t import_read_ahead_bytes = 4 * 1024 * 1024;
constexpr std::size_t import_read_ahead_entries = 4096;

const auto& core_log() { return log::logger(log::Target::Core); }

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

// Opening never blocks (a FIFO swapped in after the check opens without waiting).
std::expected<FileDescriptor, std::string> open_backup_file(const std::string& path) {
    if (is_other_than_a_file(path)) return std::unexpected(std::string(not_a_regular_file_text));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_a_regular_file_text));
    return file;
}

// What tells one state of the file's content from another: a file written where it lies (not replaced by a
// rename) changes it.
struct FileState {
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> file_state(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    return FileState{info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The file's text from its start, in parts, checked as UTF-8 as it comes (a sequence that a read cuts waits for
// the next). It ends early at a read that fails or at bytes that are not UTF-8, and keeps why.
class BackupStream {
public:
    explicit BackupStream(int fd) : fd_(fd) {}

    std::size_t read(char* buffer, std::size_t size) {
        while (handed_ == checked_.size()) {
            if (!read_more()) return 0;
        }
        const std::size_t count = std::min(size, checked_.size() - handed_);
        std::memcpy(buffer, checked_.data() + handed_, count);
        handed_ += count;
        return count;
    }
    json::StrictReader::Source source() {
        return [this](char* buffer, std::size_t size) { return read(buffer, size); };
    }
    // Reads what is left, to learn whether the rest fails.
    void read_to_end() {
        while (read_more()) {}
    }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    bool read_more() {
        if (failure_ || ended_) return false;
        checked_.assign(cut_);
        handed_ = 0;
        const std::size_t held = checked_.size();
        checked_.resize(held + file_read_size);
        ssize_t got = -1;
        do {
            got = ::pread(fd_, checked_.data() + held, file_read_size, offset_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return fail(os_error_text(errno));
        checked_.resize(held + static_cast<std::size_t>(got));
        offset_ += got;
        if (got == 0) {
            ended_ = true;
            return held == 0 ? false : fail(not_utf8_text);
        }
        const std::size_t whole = checked_.size() - cut_utf8_tail(checked_);
        cut_.assign(checked_, whole);
        checked_.resize(whole);
        return is_valid_utf8(checked_) || fail(not_utf8_text);
    }
    bool fail(std::string why) {
        failure_ = std::move(why);
        checked_.clear();
        return false;
    }

    int fd_;
    off_t offset_ = 0;
    std::string checked_;  // handed out up to handed_
    std::size_t handed_ = 0;
    std::string cut_;
    bool ended_ = false;
    std::optional<std::string> failure_;
};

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

// The row a game of the file whose path is not recorded stands for: a row of its fingerprint, at another path,
// while nothing lies at the game's own path (a copy there would be a game of its own): the library moved since
// the export. Of several, the one whose file has the same name, else the oldest.
std::optional<std::int64_t> moved_game_row(sqlite::Connection& conn, const BackupGame& game) {
    if (!game.file_hash) return std::nullopt;  // nor does recorded_files answer rows for an empty or blank one
    auto rows = recorded_files(conn, *game.file_hash);
    if (!rows || rows->empty() || entry_exists(game.file_path)) return std::nullopt;
    const auto file_name = std::filesystem::path(game.file_path).filename();
    const auto same_name = std::find_if(rows->begin(), rows->end(), [&](const RecordedFile& row) {
        return std::filesystem::path(row.path).filename() == file_name;
    });
    return same_name != rows->end() ? same_name->id : rows->front().id;
}

void import_entry(sqlite::Connection& conn, const BackupGame& game, StepsOutcome& out) {
    if (const auto fault = file_path_fault(game.file_path)) {
        out.counts.errors.push_back(fmt::format("{}: {}", game.name, *fault));
        return;
    }
    if (answers_true(conn, game_exists_sql, game.file_path)) {
        ++out.counts.skipped;
        return;
    }
    if (const auto row = moved_game_row(conn, game)) {
        if (auto kept = sqlite::execute(conn, insert_moved_game_sql, game.file_path, *row); !kept) {
            out.warnings.push_back(
                fmt::format("Jeu {} non rattaché au jeu {} : {}", game.file_path, *row, kept.error()));
        }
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

void import_entry(sqlite::Connection& conn, const BackupCollection& collection, StepsOutcome& out) {
    if (answers_true(conn, collection_exists_sql, collection.name)) return;
    auto inserted =
        sqlite::execute(conn, insert_collection_sql, collection.name, collection.icon, collection.created_at);
    if (!inserted) {
        out.warnings.push_back(fmt::format("Collection non importée « {} » : {}", collection.name, inserted.error()));
    }
}

void import_entry(sqlite::Connection& conn, const BackupCollectionGame& member, StepsOutcome& out) {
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

using BackupEntry = std::variant<BackupGame, BackupCollection, BackupCollectionGame>;
using TakeEntry = std::function<json::StrictReader::Result(BackupEntry&&)>;

json::StrictReader::Result read_backup_entries(json::StrictReader& reader, LibraryBackup& backup,
                                               const TakeEntry& take);

bool is_membership(const BackupEntry& entry) { return std::holds_alternative<BackupCollectionGame>(entry); }

// What a reading of the whole file found: how many entries, and whether a membership comes before a game or a
// collection (the memberships are then imported by a reading of their own, once the others are).
struct CheckedBackup {
    std::size_t entries = 0;
    bool memberships_first = false;
};

// Reads the whole file once, holding one entry at a time: an error of reading (not UTF-8 anywhere in it) before
// one of the JSON text.
std::expected<CheckedBackup, std::string> check_backup(int fd) {
    BackupStream stream(fd);
    json::StrictReader reader(stream.source(), backup_entry_max_bytes);
    LibraryBackup top;
    CheckedBackup checked;
    bool membership_seen = false;
    auto read = read_backup_entries(reader, top, [&](BackupEntry&& entry) {
        ++checked.entries;
        checked.memberships_first = checked.memberships_first || (membership_seen && !is_membership(entry));
        membership_seen = membership_seen || is_membership(entry);
        return json::StrictReader::Result{};
    });
    if (read) read = reader.finish();
    if (!read) stream.read_to_end();
    if (stream.failure()) return std::unexpected(read_error(*stream.failure()));
    if (!read) return std::unexpected("Erreur parsing JSON : " + read.error());
    return checked;
}

// Which entries a reading of the file imports.
enum class Lists { all, games_and_collections, memberships };

bool imported_by(Lists lists, const BackupEntry& entry) {
    return lists == Lists::all || (lists == Lists::memberships) == is_membership(entry);
}

// Drops the table of moved games when the import ends, however it ends.
struct MovedGamesTable {
    explicit MovedGamesTable(Database& db) : db(db) {}
    Database& db;
    MovedGamesTable(const MovedGamesTable&) = delete;
    MovedGamesTable& operator=(const MovedGamesTable&) = delete;
    ~MovedGamesTable() {
        if (auto conn = db.lock()) (void)(*conn)->exec(drop_moved_games_sql);
    }
};

// The import in file order (the memberships last when the file has them first) as the file is read, in
// batches: each batch is one transaction under the shared connection's lock, so other commands wait for one batch
// at most, and a progress event follows each. The file is read ahead by a bounded amount, never under the lock.
class BackupImport {
public:
    BackupImport(const shell::AppHandle& app, Database& db, const CheckedBackup& checked)
        : app_(app), db_(db), total_(checked.entries), memberships_first_(checked.memberships_first) {}

    std::expected<ImportResult, std::string> run(int fd) {
        {
            auto conn = db_.lock(lock_db_prefix);
            if (!conn) return std::unexpected(conn.error());
            if (auto made = (*conn)->exec(moved_games_sql); !made) {
                return std::unexpected(fmt::format("Erreur préparation import : {}", made.error()));
            }
        }
        const MovedGamesTable moved_games(db_);
        const auto readings = memberships_first_ ? std::vector{Lists::games_and_collections, Lists::memberships}
                                                 : std::vector{Lists::all};
        for (const Lists lists : readings) {
            auto read_whole = import_reading(fd, lists);
            if (!read_whole) return std::unexpected(read_whole.error());
            if (!*read_whole) break;
        }
        core_log()->info("Import terminé : {} importés, {} ignorés, {} erreurs", result_.imported, result_.skipped,
                         result_.errors.size());
        return result_;
    }

private:
    // One reading of the file, importing the entries of `lists`. False when the file failed to read this time
    // (said in the errors), after what was read before is imported.
    std::expected<bool, std::string> import_reading(int fd, Lists lists) {
        BackupStream stream(fd);
        json::StrictReader reader(stream.source(), backup_entry_max_bytes);
        LibraryBackup top;
        std::size_t read_ahead_from = 0;
        auto read = read_backup_entries(reader, top, [&](BackupEntry&& entry) -> json::StrictReader::Result {
            if (!imported_by(lists, entry)) return {};
            pending_.push_back(std::move(entry));
            const bool room_left = reader.position() - read_ahead_from < import_read_ahead_bytes &&
                                   pending_.size() < import_read_ahead_entries;
            if (room_left) return {};
            read_ahead_from = reader.position();
            return run_pending();
        });
        if (read) read = reader.finish();
        if (!lock_failure_) (void)run_pending();
        if (lock_failure_) return std::unexpected(*lock_failure_);
        if (read && !stream.failure()) return true;
        result_.errors.push_back(read_error(stream.failure().value_or(changed_text)));
        return false;
    }

    // The entries read ahead, batch after batch.
    json::StrictReader::Result run_pending() {
        for (std::size_t next = 0; next < pending_.size();) {
            {
                auto conn = db_.lock(lock_db_prefix);
                if (!conn) {
                    lock_failure_ = conn.error();
                    return std::unexpected(conn.error());
                }
                auto [outcome, last] = run_batch(**conn, next);
                add_outcome(result_, std::move(outcome));
                done_ += last - next;
                next = last;
            }
            emit_event(app_, Event::LibraryImportProgress,
                       nlohmann::ordered_json(LibraryBackupProgress{run_, static_cast<std::uint32_t>(done_),
                                                                    static_cast<std::uint32_t>(total_)}));
            // The commands that waited for the lock meanwhile take it before the next batch does.
            if (done_ < total_) std::this_thread::sleep_for(library_import_pause);
        }
        pending_.clear();
        return {};
    }

    void run_step(sqlite::Connection& conn, std::size_t index, StepsOutcome& out) const {
        std::visit([&](const auto& entry) { import_entry(conn, entry, out); }, pending_[index]);
    }

    // The pending steps from first on for at most library_import_batch_time, in one transaction; when SQLite gives
    // the transaction up (a full disk, a trigger's ROLLBACK), those steps run again one commit each, so that what
    // is counted is what stays. Answers the outcome and the step after the last one run.
    std::pair<StepsOutcome, std::size_t> run_batch(sqlite::Connection& conn, std::size_t first) const {
        const auto deadline = std::chrono::steady_clock::now() + library_import_batch_time;
        std::size_t last = first;
        if (auto outcome = run_in_transaction(conn, first, deadline, last)) return {std::move(*outcome), last};
        StepsOutcome outcome;
        for (std::size_t index = first; index < last; ++index) run_step(conn, index, outcome);
        return {std::move(outcome), last};
    }

    // nullopt once the transaction is lost; last is then the step after the one that lost it.
    std::optional<StepsOutcome> run_in_transaction(sqlite::Connection& conn, std::size_t first,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   std::size_t& last) const {
        const std::size_t end = pending_.size();
        last = first;
        if (!conn.exec("BEGIN IMMEDIATE")) {
            last = std::min(end, first + 1);
            return std::nullopt;
        }
        StepsOutcome outcome;
        while (last < end) {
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
    std::size_t total_;
    bool memberships_first_;
    std::uint64_t run_ = new_progress_run();
    std::vector<BackupEntry> pending_;
    std::size_t done_ = 0;
    std::optional<std::string> lock_failure_;
    ImportResult result_;
};

// A list of the document whose entries go to take, each once read.
template <class Entry>
Field entry_list(std::string_view key, const TakeEntry& take) {
    return {key, true, [&take](json::StrictReader& reader) {
                return reader.sequence([&]() -> json::StrictReader::Result {
                    Entry entry{};
                    if (auto read = read_value(reader, entry); !read) return read;
                    return take(BackupEntry(std::move(entry)));
                });
            }};
}

// The document's version and date go to backup, its entries to take, in file order.
json::StrictReader::Result read_backup_entries(json::StrictReader& reader, LibraryBackup& backup,
                                               const TakeEntry& take) {
    const std::array fields = {
        field("version", backup.version),
        field("exported_at", backup.exported_at),
        entry_list<BackupGame>("games", take),
        entry_list<BackupCollection>("collections", take),
        entry_list<BackupCollectionGame>("collection_games", take),
    };
    return reader.record("LibraryBackup", fields);
}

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

std::size_t text_bytes(const std::string& text) { return text.size(); }
std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }
template <class Other>
std::size_t text_bytes(const Other&) {
    return 0;
}

std::size_t text_bytes(const BackupGame& game) {
    std::size_t bytes = 0;
    backup_game_fields(game, [&](std::string_view, const auto& member) { return bytes += text_bytes(member); });
    return bytes;
}
std::size_t text_bytes(const BackupCollection& collection) {
    return collection.name.size() + collection.icon.size() + collection.created_at.size();
}
std::size_t text_bytes(const BackupCollectionGame& member) {
    return member.collection_name.size() + member.game_file_path.size() + member.added_at.size();
}

// Whether the import reads the entry back: written in the file, with its indentation and the separator before it,
// it is at most backup_entry_max_bytes. An escaped byte takes at most six, so a bound is known at once; only an
// entry whose texts come near the limit is measured as written.
template <class Entry>
bool fits_in_an_entry(const Entry& entry) {
    constexpr std::size_t layout_bytes = 2048;  // keys, numbers, indentation
    if (6 * text_bytes(entry) + layout_bytes <= backup_entry_max_bytes) return true;
    const std::string written =
        nlohmann::ordered_json(entry).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto lines = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')) + 1;
    constexpr std::size_t list_indent = 4, separator = 6;
    return written.size() + lines * list_indent + separator <= backup_entry_max_bytes;
}

// The first entry of the library that an import could not read back, named; none when every one fits.
std::optional<std::string> entry_too_long(const LibraryBackup& backup) {
    for (const auto& game : backup.games) {
        if (!fits_in_an_entry(game)) return fmt::format("le jeu « {} »", game.name);
    }
    for (const auto& collection : backup.collections) {
        if (!fits_in_an_entry(collection)) return fmt::format("la collection « {} »", collection.name);
    }
    for (const auto& member : backup.collection_games) {
        if (!fits_in_an_entry(member)) {
            return fmt::format("le jeu {} de la collection « {} »", member.game_file_path, member.collection_name);
        }
    }
    return std::nullopt;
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
    backup.games.clear();
    backup.collections.clear();
    backup.collection_games.clear();
    return read_backup_entries(reader, backup, [&](BackupEntry&& entry) {
        if (auto* game = std::get_if<BackupGame>(&entry)) {
            backup.games.push_back(std::move(*game));
        } else if (auto* collection = std::get_if<BackupCollection>(&entry)) {
            backup.collections.push_back(std::move(*collection));
        } else {
            backup.collection_games.push_back(std::get<BackupCollectionGame>(std::move(entry)));
        }
        return json::StrictReader::Result{};
    });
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
    if (const auto too_long = entry_too_long(*backup)) {
        return std::unexpected(
            fmt::format("Erreur écriture fichier : {} ne tient pas dans une sauvegarde (plus de {} Mio)", *too_long,
                        backup_entry_max_bytes / (1024 * 1024)));
    }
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
    auto file = open_backup_file(path);
    if (!file) return std::unexpected(read_error(file.error()));
    const auto before = file_state(file->get());
    auto checked = check_backup(file->get());
    if (!checked) return std::unexpected(checked.error());
    if (!before || file_state(file->get()) != before) return std::unexpected(read_error(changed_while_read_text));
    return BackupImport(app, db, *checked).run(file->get());
}

void to_json(nlohmann::ordered_json& out, const LibraryBackupProgress& progress) {
    out = nlohmann::ordered_json{{"run", progress.run}, {"processed", progress.processed}, {"total", progress.total}};
}

}  // namespace korvane
