#include "scanning/importer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "consoles/console_recognition.h"
#include "consoles/consoles.h"
#include "library/game_identity.h"
#include "scanning/found_files.h"
#include "scanning/game_folders.h"
#include "scanning/hasher.h"
#include "scanning/roms_folder.h"
#include "library/settings.h"
#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

const auto& import_log() { return log::logger(log::Target::Core); }

constexpr std::array<std::chrono::milliseconds, 4> in_use_waits = {
    std::chrono::milliseconds(200), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};

constexpr const char* not_configured_text = "Dossier ROMs non configuré. Va dans Paramètres → Dossier ROMs.";
constexpr const char* no_folder_there_text = "Aucun dossier ROMs accessible (disque débranché ou dossier absent)";

std::string uppercase_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), ascii_upper);
    return text;
}

bool same_file(const fs::path& source, const fs::path& destination) {
    const auto identity = file_identity(source);
    return identity && identity == file_identity(destination);
}

bool file_in_use(const std::error_code& error) {
    return error == std::errc::text_file_busy || error == std::errc::device_or_resource_busy;
}

// A temporary copy of a game file (or a cue sheet and its tracks) that an import cut short left behind.
void remove_abandoned_in(const fs::path& folder) {
    for (const auto& [file, error] : remove_abandoned_temporaries_in(folder, is_rom_file)) {
        if (error) {
            import_log()->warn("Fichier temporaire d'import non supprimé '{}' : {}", path_to_text_lossy(file),
                               os_error_text(error));
        } else {
            import_log()->info("Fichier temporaire d'import abandonné supprimé : {}", path_to_text_lossy(file));
        }
    }
}

// Through a temporary file and a rename: a copy cut short never leaves a partial game file.
std::error_code copy_replacing(const fs::path& source, const fs::path& destination) {
    auto copied = copy_file_atomically(source, destination);
    return copied ? std::error_code() : copied.error();
}

std::error_code copy_with_retries(const fs::path& source, const fs::path& destination) {
    for (std::size_t attempt = 1;; ++attempt) {
        const std::error_code error = copy_replacing(source, destination);
        if (!error || !file_in_use(error) || attempt > in_use_waits.size()) return error;
        const auto wait = in_use_waits[attempt - 1];
        import_log()->warn("Fichier verrouillé (tentative {}), retry dans {}ms…", attempt, wait.count());
        std::this_thread::sleep_for(wait);
    }
}

std::expected<std::vector<std::string>, std::string> read_game_folders(Database& db) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto folders = roms_folders(read_setting(**conn, "roms_folder").value_or(""));
    if (folders.empty()) return std::unexpected(std::string(not_configured_text));
    return folders;
}

// Where dropped files go: the first game folder that is there (never the empty mount point of a drive that is out).
std::expected<fs::path, std::string> destination_folder(Database& db, const std::vector<std::string>& folders) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    if (auto there = first_game_folder_there(**conn, folders)) return std::move(*there);
    return std::unexpected(fmt::format("{} : {}", no_folder_there_text, fmt::join(folders, ", ")));
}

// A game folder as stored, and where it really is (links resolved), when it can be found.
struct GameFolder {
    fs::path stored;
    std::optional<fs::path> resolved;
};

std::vector<GameFolder> resolve_game_folders(const std::vector<std::string>& folders) {
    std::vector<GameFolder> resolved;
    for (const auto& folder : folders) {
        std::error_code error;
        auto real = fs::canonical(folder, error);
        resolved.push_back({folder, error ? std::nullopt : std::optional<fs::path>(std::move(real))});
    }
    return resolved;
}

// Where the file lies, its folder's links resolved (not a link that the file itself is).
std::optional<fs::path> resolved_location(const fs::path& file) {
    std::error_code error;
    auto folder = fs::canonical(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error);
    if (error) return std::nullopt;
    return folder / file.filename();
}

// The folder as stored, without a trailing separator.
fs::path without_trailing_separator(const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    return normal.has_filename() || !normal.has_parent_path() ? normal : normal.parent_path();
}

// The file's path as given, when it names a place below a game folder as stored, through links inside it or
// not (a linked folder of games stays where it is, as a scan records it).
std::optional<fs::path> reached_inside_game_folder(const fs::path& file, const std::vector<GameFolder>& folders) {
    if (!file.is_absolute()) return std::nullopt;
    for (const auto& folder : folders) {
        const fs::path base = without_trailing_separator(folder.stored);
        if (!base.is_absolute()) continue;
        const fs::path inside = file.lexically_relative(base);
        const bool below = !inside.empty() && std::none_of(inside.begin(), inside.end(), [](const fs::path& part) {
            return part.empty() || part == "." || part == "..";
        });
        if (below) return folder.stored / inside;
    }
    return std::nullopt;
}

// The path a scan of its game folder gives a file that lies inside one: the folder as stored, then the rest.
std::optional<fs::path> path_in_game_folder(const fs::path& file, const std::vector<GameFolder>& folders) {
    if (auto reached = reached_inside_game_folder(file, folders)) return reached;
    const auto location = resolved_location(file);
    if (!location) return std::nullopt;
    for (const auto& folder : folders) {
        if (!folder.resolved) continue;
        const fs::path inside = location->lexically_relative(*folder.resolved);
        if (!inside.empty() && *inside.begin() != ".." && inside != ".") return folder.stored / inside;
    }
    return std::nullopt;
}

class Import {
public:
    // A file outside the game folders is copied into destination, or refused without one (what the watcher found is
    // recorded where it lies or not at all).
    Import(Database& db, const std::vector<std::string>& game_folders, std::optional<fs::path> destination)
        : db_(db),
          destination_(std::move(destination)),
          stored_folders_(game_folders),
          game_folders_(resolve_game_folders(game_folders)) {}

    std::expected<ImportResult, std::string> run(const std::vector<std::string>& file_paths) {
        for (const auto& path : file_paths) {
            if (auto done = import_one(path); !done) return std::unexpected(done.error());
        }
        tell_lone_tracks(file_paths);
        return result_;
    }

private:
    std::expected<void, std::string> import_one(const std::string& path_text) {
        const fs::path source(path_text);
        std::error_code error;
        if (!fs::is_regular_file(source, error)) return collect(fmt::format("Fichier introuvable : {}", path_text));
        const ConsoleMatch match = recognizer_.console_for_file(source);
        switch (match.kind) {
            case ConsoleMatch::Kind::NoExtension: return collect(fmt::format("Pas d'extension : {}", path_text));
            case ConsoleMatch::Kind::Unrecognised:
                return collect(fmt::format("Extension non reconnue : .{}", match.value));
            case ConsoleMatch::Kind::CueSheet: ++result_.skipped; return import_sheet_in_place(source);
            case ConsoleMatch::Kind::DiscTrack: return later_track(source);
            case ConsoleMatch::Kind::Recognised: break;
        }
        if (const auto in_place = path_in_game_folder(source, game_folders_)) {  // already where a scan finds it
            if (auto recorded = record(*in_place, match.value); !recorded) return recorded;
            return join_discs_led_by(source, in_place->parent_path(), match.value);
        }
        if (!destination_) return collect(fmt::format("Hors des dossiers ROMs : {}", path_text));
        const fs::path folder = *destination_ / uppercase_ascii(match.value);
        fs::create_directories(folder, error);
        if (error) return std::unexpected(fmt::format("Erreur création dossier : {}", os_error_text(error)));
        const fs::path destination = folder / source.filename();
        auto known = path_recorded(path_to_text_lossy(destination));
        if (!known) return std::unexpected(known.error());
        if (*known) {
            ++result_.skipped;
            return {};
        }
        if (const auto failed = copy_once(source, destination)) {
            return collect(
                fmt::format("Erreur copie '{}' : {}", path_to_text_lossy(source.filename()), os_error_text(failed)));
        }
        if (auto brought = bring_cue_sheets(source, folder); !brought) return brought;
        if (auto recorded = record(destination, match.value); !recorded) return recorded;
        return join_discs_led_by(source, folder, match.value);
    }

    // A later track of a disc is no game of its own: in a game folder, its sheet or first track records the disc;
    // dropped, it goes along with its first track when that is dropped too, and is told otherwise.
    std::expected<void, std::string> later_track(const fs::path& source) {
        if (path_in_game_folder(source, game_folders_) || !destination_) {
            ++result_.skipped;
            return {};
        }
        later_tracks_.push_back(source);
        return {};
    }

    // Once every file is handled: a later track whose first track was not dropped was dropped alone.
    void tell_lone_tracks(const std::vector<std::string>& file_paths) {
        std::set<fs::path> dropped;
        for (const auto& path : file_paths) dropped.insert(fs::path(path).lexically_normal());
        for (const auto& track : later_tracks_) {
            std::optional<fs::path> first_track;
            for (const auto& sheet : recognizer_.cue_sheets_of(track)) {
                if (sheet.first_track && sheet.first_track != track) first_track = sheet.first_track;
                if (first_track && dropped.contains(first_track->lexically_normal())) break;
            }
            if (first_track && dropped.contains(first_track->lexically_normal())) {
                ++result_.skipped;
                continue;
            }
            const std::string first_name = first_track ? path_to_text_lossy(first_track->filename()) : "";
            collect(fmt::format("Piste de disque seule, non enregistrée : {} (dépose sa première piste, {})",
                                path_to_text_lossy(track.filename()), first_name));
        }
    }

    // A sheet that arrives in a game folder after its tracks (a download, file by file): its first track is
    // recorded, unless it is already, and the disc's other tracks become part of that game.
    std::expected<void, std::string> import_sheet_in_place(const fs::path& source) {
        const auto in_place = path_in_game_folder(source, game_folders_);
        const auto sheet = in_place ? recognizer_.cue_sheet(source) : std::nullopt;
        if (!sheet) return {};
        report_refused_tracks(*sheet);
        if (!sheet->first_track) return {};
        const ConsoleMatch first = recognizer_.console_for_file(*sheet->first_track);
        if (first.kind != ConsoleMatch::Kind::Recognised) return {};
        const fs::path first_track = in_place->parent_path() / sheet->first_track->filename();
        auto known = path_recorded(path_to_text_lossy(first_track));
        if (!known) return std::unexpected(known.error());
        if (!*known) {
            if (auto recorded = record(first_track, first.value); !recorded) return recorded;
        }
        return join_discs_led_by(*sheet->first_track, in_place->parent_path(), first.value);
    }

    // The discs whose first track is source, recorded in folder: the rows of their other tracks there join its row.
    std::expected<void, std::string> join_discs_led_by(const fs::path& source, const fs::path& folder,
                                                       const std::string& console_id) {
        const auto sheets = recognizer_.sheets_led_by(source);
        if (sheets.empty()) return {};
        std::vector<std::string> later_tracks;
        for (const auto& sheet : sheets) {
            for (const auto& track : sheet.files) {
                if (track != source) later_tracks.push_back(path_to_text_lossy(folder / track.filename()));
            }
        }
        const std::string first_track = path_to_text_lossy(folder / source.filename());
        auto conn = db_.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto folded = join_disc_tracks(**conn, first_track, later_tracks, console_id);
        if (!folded) {
            return std::unexpected(fmt::format("Erreur fusion des pistes '{}' : {}", first_track, folded.error()));
        }
        for (const auto& row : *folded) {
            import_log()->info("Piste réunie à son disque : {} → {}", row.path, first_track);
        }
        return {};
    }

    // Once per sheet: each file it names that does not go along with it.
    void report_refused_tracks(const CueSheet& sheet) {
        if (!reported_sheets_.insert(sheet.path).second) return;
        const std::string sheet_name = path_to_text_lossy(sheet.path.filename());
        for (const auto& track : sheet.refused) {
            collect(fmt::format("{} : {} (nommée par {})", refusal_text(track.reason), track.name, sheet_name));
        }
    }

    static std::string_view refusal_text(RefusedTrack::Reason reason) {
        switch (reason) {
            case RefusedTrack::Reason::Absent: return "Piste introuvable";
            case RefusedTrack::Reason::Outside: return "Piste hors du dossier du fichier CUE";
            case RefusedTrack::Reason::NotAFile: return "Piste qui n'est pas un fichier";
        }
        return "Piste refusée";
    }

    std::expected<void, std::string> collect(std::string error) {
        result_.errors.push_back(std::move(error));
        return {};
    }

    // Copies unless the destination is the source itself or was written by this import already.
    std::error_code copy_once(const fs::path& source, const fs::path& destination) {
        if (same_file(source, destination) || copied_.contains(destination)) return {};
        const std::error_code failed = copy_with_retries(source, destination);
        if (!failed) copied_.insert(destination);
        return failed;
    }

    // The cue sheets beside the source that name it, and every file they name, go along with it; a file of
    // the destination folder that is a recorded game is left as it is.
    std::expected<void, std::string> bring_cue_sheets(const fs::path& source, const fs::path& folder) {
        for (const auto& sheet : recognizer_.cue_sheets_of(source)) {
            report_refused_tracks(sheet);
            std::vector<fs::path> files = sheet.files;
            files.push_back(sheet.path);
            for (const auto& file : files) {
                if (file == source) continue;
                const fs::path destination = folder / file.filename();
                auto recorded = path_recorded(path_to_text_lossy(destination));
                if (!recorded) return std::unexpected(recorded.error());
                if (*recorded) continue;
                if (const auto failed = copy_once(file, destination)) {
                    collect(fmt::format("Erreur copie '{}' : {}", path_to_text_lossy(file.filename()),
                                        os_error_text(failed)));
                }
            }
        }
        return {};
    }

    std::expected<bool, std::string> path_recorded(const std::string& path_text) {
        auto conn = db_.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto statement = (*conn)->prepare("SELECT COUNT(*) > 0 FROM games WHERE file_path = ?1");
        if (!statement || !statement->bind_all(path_text)) return false;
        auto row = statement->step();
        return row && *row && statement->integer_or_none(0).value_or(0) != 0;
    }

    // A file recorded at its path is skipped, its row taking the fingerprint when the file changed; a recorded
    // game whose file is gone and that this file's fingerprint names has its row follow the file here.
    std::expected<void, std::string> record(const fs::path& file, const std::string& console_id) {
        const std::string file_text = path_to_text_lossy(file);
        const std::string name = clean_game_name(file);
        auto fingerprint = hash_file_md5(file);
        if (!fingerprint) import_log()->warn("Erreur hash '{}' : {}", file_text, fingerprint.error());
        auto conn = db_.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        const std::string file_hash = fingerprint.value_or("");
        // Read as a new file when the rows cannot be read: the insert is tried.
        const auto rows = recorded_files(**conn, file_hash).value_or(std::vector<RecordedFile>{});
        if (!gone_) gone_.emplace(**conn, stored_folders_);
        const auto gone = [this](std::string_view path) { return gone_->gone(path); };
        auto found = record_found(**conn, {name, file_text, file_hash, console_id, true}, rows, gone);
        if (!found) return std::unexpected(fmt::format("Erreur insertion '{}' : {}", name, found.error()));
        switch (found->as) {
            case FoundAs::Inserted: import_log()->info("Importé : {} [{}]", name, console_id); break;
            case FoundAs::Moved: import_log()->info("Déplacé : {} → {}", found->joined.front().path, file_text); break;
            default: ++result_.skipped; return {};  // recorded, changed where it lies, or recorded meanwhile
        }
        ++result_.imported;
        return {};
    }

    Database& db_;
    std::optional<fs::path> destination_;
    std::vector<std::string> stored_folders_;
    std::vector<GameFolder> game_folders_;
    std::optional<GoneFiles> gone_;  // made under the first lock that needs it
    ConsoleRecognizer recognizer_;
    std::set<fs::path> copied_;
    std::vector<fs::path> later_tracks_;  // dropped, as given
    std::set<fs::path> reported_sheets_;
    ImportResult result_;
};

}  // namespace

void to_json(nlohmann::ordered_json& out, const ImportResult& result) {
    out = nlohmann::ordered_json{{"imported", result.imported}, {"skipped", result.skipped}, {"errors", result.errors}};
}

void remove_abandoned_import_files(const std::vector<std::string>& game_folders) {
    for (const auto& game_folder : game_folders) {
        std::error_code error;
        for (fs::directory_iterator it(game_folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code kind_error;
            if (it->symlink_status(kind_error).type() == fs::file_type::directory) remove_abandoned_in(it->path());
        }
    }
}

std::expected<ImportResult, std::string> import_files(Database& db, const std::vector<std::string>& file_paths) {
    auto game_folders = read_game_folders(db);
    if (!game_folders) return std::unexpected(game_folders.error());
    auto destination = destination_folder(db, *game_folders);
    if (!destination) return std::unexpected(destination.error());
    remove_abandoned_import_files({destination->string()});
    return Import(db, *game_folders, *destination).run(file_paths);
}

std::expected<ImportResult, std::string> import_found_files(Database& db, const std::vector<std::string>& file_paths) {
    auto game_folders = read_game_folders(db);
    if (!game_folders) return std::unexpected(game_folders.error());
    return Import(db, *game_folders, std::nullopt).run(file_paths);
}

}  // namespace korvane
