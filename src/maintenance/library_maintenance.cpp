#include "maintenance/library_maintenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "library/database.h"
#include "covers/cover_files.h"
#include "platform/autostart.h"
#include "platform/data_dir.h"
#include "library/settings.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/set_aside_file.h"
#include "support/statements.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

const auto& core_log() { return log::logger(log::Target::Core); }

std::optional<std::string> stored_file_path(sqlite::Connection& conn, std::int64_t game_id) {
    auto path = sqlite::query_row<std::string>(
        conn, "SELECT file_path FROM games WHERE id = ?1", [](const sqlite::Statement& row) { return row.text(0); },
        game_id);
    if (!path) return std::nullopt;
    return std::move(*path);
}

// The game file moved out of the way while its row is deleted, so that it goes only once that delete is committed;
// nothing when nothing is at the path. A link is set aside as a link, its target untouched. A path that is not
// safe to use, or that names anything but a file or a link, refuses the delete.
std::expected<std::optional<SetAsideFile>, std::string> set_aside_game_file(const std::string& path) {
    const auto refused = [](std::string_view reason) {
        return std::unexpected(fmt::format("Erreur suppression fichier : {}", reason));
    };
    if (const auto fault = file_path_fault(path)) return refused(*fault);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return refused(os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return refused("ce n'est ni un fichier ni un lien");
    auto taken = SetAsideFile::take(path);
    if (!taken) return refused(os_error_text(taken.error()));
    return std::optional<SetAsideFile>(std::move(*taken));
}

std::expected<void, std::string> delete_game_row(sqlite::Connection& conn, std::int64_t game_id) {
    auto deleted = sqlite::execute(conn, "DELETE FROM games WHERE id = ?1", game_id);
    if (!deleted) return std::unexpected(fmt::format("Erreur suppression jeu : {}", deleted.error()));
    if (*deleted == 0) return std::unexpected(std::string("Jeu introuvable"));
    return {};
}

// work() in one transaction: committed when it succeeds, rolled back when it or the commit fails.
template <class Work>
std::expected<void, std::string> in_one_transaction(sqlite::Connection& conn, std::string_view failure_prefix,
                                                    Work work) {
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(fmt::format("{}{}", failure_prefix, begun.error()));
    }
    std::expected<void, std::string> done = work();
    if (done) {
        if (auto committed = conn.exec("COMMIT"); !committed) {
            done = std::unexpected(fmt::format("{}{}", failure_prefix, committed.error()));
        }
    }
    if (!done && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return done;
}

// The row and the file go together or neither does: the file is set aside, the row's delete committed, then the
// file removed; a delete that is not committed puts the file back.
std::expected<void, std::string> delete_game_row_and_file(sqlite::Connection& conn, std::int64_t game_id,
                                                          const std::string& path) {
    std::optional<SetAsideFile> file;
    auto deleted = in_one_transaction(conn, "Erreur suppression jeu : ", [&]() -> std::expected<void, std::string> {
        if (auto removed = delete_game_row(conn, game_id); !removed) return removed;
        auto taken = set_aside_game_file(path);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) file.emplace(std::move(**taken));
        return {};
    });
    if (!deleted || !file) return deleted;
    if (auto removed = file->remove(); !removed) {
        core_log()->warn("Fichier ROM non supprimé, laissé à part : {} : {}", path, os_error_text(removed.error()));
        return {};
    }
    core_log()->info("Fichier ROM supprimé : {}", path);
    return {};
}

std::int64_t count_metadata_rows(sqlite::Connection& conn) {
    auto count = sqlite::query_row<std::int64_t>(conn, "SELECT COUNT(*) FROM metadata",
                                                 [](const sqlite::Statement& row) { return row.integer(0); });
    return count.value_or(0);
}

// Removes the cover folder's content by removing and recreating it; failures are ignored.
void empty_cover_folder() {
    auto folder = cover_folder();
    if (!folder) return;
    std::error_code ignored;
    if (!fs::exists(*folder, ignored)) return;
    fs::remove_all(*folder, ignored);
    (void)platform::create_data_subdir(*folder);
}

// Every setting back at its default in one transaction, or all left as they were.
std::expected<void, std::string> replace_settings_with_defaults(Database& db) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& connection = **conn;
    return in_one_transaction(connection, "Erreur suppression settings : ", [&]() -> std::expected<void, std::string> {
        if (auto deleted = sqlite::execute(connection, "DELETE FROM settings"); !deleted) {
            return std::unexpected(fmt::format("Erreur suppression settings : {}", deleted.error()));
        }
        return insert_default_settings(connection);
    });
}

}  // namespace

std::expected<void, std::string> delete_game(Database& db, std::int64_t game_id, bool delete_file) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    const auto path = stored_file_path(**conn, game_id);
    if (!delete_file || !path) {
        if (auto deleted = delete_game_row(**conn, game_id); !deleted) return deleted;
    } else if (auto deleted = delete_game_row_and_file(**conn, game_id, *path); !deleted) {
        return deleted;
    }
    core_log()->info("Jeu {} supprimé de la bibliothèque", game_id);
    return {};
}

std::expected<std::int64_t, std::string> clear_metadata_cache(Database& db, CoverDataUrlCache& cache) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    const std::int64_t count = count_metadata_rows(**conn);
    if (auto deleted = sqlite::execute(**conn, "DELETE FROM metadata"); !deleted) {
        return std::unexpected(fmt::format("Erreur suppression metadata : {}", deleted.error()));
    }
    empty_cover_folder();
    (void)cache.clear();  // a poisoned cache serves nothing anyway
    core_log()->info("{} métadonnées et artwork supprimés", count);
    return count;
}

std::expected<void, std::string> reset_all_settings(Database& db) {
    // The default does not start the program with the session: its entry goes first, or nothing is reset; when
    // the settings then stay as they were, the entry is put back as it was.
    auto stopped = platform::AutostartChange::apply(false);
    if (!stopped) return std::unexpected(stopped.error());
    if (auto reset = replace_settings_with_defaults(db); !reset) return reset;
    stopped->keep();
    core_log()->info("Tous les réglages réinitialisés");
    return {};
}

std::expected<std::string, std::string> get_app_log_path() {
    auto base = platform::roaming_app_data();
    if (!base) return std::unexpected(std::string("Impossible de trouver AppData"));
    return path_to_text_lossy(*base / "Korvane" / "logs");
}

}  // namespace korvane
