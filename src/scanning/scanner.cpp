#include "scanning/scanner.h"

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "events/event_table.h"
#include "library/found_file.h"
#include "library/log_checkpoints.h"
#include "library/game_identity.h"
#include "scanning/fingerprints_ahead.h"
#include "scanning/found_files.h"
#include "scanning/game_folders.h"
#include "scanning/scan_writer.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

const auto& scanner_log() { return log::logger(log::Target::Scanner); }

constexpr int scan_cache_kib = 64 * 1024;

void walk_into(const fs::path& folder, std::set<FileIdentity>& visited, std::vector<fs::path>& files) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        scanner_log()->warn("Impossible de lire '{}' : {}", path_to_text_lossy(folder), os_error_text(error));
        return;
    }
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) break;
        // The type the listing gives costs no stat; a link is followed to what it names.
        std::error_code type_error;
        const bool is_folder = listing->is_directory(type_error);
        if (type_error) continue;
        const fs::path& entry = listing->path();
        if (is_folder) {
            const auto id = file_identity(entry);
            if (id && visited.insert(*id).second) walk_into(entry, visited, files);
        } else if (listing->is_regular_file(type_error)) {
            files.push_back(entry);
        }
    }
}

// The rows of every fingerprint, and the list that holds each row (a fingerprint's list stays where it is, its
// entry is never erased).
struct KnownFiles {
    std::unordered_map<std::string, std::vector<RecordedFile>> by_fingerprint;
    std::unordered_map<std::int64_t, std::vector<RecordedFile>*> list_of;

    void add(const std::string& fingerprint, RecordedFile file) {
        auto& list = by_fingerprint[fingerprint];
        list_of[file.id] = &list;
        list.push_back(std::move(file));
    }
    void remove(std::int64_t id) {
        const auto found = list_of.find(id);
        if (found == list_of.end()) return;
        std::erase_if(*found->second, [&](const RecordedFile& file) { return file.id == id; });
        list_of.erase(found);
    }
    void reserve(std::size_t rows) {
        by_fingerprint.reserve(rows);
        list_of.reserve(rows);
    }
};

// The rows of every fingerprint, with room for more to come; nullopt when they cannot be read.
std::optional<KnownFiles> read_known_files(sqlite::Connection& conn, std::size_t to_come) {
    auto statement = conn.prepare("SELECT file_hash, id, file_path FROM games WHERE file_hash IS NOT NULL");
    if (!statement) return std::nullopt;
    KnownFiles known;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::nullopt;
        if (!*row) {
            known.reserve(known.list_of.size() + to_come);
            return known;
        }
        auto hash = statement->text_or_none(0);
        auto id = statement->integer_or_none(1);
        auto path = statement->text_or_none(2);
        if (hash && id && path) known.add(*hash, {*id, std::move(*path)});
    }
}

// The game files recorded under each fingerprint, read once when a scan starts and kept up to date by its
// inserts and joins, so that a scan costs one lookup per file whatever the size of the library. When that first
// read fails, each file asks the database instead.
class KnownFingerprints {
public:
    // Room is made for to_come rows more.
    KnownFingerprints(sqlite::Connection& conn, std::size_t to_come) : known_(read_known_files(conn, to_come)) {}

    // Valid until the next call.
    const std::vector<RecordedFile>& files_of(sqlite::Connection& conn, const std::string& fingerprint) {
        if (!fingerprint_identifies_file(fingerprint)) return none_;
        if (!known_) return read_ = recorded_files(conn, fingerprint).value_or(std::vector<RecordedFile>{});
        const auto found = known_->by_fingerprint.find(fingerprint);
        return found == known_->by_fingerprint.end() ? none_ : found->second;
    }
    void add(const std::string& fingerprint, RecordedFile file) {
        if (known_) known_->add(fingerprint, std::move(file));
    }
    // The rows of joined now stand as the one row kept, at path, under the fingerprint.
    void join(const std::string& fingerprint, const std::vector<RecordedFile>& joined, std::int64_t kept,
              const std::string& path) {
        if (!known_) return;
        for (const auto& row : joined) known_->remove(row.id);
        known_->add(fingerprint, {kept, path});
    }
    // The rows folded into another, whatever their fingerprint.
    void forget(const std::vector<RecordedFile>& folded) {
        if (!known_) return;
        for (const auto& row : folded) known_->remove(row.id);
    }

private:
    std::optional<KnownFiles> known_;
    const std::vector<RecordedFile> none_;
    std::vector<RecordedFile> read_;  // the rows last read from the database
};

struct WalkedFile {
    const fs::path& path;  // in the walk's list
    std::string text;
    bool valid_name;
    ConsoleMatch match;
    bool first_track = false;               // of a disc whose cue sheet lies beside it
    std::vector<std::string> later_tracks;  // the other tracks of that disc
};

// Whether the file is the first track of a disc, and the other tracks its sheets name.
void add_disc_tracks(ConsoleRecognizer& recognizer, WalkedFile& file) {
    for (const auto& sheet : recognizer.sheets_led_by(file.path)) {
        file.first_track = true;
        for (const auto& track : sheet.files) {
            if (track != file.path) file.later_tracks.push_back(path_to_text_lossy(track));
        }
    }
}

// The scan's progress events: the first file's, then at most one per scan_progress_interval, each naming the file
// taken up when it is sent, and when the scan ends one with the counters it reached.
class ProgressEvents {
public:
    ProgressEvents(const shell::AppHandle& app, std::uint32_t total) : app_(app), total_(total) {}

    // The recognised file taken up as the processed-th of the walk, with newly_added games added before it.
    void file_taken(const WalkedFile& file, std::uint32_t processed, std::uint32_t newly_added) {
        latest_ = &file;
        processed_ = processed;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        next_ = now + scan_progress_interval;
        send(newly_added);
    }
    // The scan ended, having looked at processed files and added newly_added games: sent when any event was.
    void ended(std::uint32_t processed, std::uint32_t newly_added) {
        if (latest_ == nullptr) return;
        processed_ = processed;
        send(newly_added);
    }

private:
    void send(std::uint32_t newly_added) const {
        emit_event(app_, Event::ScanProgress,
                   nlohmann::ordered_json(
                       ScanProgress{latest_->text, total_, processed_, clean_game_name(latest_->path), newly_added}));
    }

    const shell::AppHandle& app_;
    const std::uint32_t total_;
    const WalkedFile* latest_ = nullptr;
    std::uint32_t processed_ = 0;
    std::chrono::steady_clock::time_point next_;
};

class Scan {
public:
    Scan(const shell::AppHandle& app, Database& db, const CancelFlag& cancel)
        : app_(app), writer_(db), cancel_(cancel) {}

    std::expected<ScanResult, std::string> run(const std::string& folder) {
        scanner_log()->info("Début du scan : {}", folder);
        const auto paths = walk_rom_dir(folder);
        scanner_log()->info("{} fichiers trouvés dans le dossier", paths.size());
        const auto files = recognise(paths);
        std::vector<bool> to_fingerprint;
        for (const auto& file : files) to_fingerprint.push_back(file.match.kind == ConsoleMatch::Kind::Recognised);
        files_to_record_ = static_cast<std::size_t>(std::ranges::count(to_fingerprint, true));
        FingerprintsAhead fingerprints(paths, std::move(to_fingerprint));

        ProgressEvents progress(app_, static_cast<std::uint32_t>(files.size()));
        std::size_t looked_at = 0;
        for (; looked_at < files.size() && !cancel_->load(); ++looked_at) {
            if (auto done = scan_file(files[looked_at], progress, fingerprints, looked_at); !done) {
                progress.ended(static_cast<std::uint32_t>(looked_at + 1), result_.newly_added);
                return std::unexpected(done.error());
            }
        }
        const bool cancelled = looked_at < files.size();
        if (cancelled) scanner_log()->info("Scan annulé par l'utilisateur");
        auto result = finished();
        progress.ended(static_cast<std::uint32_t>(looked_at), result_.newly_added);
        if (!result || cancelled) return result;
        scanner_log()->info("Scan terminé : {} trouvés, {} ajoutés, {} déjà connus, {} non reconnus",
                            result_.total_found, result_.newly_added, result_.already_known,
                            result_.unrecognized.size());
        emit_event(app_, Event::ScanComplete, nlohmann::ordered_json(result_));
        return result_;
    }

private:
    // In runs of consecutive files, one per core, each with a recognizer of its own.
    static std::vector<WalkedFile> recognise(const std::vector<fs::path>& paths) {
        const std::size_t runs = std::max(1U, std::thread::hardware_concurrency());
        const std::size_t run_length = (paths.size() + runs - 1) / runs;
        std::vector<std::vector<WalkedFile>> recognised(runs);
        {
            std::vector<std::jthread> workers;
            for (std::size_t run = 0; run * run_length < paths.size(); ++run) {
                const auto run_paths = std::span(paths).subspan(run * run_length);
                workers.emplace_back(
                    [&recognised, run, run_paths = run_paths.first(std::min(run_length, run_paths.size()))] {
                        recognised[run] = recognise_run(run_paths);
                    });
            }
        }
        std::vector<WalkedFile> files;
        files.reserve(paths.size());
        for (auto& run : recognised) {
            for (auto& file : run) files.push_back(std::move(file));
        }
        return files;
    }

    static std::vector<WalkedFile> recognise_run(std::span<const fs::path> paths) {
        std::vector<WalkedFile> files;
        files.reserve(paths.size());
        ConsoleRecognizer recognizer;
        for (const auto& path : paths) {
            const bool valid_name = is_valid_utf8(path.native());
            files.push_back(
                {path, path_to_text_lossy(path), valid_name,
                 valid_name ? recognizer.console_for_file(path) : ConsoleMatch{ConsoleMatch::Kind::Unrecognised, ""}});
            if (is_disc_image(files.back().match)) add_disc_tracks(recognizer, files.back());
        }
        return files;
    }

    // The counters once the last batch is committed.
    std::expected<ScanResult, std::string> finished() {
        if (auto committed = writer_.commit(); !committed) return std::unexpected(committed.error());
        return result_;
    }

    std::expected<void, std::string> scan_file(const WalkedFile& file, ProgressEvents& progress,
                                               FingerprintsAhead& fingerprints, std::size_t index) {
        if (!file.valid_name) {
            scanner_log()->warn("Nom de fichier non UTF-8 ignoré : {}", file.text);
            result_.unrecognized.push_back(file.text);
            return {};
        }
        const ConsoleMatch& match = file.match;
        if (match.kind == ConsoleMatch::Kind::NoExtension || match.kind == ConsoleMatch::Kind::CueSheet ||
            match.kind == ConsoleMatch::Kind::DiscTrack) {
            return {};
        }
        if (match.kind == ConsoleMatch::Kind::Unrecognised) {
            result_.unrecognized.push_back(file.text);
            return {};
        }
        ++result_.total_found;
        progress.file_taken(file, static_cast<std::uint32_t>(index + 1), result_.newly_added);
        // A batch is not held open past its time for a fingerprint still being computed.
        if (writer_.batch_open() && !fingerprints.ready_by(index, writer_.deadline())) {
            if (auto committed = writer_.commit(); !committed) return committed;
        }
        auto fingerprint = fingerprints.take(index);
        if (!fingerprint) {
            scanner_log()->warn("Erreur hash '{}' : {}", file.text, fingerprint.error());
            return {};
        }
        auto recorded = record(file.text, clean_game_name(file.path), *fingerprint, match.value);
        if (recorded && file.first_track) recorded = join_disc(file, match.value);
        if (!recorded) return recorded;
        return writer_.file_recorded();
    }

    // Tracks of this disc recorded as games of their own (met before its sheet) become part of its game.
    std::expected<void, std::string> join_disc(const WalkedFile& first_track, const std::string& console_id) {
        auto conn = writer_.connection(clean_game_name(first_track.path));
        if (!conn) return std::unexpected(conn.error());
        auto folded = join_disc_tracks(**conn, first_track.text, first_track.later_tracks, console_id);
        if (!folded) {
            return std::unexpected(fmt::format("Erreur fusion des pistes '{}' : {}", first_track.text, folded.error()));
        }
        for (const auto& row : *folded) {
            scanner_log()->info("Piste réunie à son disque : {} → {}", row.path, first_track.text);
        }
        if (known_) known_->forget(*folded);
        return {};
    }

    std::expected<void, std::string> record(const std::string& file_text, const std::string& name,
                                            const std::string& fingerprint, const std::string& console_id) {
        auto conn = writer_.connection(name);
        if (!conn) return std::unexpected(conn.error());
        if (!known_) known_.emplace(**conn, files_to_record_);
        if (!gone_) gone_.emplace(**conn);
        const auto& known = known_->files_of(**conn, fingerprint);
        const auto gone = [this](std::string_view path) { return gone_->gone(path); };
        auto found = record_found(**conn, {name, file_text, fingerprint, console_id}, known, gone);
        if (!found) return std::unexpected(fmt::format("Erreur insertion jeu '{}' : {}", name, found.error()));
        switch (found->as) {
            case FoundAs::Inserted:
                known_->add(fingerprint, {found->id, file_text});
                ++result_.newly_added;
                scanner_log()->info("Ajouté : {} [{}]", name, console_id);
                return {};
            case FoundAs::Moved: writer_.follow_on_commit(found->joined.front().path, file_text); [[fallthrough]];
            case FoundAs::Changed:
                log_joined(found->joined, found->id, file_text);
                known_->join(fingerprint, found->joined, found->id, file_text);
                break;
            case FoundAs::PathTaken:
                scanner_log()->warn("Fichier déjà dans la bibliothèque sous une autre empreinte : {}", file_text);
                break;
            case FoundAs::Recorded:
            case FoundAs::Copy: break;  // the file itself, or a copy of a recorded file
        }
        ++result_.already_known;
        return {};
    }

    static void log_joined(const std::vector<RecordedFile>& found, std::int64_t kept, const std::string& file_text) {
        for (const auto& row : found) {
            if (row.path == file_text) continue;
            scanner_log()->info("Déplacé : {} → {}", row.path, file_text);
        }
        if (found.size() == 1 && found[0].path == file_text) {
            scanner_log()->info("Fichier modifié, empreinte mise à jour : {}", file_text);
        }
        if (found.size() > 1) scanner_log()->info("Jeux fusionnés dans le jeu {} : {}", kept, file_text);
    }

    const shell::AppHandle& app_;
    ScanWriter writer_;
    const CancelFlag& cancel_;
    std::size_t files_to_record_ = 0;
    std::optional<KnownFingerprints> known_;  // read inside the scan's first batch
    std::optional<GoneFiles> gone_;           // likewise
    ScanResult result_;
};

}  // namespace

void to_json(nlohmann::ordered_json& out, const ScanProgress& progress) {
    out = nlohmann::ordered_json{{"current_file", progress.current_file},
                                 {"total_files", progress.total_files},
                                 {"processed", progress.processed},
                                 {"current_game_name", progress.current_game_name},
                                 {"newly_added", progress.newly_added}};
}

void to_json(nlohmann::ordered_json& out, const ScanResult& result) {
    out = nlohmann::ordered_json{{"total_found", result.total_found},
                                 {"newly_added", result.newly_added},
                                 {"already_known", result.already_known},
                                 {"unrecognized", result.unrecognized}};
}

std::vector<fs::path> walk_rom_dir(const fs::path& folder) {
    std::set<FileIdentity> visited;
    if (const auto id = file_identity(folder)) visited.insert(*id);
    std::vector<fs::path> files;
    walk_into(folder, visited, files);
    return files;
}

std::expected<ScanResult, std::string> scan_roms(const shell::AppHandle& app, Database& db, const CancelFlag& cancel,
                                                 const std::string& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::unexpected(fmt::format("Le dossier '{}' n'existe pas", folder));
    return Scan(app, db, cancel).run(folder);
}

std::expected<ScanResult, std::string> scan_folder_blocking_task(const fs::path& database_file,
                                                                 const CancelFlag& cancel, const std::string& folder,
                                                                 const shell::AppHandle& app) {
    auto connection = sqlite::Connection::open(database_file.native(), database_open_flags, database_busy_timeout_ms);
    if (!connection) return std::unexpected(fmt::format("Erreur ouverture DB scan : {}", connection.error()));
    // The scan commits in batches; in WAL mode a commit at NORMAL does not wait for the disk and stays whole if the
    // program dies. A kill takes back the batch then open, a power cut the last ones; the next scan finds them again.
    // The cache holds the indexes a large library's inserts go through.
    if (auto done = connection->exec(fmt::format("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; "
                                                 "PRAGMA cache_size = -{};",
                                                 scan_cache_kib));
        !done) {
        return std::unexpected(fmt::format("Erreur PRAGMA : {}", done.error()));
    }
    Database own(std::move(*connection));
    const CheckpointsBeside checkpoints(own);
    return scan_roms(app, own, cancel, folder);
}

std::expected<ScanResult, std::string> scan_folder(const shell::AppHandle& app, ScanState& state,
                                                   const std::string& path) {
    if (state.is_scanning.exchange(true)) return std::unexpected(std::string("Un scan est déjà en cours"));
    struct clear_on_exit {
        std::atomic<bool>& flag;
        ~clear_on_exit() { flag.store(false); }
    } scanning{state.is_scanning};
    const auto followed = state.jobs.follow(Job::Scan);

    auto database_file = database_path();
    if (!database_file) return std::unexpected(database_file.error());
    state.cancel_flag->store(false);
    CancelFlag cancel = state.cancel_flag;

    std::packaged_task<std::expected<ScanResult, std::string>()> task(
        [file = *database_file, cancel, path, app] { return scan_folder_blocking_task(file, cancel, path, app); });
    auto outcome = task.get_future();
    std::thread(std::move(task)).join();
    try {
        return outcome.get();
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Erreur thread scan : {}", error.what()));
    }
}

std::expected<void, std::string> cancel_scan(ScanState& state) {
    if (!state.is_scanning.load()) return std::unexpected(std::string("Aucun scan en cours"));
    state.cancel_flag->store(true);
    log::logger(log::Target::Core)->info("Demande d'annulation du scan");
    return {};
}

bool get_scan_status(const ScanState& state) { return state.is_scanning.load(); }

}  // namespace korvane
