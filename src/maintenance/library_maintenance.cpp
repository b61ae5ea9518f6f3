#include "maintenance/library_maintenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "consoles/console_recognition.h"
#include "covers/cover_data_url_cache.h"
#include "library/database.h"
#include "covers/cover_files.h"
#include "platform/autostart.h"
#include "platform/data_dir.h"
#include "library/settings.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/row_list.h"
#include "support/set_aside_file.h"
#include "support/statements.h"
#include "support/text.h"
#include "support/transaction.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* note_deletion_sql = "INSERT OR REPLACE INTO game_file_deletions (path, game_id) VALUES (?1, ?2)";
constexpr const char* forget_deletion_sql = "DELETE FROM game_file_deletions WHERE path = ?1";
constexpr const char* pending_deletions_sql =
    "SELECT d.path, EXISTS (SELECT 1 FROM games g WHERE g.id = d.game_id) FROM game_file_deletions d";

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

// Why a track a cue sheet names cannot go with the others; none when it is simply absent.
std::optional<std::string> refused_track_text(const CueSheet& sheet, const RefusedTrack& track) {
    const auto sheet_text = path_to_text_lossy(sheet.path);
    switch (track.reason) {
        case RefusedTrack::Reason::Absent: return std::nullopt;
        case RefusedTrack::Reason::Outside:
            return fmt::format("Erreur suppression fichier : {} nomme {} hors de son dossier", sheet_text, track.name);
        case RefusedTrack::Reason::NotAFile: break;
    }
    return fmt::format("Erreur suppression fichier : {} nomme {}, qui n'est ni un fichier ni un lien", sheet_text,
                       track.name);
}

// Every file of the game recorded at path: that file, and when it is a disc's first track, each cue sheet that it
// leads and each track those name. A track that could not go with them (outside the sheet's folder, not a file)
// refuses the delete, so that the game goes whole or not at all.
std::expected<std::vector<std::string>, std::string> game_files(const std::string& path) {
    std::vector<std::string> files{path};
    const auto add = [&](const fs::path& file) {
        auto text = path_to_text_lossy(file);
        if (std::find(files.begin(), files.end(), text) == files.end()) files.push_back(std::move(text));
    };
    ConsoleRecognizer recognizer;
    for (const auto& sheet : recognizer.sheets_led_by(path)) {
        for (const auto& track : sheet.refused) {
            if (auto refused = refused_track_text(sheet, track)) return std::unexpected(std::move(*refused));
        }
        add(sheet.path);
        for (const auto& track : sheet.files) add(track);
    }
    return files;
}

std::expected<void, std::string> delete_game_row(sqlite::Connection& conn, std::int64_t game_id) {
    auto deleted = sqlite::execute(conn, "DELETE FROM games WHERE id = ?1", game_id);
    if (!deleted) return std::unexpected(fmt::format("Erreur suppression jeu : {}", deleted.error()));
    if (*deleted == 0) return std::unexpected(std::string("Jeu introuvable"));
    return {};
}

// The files a delete is about to set aside, noted (and committed) first, so that a delete killed at any point is
// ended at the next start.
std::expected<void, std::string> note_pending_deletions(sqlite::Connection& conn, const std::vector<std::string>& files,
                                                        std::int64_t game_id) {
    return sqlite::in_transaction(
        conn, sqlite::Kind::Immediate,
        [&]() -> std::expected<void, std::string> {
            for (const auto& file : files) {
                auto noted = sqlite::execute(conn, note_deletion_sql, file, game_id);
                if (!noted) return std::unexpected(fmt::format("Erreur suppression jeu : {}", noted.error()));
            }
            return {};
        },
        "Erreur suppression jeu : ");
}

void forget_pending_deletion(sqlite::Connection& conn, const std::string& file) {
    if (auto forgotten = sqlite::execute(conn, forget_deletion_sql, file); !forgotten) {
        core_log()->warn("Suppression de {} non close : {}", file, forgotten.error());
    }
}

struct AsideFile {
    std::string original;
    SetAsideFile file;
};

// Every file of the game set aside, or none: one that cannot be refuses the delete and puts the others back.
std::expected<std::vector<AsideFile>, std::string> set_aside_game_files(const std::vector<std::string>& files) {
    std::vector<AsideFile> aside;
    for (const auto& file : files) {
        auto taken = set_aside_game_file(file);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) aside.push_back({file, std::move(**taken)});
    }
    return aside;
}

// The row is gone: the files set aside go for good. One that cannot be removed now is said in the log and stays
// noted, to go at the next start.
void remove_set_aside(sqlite::Connection& conn, std::vector<AsideFile>& aside, const std::vector<std::string>& files) {
    std::vector<std::string> stayed;
    for (auto& [original, file] : aside) {
        if (auto removed = file.remove(); !removed) {
            core_log()->warn("Fichier ROM non supprimé, supprimé au prochain démarrage : {} : {}", original,
                             os_error_text(removed.error()));
            stayed.push_back(original);
        } else {
            core_log()->info("Fichier ROM supprimé : {}", original);
        }
    }
    for (const auto& file : files) {
        if (std::find(stayed.begin(), stayed.end(), file) == stayed.end()) forget_pending_deletion(conn, file);
    }
}

// The row and the game's files go together or none does: the files are noted and set aside, the row's delete
// committed, then the files removed; a delete that is not committed puts them back.
std::expected<void, std::string> delete_game_row_and_files(sqlite::Connection& conn, std::int64_t game_id,
                                                           const std::string& path) {
    const auto found = game_files(path);
    if (!found) return std::unexpected(found.error());
    const auto& files = *found;
    if (auto noted = note_pending_deletions(conn, files, game_id); !noted) return noted;
    const auto forget_all = [&] {
        for (const auto& file : files) forget_pending_deletion(conn, file);
    };
    auto aside = set_aside_game_files(files);
    if (!aside) {
        forget_all();
        return std::unexpected(aside.error());
    }
    auto deleted = sqlite::in_transaction(
        conn, sqlite::Kind::Immediate, [&] { return delete_game_row(conn, game_id); }, "Erreur suppression jeu : ");
    if (!deleted) {
        aside->clear();  // back under their names
        forget_all();
        return deleted;
    }
    remove_set_aside(conn, *aside, files);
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
    return sqlite::in_transaction(
        connection, sqlite::Kind::Immediate,
        [&]() -> std::expected<void, std::string> {
            if (auto deleted = sqlite::execute(connection, "DELETE FROM settings"); !deleted) {
                return std::unexpected(fmt::format("Erreur suppression settings : {}", deleted.error()));
            }
            return insert_default_settings(connection);
        },
        "Erreur suppression settings : ");
}

}  // namespace

std::expected<void, std::string> delete_game(Database& db, std::int64_t game_id, bool delete_file) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    const auto path = stored_file_path(**conn, game_id);
    if (!delete_file || !path) {
        if (auto deleted = delete_game_row(**conn, game_id); !deleted) return deleted;
    } else if (auto deleted = delete_game_row_and_files(**conn, game_id, *path); !deleted) {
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

std::size_t settle_interrupted_game_deletions(Database& db) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return 0;
    struct Pending {
        std::string path;
        bool row_stayed;
    };
    auto pending = collect_rows<Pending>(**conn, pending_deletions_sql, list_texts("suppressions"),
                                         [](const sqlite::Statement& row) -> sqlite::result<Pending> {
                                             sqlite::RowReader take;
                                             Pending file{take(row.text(0)), take(row.integer(1)) != 0};
                                             return take.finish(std::move(file));
                                         });
    if (!pending) {
        core_log()->warn("Suppressions interrompues non lues : {}", pending.error());
        return 0;
    }
    std::size_t settled = 0;
    for (const auto& [path, row_stayed] : *pending) {
        if (auto done = settle_set_aside(path, row_stayed); !done) {
            core_log()->warn("Fichier ROM laissé à part, repris au prochain démarrage : {} : {}", path,
                             os_error_text(done.error()));
            continue;
        }
        if (row_stayed) {
            core_log()->info("Fichier ROM remis en place : {}", path);
        } else {
            core_log()->info("Fichier ROM supprimé : {}", path);
        }
        forget_pending_deletion(**conn, path);
        ++settled;
    }
    return settled;
}

std::expected<std::string, std::string> get_app_log_path() {
    auto base = platform::roaming_app_data();
    if (!base) return std::unexpected(std::string("Impossible de trouver AppData"));
    return path_to_text_lossy(*base / "Korvane" / "logs");
}

}  // namespace korvane
