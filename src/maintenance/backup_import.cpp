// The backup import: the file checked whole as a stream, then read again and applied in batches, each one
// transaction under the shared connection's lock, with the file read ahead by a bounded amount outside the lock.
#include "maintenance/backup.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "events/event_table.h"
#include "library/database.h"
#include "library/log_checkpoints.h"
#include "maintenance/backup_format.h"
#include "maintenance/backup_import_steps.h"
#include "maintenance/backup_stream.h"
#include "support/log.h"
#include "support/transaction.h"

namespace korvane {
namespace {

constexpr const char* changed_while_read_text = "le fichier a changé pendant sa lecture";
constexpr const char* changed_text = "le fichier a changé pendant l'import, qui s'est arrêté là";

// How much of the file the import reads ahead of its batches: so many bytes or so many entries (each held as large
// as a game), whichever comes first.
constexpr std::size_t import_read_ahead_bytes = 4 * 1024 * 1024;
constexpr std::size_t import_read_ahead_entries = 4096;

// How long the import lets the commands that wait for the lock go first after a batch, at most.
constexpr std::chrono::milliseconds import_give_way_max{50};

const auto& core_log() { return log::logger(log::Target::Core); }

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
        if (auto conn = db.lock()) drop_moved_games_table(**conn);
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
            if (auto made = create_moved_games_table(**conn); !made) {
                return std::unexpected(fmt::format("Erreur préparation import : {}", made.error()));
            }
        }
        const MovedGamesTable moved_games(db_);
        checkpoints_.emplace(db_);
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
            checkpoints_->between_batches();
            if (done_ < total_) give_way();
        }
        pending_.clear();
        return {};
    }

    // The commands that waited for the lock meanwhile take it before the next batch does, however long the system
    // takes to run them, unless they keep coming for longer than import_give_way_max.
    void give_way() const {
        std::this_thread::sleep_for(library_import_pause);
        const auto until = std::chrono::steady_clock::now() + import_give_way_max;
        while (db_.conn().waiting() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void run_step(sqlite::Connection& conn, std::size_t index, StepsOutcome& out) const {
        std::visit([&](const auto& entry) { import_entry(conn, entry, out); }, pending_[index]);
    }

    // The pending steps from first on, in one transaction, for at most library_import_batch_time or until another
    // command waits for the lock (each step is short, so that command waits for one at most); when SQLite gives the
    // transaction up (a full disk, a trigger's ROLLBACK), those steps run again one commit each, so that what is
    // counted is what stays. Answers the outcome and the step after the last one run.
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
        auto outcome = sqlite::in_transaction(conn, sqlite::Kind::Immediate, [&]() -> sqlite::result<StepsOutcome> {
            StepsOutcome outcome;
            while (last < end) {
                run_step(conn, last++, outcome);
                if (!conn.in_transaction()) return std::unexpected(sqlite::Error(sqlite::transaction_lost_text));
                if (std::chrono::steady_clock::now() >= deadline || db_.conn().waiting() > 0) break;
            }
            return outcome;
        });
        if (outcome) return std::move(*outcome);
        last = std::max(last, std::min(end, first + 1));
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
    std::optional<CheckpointsAside> checkpoints_;
    ImportResult result_;
};

}  // namespace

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

}  // namespace korvane
