// The backup export: the library read through a connection of its own, in one read transaction, and written to
// the file entry by entry as the rows come, so that memory does not grow with the library.
#include "maintenance/backup.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "events/event_table.h"
#include "library/backup_rows.h"
#include "library/database.h"
#include "maintenance/backup_format.h"
#include "maintenance/backup_stream.h"
#include "support/atomic_file.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/row_list.h"
#include "support/text.h"
#include "support/time.h"
#include "support/transaction.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const RowListTexts games_texts{"Erreur prepare export : ", "Erreur query export games : ", "Erreur collect export : "};

// What the export gathers before each write to the file.
constexpr std::size_t write_size = 256 * 1024;
// The links followed from the path to the file written, at most (as the system does).
constexpr int max_links = 40;

const auto& core_log() { return log::logger(log::Target::Core); }

// Called with the games written so far and the library's count.
using ExportProgress = std::function<void(std::uint32_t written, std::uint32_t total)>;

// The document written as the library is read: each row, once read, goes into the file's next bytes, gathered
// into writes of write_size. The first failure (of the database, of the file, or an entry too long) stops it and is
// kept as the command's text.
class DocumentWriter {
public:
    DocumentWriter(const WriteBytes& write, const ExportProgress& progress) : write_(write), progress_(progress) {}

    std::expected<void, std::string> write_document(sqlite::Connection& conn) {
        auto count = count_games(conn);
        if (!count) return std::unexpected(fmt::format("Erreur query export games : {}", count.error()));
        total_ = static_cast<std::uint32_t>(*count);
        LibraryBackup top;
        top.exported_at = now_rfc3339_local();
        add(document_opening(top));
        if (!write_list<BackupGame>(conn, visit_backup_games, games_texts, true) || !add(collections_key) ||
            !write_list<BackupCollection>(conn, visit_backup_collections, list_texts("collections"), false) ||
            !add(collection_games_key) ||
            !write_list<BackupCollectionGame>(conn, visit_backup_members, list_texts("coll_games"), false) ||
            !add(document_closing) || !flush()) {
            return std::unexpected(failure_.value_or(std::string()));
        }
        return {};
    }
    std::uint32_t games() const { return games_; }
    // Whether the failure is the file's own, already told in the failure's text.
    bool failed() const { return failure_.has_value(); }

private:
    template <class Entry, class VisitList>
    bool write_list(sqlite::Connection& conn, VisitList visit_list, const RowListTexts& texts, bool are_games) {
        bool first = true;
        auto visited = visit_list(conn, texts, [&](const Entry& entry) -> sqlite::result<void> {
            if (!add_entry(entry, std::exchange(first, false))) return std::unexpected(sqlite::Error(""));
            if (are_games && ++games_ % export_progress_games == 0) progress_(games_, total_);
            return {};
        });
        if (!visited) return fail(visited.error());
        return add(first ? empty_list : list_closing);
    }

    template <class Entry>
    bool add_entry(const Entry& entry, bool first) {
        auto text = list_entry_text(entry);
        if (!text) {
            return fail(fmt::format("Erreur écriture fichier : {} ne tient pas dans une sauvegarde (plus de {} Mio)",
                                    entry_name(entry), backup_entry_max_bytes / (1024 * 1024)));
        }
        return add(first ? list_opening : list_separator) && add(*text);
    }

    bool add(std::string_view bytes) {
        if (failure_) return false;
        pending_ += bytes;
        return pending_.size() < write_size || flush();
    }

    bool flush() {
        if (failure_) return false;
        auto written = write_(pending_);
        pending_.clear();
        return written || fail("Erreur écriture fichier : " + os_error_text(written.error()));
    }

    // Keeps the first failure only: a database failure told after the file's own is its consequence.
    bool fail(std::string why) {
        if (!failure_) failure_ = std::move(why);
        return false;
    }

    const WriteBytes& write_;
    const ExportProgress& progress_;
    std::string pending_;
    std::uint32_t total_ = 0;
    std::uint32_t games_ = 0;
    std::optional<std::string> failure_;
};

// The file a link names is written, not the link itself, whether that file exists yet or not.
fs::path export_target(const std::string& path) {
    fs::path target = path;
    for (int followed = 0; followed < max_links; ++followed) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error))) break;
        const fs::path named = fs::read_symlink(target, error);
        if (error) break;
        target = named.is_absolute() ? named : target.parent_path() / named;
    }
    return target;
}

// What an export killed while writing left beside its file.
void remove_abandoned_export_files(const fs::path& target) {
    for (const auto& [file, error] : remove_abandoned_temporaries(target)) {
        if (error) {
            core_log()->warn("Fichier temporaire d'export non supprimé '{}' : {}", path_to_text_lossy(file),
                             os_error_text(error));
        } else {
            core_log()->info("Fichier temporaire d'export abandonné supprimé : {}", path_to_text_lossy(file));
        }
    }
}

// The library, as one read transaction of conn sees it, written to target; answers the number of games.
std::expected<std::uint32_t, std::string> write_library(sqlite::Connection& conn, const fs::path& target,
                                                        const ExportProgress& progress) {
    return sqlite::in_transaction(
        conn, sqlite::Kind::Deferred,
        [&]() -> std::expected<std::uint32_t, std::string> {
            std::optional<std::string> failure;
            std::uint32_t games = 0;
            auto replaced = replace_file_as_written(target, [&](const WriteBytes& write) -> FileResult {
                DocumentWriter writer(write, progress);
                auto written = writer.write_document(conn);
                games = writer.games();
                if (written) return {};
                failure = std::move(written.error());
                return std::unexpected(std::error_code(ECANCELED, std::system_category()));
            });
            if (failure) return std::unexpected(std::move(*failure));
            if (!replaced) return std::unexpected("Erreur écriture fichier : " + os_error_text(replaced.error()));
            return games;
        },
        "Erreur lecture export : ");
}

}  // namespace

std::expected<std::uint32_t, std::string> export_library(const shell::AppHandle& app, const std::string& path) {
    if (is_other_than_a_file(path)) {
        return std::unexpected(std::string("Erreur écriture fichier : ") + not_a_regular_file_text);
    }
    auto database_file = database_path();
    if (!database_file) return std::unexpected("Erreur ouverture DB export : " + database_file.error());
    auto conn = open_library_connection(*database_file);
    if (!conn) return std::unexpected("Erreur ouverture DB export : " + conn.error());
    const std::uint64_t run = new_progress_run();
    const auto send_progress = [&](std::uint32_t written, std::uint32_t total) {
        emit_event(app, Event::LibraryExportProgress,
                   nlohmann::ordered_json(LibraryBackupProgress{run, written, total}));
    };
    const auto target = export_target(path);
    remove_abandoned_export_files(target);
    auto count = write_library(*conn, target, send_progress);
    if (!count) return std::unexpected(count.error());
    send_progress(*count, *count);
    core_log()->info("Bibliothèque exportée : {} jeux → {}", *count, path);
    return *count;
}

}  // namespace korvane
