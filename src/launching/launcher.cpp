/*
 * Takes one game from a launch request to the end of its play: it checks that what the start needs
 * is there, records a session in the database, starts the emulator and, once the process has
 * ended, closes the session and indexes the save states. launch_game drives the start through
 * start_game, which prepares RetroArch or the console's standalone emulator and hands the child to
 * store_running_game. No code here watches the process by itself: its end is handled when
 * refresh_launch_status or a stop asks, and both pass through finish_play. They share LaunchState
 * and hold the lock on child from first to last, so one play is closed by one caller at a time.
 */
#include "launching/launcher.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "launching/bios_checker.h"
#include "launching/failed_start.h"
#include "library/emulator_overrides.h"
#include "retroarch/retroarch_install.h"
#include "saves/play_windows.h"
#include "retroarch/retroarch.h"
#include "retroarch/retroarch_config.h"
#include "saves/save_slots.h"
#include "library/sessions.h"
#include "library/settings.h"
#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "support/json.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

using Kind = LaunchError::Kind;

const auto& launcher_log() { return log::logger(log::Target::Launcher); }

struct KindText {
    std::string_view name;
    std::string_view display;  // "{}" is the message
};

// The name goes into the JSON answer and the display text to the user. A text holding "{}" needs
// its kind listed in carries_message, or the braces would be shown as they stand.
KindText kind_text(Kind kind) {
    switch (kind) {
        case Kind::RomNotFound: return {"RomNotFound", "Le fichier ROM est introuvable"};
        case Kind::CoreNotFound: return {"CoreNotFound", "Le core émulateur est manquant"};
        case Kind::BiosMissing: return {"BiosMissing", "Le BIOS {} est requis"};
        case Kind::RetroArchNotFound: return {"RetroArchNotFound", "RetroArch est introuvable"};
        case Kind::StandaloneNotFound: return {"StandaloneNotFound", "L'émulateur standalone est introuvable"};
        case Kind::LaunchFailed: return {"LaunchFailed", "Échec du lancement : {}"};
        case Kind::AlreadyRunning: return {"AlreadyRunning", "Un jeu est déjà en cours"};
        case Kind::GameNotFound: return {"GameNotFound", "Jeu introuvable dans la base de données"};
        case Kind::DatabaseError: return {"DatabaseError", "Erreur base de données : {}"};
    }
    // Reached only by a value outside the enum, which then reads as LaunchFailed.
    return {"LaunchFailed", "Échec du lancement : {}"};
}

constexpr const char* no_resume_under_hardcore =
    "Reprise impossible : le mode hardcore des succès de RetroArch refuse tout chargement de sauvegarde";
constexpr const char* no_resume_in_standalone =
    "Reprise impossible : l'émulateur standalone de cette console ne peut pas charger une sauvegarde de RetroArch";

// Must name exactly the kinds whose display text in kind_text has a "{}". Both the display and the
// JSON text rely on it, so a new kind with a message has to be added in both places.
bool carries_message(Kind kind) {
    return kind == Kind::BiosMissing || kind == Kind::LaunchFailed || kind == Kind::DatabaseError;
}

// The unexpected converts to an expected of whatever value type the caller returns, so the
// functions of the launch path share this one helper.
std::unexpected<LaunchError> fail(Kind kind, std::string message = {}) {
    return std::unexpected(LaunchError{kind, std::move(message)});
}

// A launch lock whose holder failed inside is an internal fault here.
template <class T>
typename guarded<T>::guard lock_or_fault(guarded<T>& field) {
    auto guard = field.lock();
    // Throws instead of returning an error, so a caller that already holds the lock on child
    // leaves by the exception too.
    if (!guard) throw std::runtime_error(guard.error());
    return std::move(*guard);
}

// The guard is a temporary that lives until the end of the statement: the lock covers this one
// assignment and is free again before the next line of the caller.
template <class T, class V>
void put(guarded<T>& field, V&& value) {
    *lock_or_fault(field) = std::forward<V>(value);
}

struct GameFile {
    std::string file_path;
    std::string console_id;
};

// What a preparation hands to the start: the program, its arguments, the session's core text and, for
// RetroArch, the folder it keeps the game's states in.
struct PreparedLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::string core_text;
    // Picks only the wording of the log and of the spawn failure. Whether states are indexed and a
    // resume is placed is decided in start_game by the override itself.
    bool standalone = false;
    // Stays empty for a standalone emulator, which never gets as far as placing a resume state.
    std::filesystem::path states_folder;
};

// Two failures are kept apart: the outer result is a query that failed (DatabaseError), the inner
// optional a query that found no row (GameNotFound). The connection is held only inside this
// function, so the later database steps of the launch can lock it again.
std::expected<GameFile, LaunchError> read_game_file(Database& db, std::int64_t game_id) {
    auto conn = db.lock("");
    if (!conn) return fail(Kind::DatabaseError, conn.error());
    auto game = sqlite::query_optional_row<GameFile>(
        **conn, "SELECT file_path, console_id FROM games WHERE id = ?1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            GameFile file{take(row.text(0)), take(row.text(1))};
            return take.finish(std::move(file));
        },
        game_id);
    if (!game) return fail(Kind::DatabaseError, game.error());
    if (!*game) return fail(Kind::GameNotFound);
    return std::move(**game);
}

// Any failure, a poisoned lock included, counts as no override.
std::optional<EmulatorOverride> find_emulator_override(Database& db, const std::string& console_id) {
    auto found = get_emulator_override(db, console_id);
    // A failed lookup therefore sends the game to RetroArch instead of stopping the launch.
    return found ? *found : std::nullopt;
}

std::expected<bool, LaunchError> read_fullscreen(Database& db) {
    auto conn = db.lock("");
    if (!conn) return fail(Kind::DatabaseError, conn.error());
    // Only the exact text "true" means full screen. A setting that cannot be read comes back as
    // "false" and starts in a window, whereas a failed database lock ends the launch.
    return read_fullscreen_setting(**conn) == "true";
}

// Turns the search's own failures into launch errors. Only NotFound leaves the switch and becomes
// RetroArchNotFound; the others keep their detail or get a text of their own under LaunchFailed or
// DatabaseError.
std::expected<RetroArchInstall, LaunchError> locate_retroarch(Database& db, const HostLocations& host) {
    auto install = find_retroarch(db, host, launch_search);
    if (install) return *install;
    switch (install.error().kind) {
        case ResolveFailure::SettingUnread: return fail(Kind::DatabaseError, install.error().detail);
        case ResolveFailure::NoExecutable:
            return fail(Kind::LaunchFailed,
                        fmt::format("Impossible de trouver l'exécutable : {}", install.error().detail));
        case ResolveFailure::NoParentFolder: return fail(Kind::LaunchFailed, "Dossier parent introuvable");
        case ResolveFailure::NotFound: break;
    }
    return fail(Kind::RetroArchNotFound);
}

// The folders are made if they can be (RetroArch is started with their paths all the same); the session
// configuration must be written, since it decides whether the start resumes.
std::expected<std::vector<std::string>, LaunchError> prepare_launcher_files(const RetroArchInstall& install,
                                                                            const RetroArchPlay& play) {
    std::error_code ignored;
    std::filesystem::create_directories(play.saves_dir, ignored);
    std::filesystem::create_directories(play.states_dir, ignored);
    auto args = retroarch_arguments(install, play);
    if (!args) return fail(Kind::LaunchFailed, args.error());
    auto config = retroarch_session_config(play);
    if (!config) return fail(Kind::LaunchFailed, config.error());
    std::filesystem::create_directories(play.session_config.parent_path(), ignored);
    // A failure here ends the launch before a session row exists, so there is nothing to undo.
    // Going on without this file could start the game with the resume choice of an earlier launch.
    if (auto written = replace_file_atomically(play.session_config, *config); !written) {
        return fail(Kind::LaunchFailed, "Erreur écriture configuration RetroArch : " + os_error_text(written.error()));
    }
    return std::move(*args);
}

// The checks run in a fixed order and the first that fails is the error reported: a core known for
// the console, RetroArch itself, the core file, the BIOS, then the settings. RetroArch has to be
// located before the core and BIOS checks, since both look in folders of that install.
std::expected<PreparedLaunch, LaunchError> prepare_retroarch(Database& db, const LaunchEnvironment& environment,
                                                             const std::string& console_id,
                                                             const std::filesystem::path& rom,
                                                             const std::optional<ResumeRequest>& resume) {
    const auto core = core_for_console(console_id);
    if (!core) return fail(Kind::CoreNotFound);
    auto install = locate_retroarch(db, environment.host());
    if (!install) return std::unexpected(install.error());
    const auto core_path = install->cores_dir / *core;
    if (!entry_exists(core_path)) return fail(Kind::CoreNotFound);
    const auto bios = check_console_bios(console_id, install->system_dir);
    if (bios.required && !bios.present) return fail(Kind::BiosMissing, bios.bios_name.value_or("BIOS inconnu"));
    auto fullscreen = read_fullscreen(db);
    if (!fullscreen) return std::unexpected(fullscreen.error());

    // RetroArch's own configuration decides where the states are and whether one is loaded at start.
    const auto files = retroarch_files(*install, core_path, rom, session_states_dir());
    // Refused here, before a session is created or a state written, because RetroArch would
    // otherwise start the game from its beginning while the user expects the saved point.
    if (resume && !files.loads_states) return fail(Kind::LaunchFailed, std::string(no_resume_under_hardcore));
    const auto entry_slot = resume ? std::optional(entry_slot_for(resume->slot)) : std::nullopt;
    // Filled by position: the order must follow the fields of RetroArchPlay, and neighbouring
    // paths swapped by mistake would still compile.
    const RetroArchPlay play{
        core_path,   rom,        session_saves_dir(),           session_states_dir(), session_config_file(),
        *fullscreen, entry_slot, files.saves_folder.has_value()};
    auto args = prepare_launcher_files(*install, play);
    if (!args) return std::unexpected(args.error());
    args->emplace_back("--verbose");  // RetroArch says why it gives up only in its verbose log
    launcher_log()->info("Lancement RetroArch : {} -L {} \"{}\"", path_to_text_lossy(install->program),
                         path_to_text_lossy(core_path), path_to_text_lossy(rom));
    return PreparedLaunch{install->program, std::move(*args), *core, false, files.states_folder};
}

// The only check is that the emulator exists; the core and BIOS checks belong to RetroArch. The
// session's core text is built from the console, so a console_id of "ps2" is recorded as
// "standalone:ps2".
std::expected<PreparedLaunch, LaunchError> prepare_standalone(const EmulatorOverride& emulator,
                                                              const std::string& console_id,
                                                              const std::filesystem::path& rom) {
    if (!entry_exists(emulator.emulator_path)) return fail(Kind::StandaloneNotFound);
    launcher_log()->info("Lancement standalone : {} {} \"{}\"", emulator.emulator_path, emulator.extra_args,
                         path_to_text_lossy(rom));
    return PreparedLaunch{emulator.emulator_path, standalone_arguments(emulator.extra_args, rom),
                          "standalone:" + console_id, true};
}

// The entry state a resumed start loads, written for it; none for a start that does not resume.
std::expected<std::optional<std::filesystem::path>, LaunchError> place_resume_state(
    Database& db, const std::filesystem::path& states_folder, const std::optional<ResumeRequest>& resume) {
    if (!resume) return std::nullopt;
    auto written = write_resume_state(db, *resume, states_folder);
    // A resume that cannot be written fails the launch; the game is not quietly started from its
    // beginning.
    if (!written) return fail(Kind::LaunchFailed, written.error());
    return *written;
}

// What can be refused without side effects in the database is checked first, and the session row
// is inserted only once the launch is prepared. From then on each failing exit has to discard that
// session, while failures to index states or to open the play window are only logged, since the
// game can be played without them.
std::expected<LaunchStatus, LaunchError> start_game(Database& db, LaunchState& state, std::int64_t game_id,
                                                    const std::optional<ResumeRequest>& resume) {
    auto game = read_game_file(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (!entry_exists(game->file_path)) return fail(Kind::RomNotFound);
    const auto rom = retroarch_content_path(game->file_path, game->console_id);
    const auto emulator = find_emulator_override(db, game->console_id);
    // Tested before either preparation, so the user hears that the resume is impossible even when
    // the standalone emulator is also missing.
    if (emulator && resume) return fail(Kind::LaunchFailed, no_resume_in_standalone);
    auto prepared = emulator ? prepare_standalone(*emulator, game->console_id, rom)
                             : prepare_retroarch(db, state.environment, game->console_id, rom, resume);
    if (!prepared) return std::unexpected(prepared.error());

    // Empty unless a resume was placed. The file it names is removed below when the spawn fails,
    // otherwise by finish_play, which finds the path in PlayStart.
    std::optional<std::filesystem::path> entry_state;
    auto session_id = insert_session(db, game_id, prepared->core_text);
    if (!session_id) return fail(Kind::DatabaseError, session_id.error());
    launcher_log()->info("Session {} créée pour le jeu {}", *session_id, game_id);
    if (!emulator) {
        // What RetroArch wrote for this game while the program was not watching, before a resume picks its slot.
        if (auto indexed = index_unwatched_save_states(db, game_id); !indexed) {
            launcher_log()->warn("Erreur indexation save states : {}", indexed.error());
        }
        auto placed = place_resume_state(db, prepared->states_folder, resume);
        if (!placed) {
            discard_session(db, *session_id);
            return std::unexpected(placed.error());
        }
        entry_state = *placed;
    }
    // Taken before the spawn: a state the emulator writes right after starting must not look older
    // than the play, or it would be missed when the saves are indexed.
    const auto files_since = session_start_instant();
    if (auto opened = open_play_window(db, *session_id, game_id, files_since); !opened) {
        launcher_log()->warn("Fenêtre de sauvegardes non enregistrée : {}", opened.error());
    }
    // The child gets the same clock that stamps the start below, because play_duration and
    // failed_start_reason subtract the start instant from the child's exit instant.
    auto child = platform::ChildProcess::spawn(prepared->program, prepared->args, state.environment.clock);
    if (!child) {
        // Undoes what was done for this start, so that no session without a play and no leftover
        // entry state remain.
        discard_session(db, *session_id);
        if (entry_state) remove_resume_state(*entry_state);
        const char* failure =
            prepared->standalone ? "Impossible de lancer l'émulateur : " : "Impossible de lancer RetroArch : ";
        return fail(Kind::LaunchFailed, failure + child.error());
    }
    store_running_game(state, std::move(*child), game_id, *session_id,
                       {state.environment.clock(), files_since, entry_state});
    if (prepared->standalone) {
        launcher_log()->info("Émulateur standalone lancé — session {}", *session_id);
    } else {
        launcher_log()->info("RetroArch lancé avec succès — session {}", *session_id);
    }
    return LaunchStatus::running(game_id, *session_id);
}

// Whole seconds from the start to the recorded exit, so time between the exit and the refresh that
// notices it is not counted; the current time stands in only when no exit instant is known. A play
// of 59.9 s counts as 59.
std::int64_t play_duration(const std::optional<PlayStart>& started, const platform::ChildProcess& child,
                           const LaunchEnvironment& environment) {
    if (!started) return 0;
    const auto ended = child.exit_instant().value_or(environment.clock());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(ended - started->instant).count();
    // The start instant is read after the spawn returns, so a process that dies at once can have
    // an earlier exit. A difference of -0.2 s is floored to -1 and counts as 0.
    return seconds < 0 ? 0 : seconds;
}

// The saves the play wrote are indexed; a failure is what the play left undone.
std::optional<std::string> index_play_saves(Database& db, std::int64_t game_id,
                                            const std::optional<PlayStart>& started) {
    // Without a known start the limit is the latest time the type can hold, which no real file
    // reaches, so old states are not taken for this play's.
    const auto files_since = started ? started->files : std::filesystem::file_time_type::max();
    auto indexed = index_save_states_after_session(db, game_id, files_since);
    if (indexed) return std::nullopt;
    launcher_log()->warn("Erreur indexation save states : {}", indexed.error());
    return "Sauvegardes de la partie non copiées : " + indexed.error();
}

// The game never ran: its session goes, nothing is counted, and the status says why.
LaunchStatus forget_failed_start(Database& db, std::int64_t game_id, std::int64_t session_id,
                                 const std::optional<PlayStart>& started, const std::string& reason) {
    (void)index_play_saves(db, game_id, started);
    discard_session(db, session_id);
    launcher_log()->warn("Le jeu {} n'a pas démarré, session {} retirée : {}", game_id, session_id, reason);
    return LaunchStatus::failed("Le jeu n'a pas démarré : " + reason);
}

// The tracked emulator has ended: close its session, count the play, index its saves and forget it. An emulator
// that ended by itself with an error at its start (not stopped) failed to start the game: nothing is counted.
// When closing the session fails nothing is cleared, so the next refresh tries again.
std::expected<void, std::string> finish_play(Database& db, LaunchState& state,
                                             std::optional<platform::ChildProcess>& child, bool stopped) {
    const auto started = *lock_or_fault(state.started);
    const std::int64_t duration = play_duration(started, *child, state.environment);
    const auto game_id = *lock_or_fault(state.game_id);
    const auto session_id = *lock_or_fault(state.session_id);
    auto after = LaunchStatus::idle();
    if (started && started->entry_state) remove_resume_state(*started->entry_state);  // it has served
    // A stopped emulator is never judged a failed start: one killed 3 s after its start may end by
    // a signal, within the 10 s window, and would otherwise lose its session.
    const auto failure = stopped || !started ? std::nullopt : failed_start_reason(*child, *started, state.environment);
    if (game_id && session_id && failure) {
        after = forget_failed_start(db, *game_id, *session_id, started, *failure);
    } else if (game_id && session_id) {
        // Leaving here keeps the child, the ids and the start in place, which is what makes the
        // retry possible.
        if (auto ended = end_session(db, *game_id, *session_id, duration); !ended) return ended;
        launcher_log()->info("Session {} finalisée — jeu {}, durée {}s", *session_id, *game_id, duration);
        // The session is already closed and counted at this point; the failed status only tells
        // the user that the saves were not indexed.
        if (auto undone = index_play_saves(db, *game_id, started)) after = LaunchStatus::failed(*undone);
    }
    // The caller's lock on child keeps any other refresh or stop out until the remaining fields
    // are cleared too.
    child.reset();
    put(state.status, std::move(after));
    put(state.started, std::nullopt);
    put(state.game_id, std::nullopt);
    put(state.session_id, std::nullopt);
    return {};
}

// The status as answered; a play's failure is told once, then the status is idle.
LaunchStatus status_told(LaunchState& state) {
    // One guard covers both the read and the reset, so two simultaneous requests cannot both be
    // told the same failure.
    auto status = lock_or_fault(state.status);
    auto told = *status;
    if (told.kind == LaunchStatus::Kind::Failed) *status = LaunchStatus::idle();
    return told;
}

// Past its start, what the emulator says on its error output is no longer needed.
void forget_output_past_start(LaunchState& state, platform::ChildProcess& child) {
    const auto started = *lock_or_fault(state.started);
    // The same limit as in failed_start_reason: from exactly start_window on, 10 s by default, an
    // exit with an error counts as a play and its output is not read.
    if (started && state.environment.clock() - started->instant >= state.environment.start_window) {
        child.discard_error_output();
    }
}

// Used when the process can no longer be queried. The status has to leave Running along with the
// child: with no child to check, a refresh would go on answering Running and launch_game would
// refuse every new game.
void give_up_process(LaunchState& state, std::optional<platform::ChildProcess>& child) {
    child.reset();
    put(state.status, LaunchStatus::idle());
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const LaunchStatus& status) {
    switch (status.kind) {
        case LaunchStatus::Kind::Idle: out = "idle"; return;
        case LaunchStatus::Kind::Launching: out = "launching"; return;
        case LaunchStatus::Kind::Running:
            // A braced list of pairs whose first element is a string becomes a JSON object, so
            // Running and Failed answer an object with one key where the other two kinds answer a
            // plain string.
            out = nlohmann::ordered_json{
                {"running", nlohmann::ordered_json{{"game_id", status.game_id}, {"session_id", status.session_id}}}};
            return;
        case LaunchStatus::Kind::Failed: out = nlohmann::ordered_json{{"error", status.message}}; return;
    }
}

std::string launch_error_display(const LaunchError& error) {
    const auto text = kind_text(error.kind);
    if (!carries_message(error.kind)) return std::string(text.display);
    // The format text is picked at run time, so fmt cannot check it when compiling;
    // carries_message is what ensures that it has a place for the message.
    return fmt::format(fmt::runtime(text.display), error.message);
}

std::string launch_error_json(const LaunchError& error) {
    try {
        nlohmann::ordered_json out{{"type", kind_text(error.kind).name}};
        // The key is left out for the other kinds, as in {"type":"AlreadyRunning"}.
        if (carries_message(error.kind)) out["message"] = error.message;
        return json::dump(out);
    } catch (const std::exception&) {
        return launch_error_display(error);
    }
}

// On success start_game has already set the status to Running through store_running_game; on
// failure the status returns to Idle and the error goes only to the caller.
std::expected<LaunchStatus, LaunchError> launch_game(Database& db, LaunchState& state, std::int64_t game_id) {
    // Whatever this launch becomes, the resume asked before it is used up.
    std::optional<ResumeRequest> resume;
    {
        auto pending = state.resume.lock();
        if (!pending) return fail(Kind::LaunchFailed, pending.error());
        // Read and cleared under one lock. This comes before the running check, so a launch
        // refused with AlreadyRunning uses the resume up as well.
        resume = std::exchange(**pending, std::nullopt);
    }
    // A resume asked for game 7 must not load its state into game 9: that launch becomes a plain
    // start.
    if (resume && resume->game_id != game_id) resume.reset();
    {
        auto status = state.status.lock();
        if (!status) return fail(Kind::LaunchFailed, status.error());
        if ((**status).is_running()) return fail(Kind::AlreadyRunning);
    }
    {
        // The block releases the status lock before start_game, which locks the status again when
        // it stores the running game.
        auto status = state.status.lock();
        if (!status) return fail(Kind::LaunchFailed, status.error());
        **status = LaunchStatus::launching();
    }
    auto started = start_game(db, state, game_id, resume);
    if (started) return started;
    // Without this step a failed start would leave the status at Launching.
    auto status = state.status.lock();
    if (!status) return fail(Kind::LaunchFailed, status.error());
    **status = LaunchStatus::idle();
    return started;
}

// The lock on child is taken first and kept to the end, as the lock order asks, since the status
// and database locks are taken beneath it.
std::expected<LaunchStatus, std::string> refresh_launch_status(Database& db, LaunchState& state) {
    auto child = state.child.lock();
    if (!child) return std::unexpected("Erreur lock process : " + child.error());
    // With no tracked process the status may still hold the failure of a play closed by an earlier
    // call, which is told here once.
    if (!**child) return status_told(state);
    auto ended = (**child)->has_exited();
    if (!ended) {
        launcher_log()->error("Erreur vérification processus : {}", ended.error());
        give_up_process(state, **child);
        return LaunchStatus::idle();
    }
    if (!*ended) {
        forget_output_past_start(state, ***child);
        // While the game runs the status is read without being reset.
        return *lock_or_fault(state.status);
    }
    launcher_log()->info("RetroArch s'est fermé");
    // False, because the process ended by itself: its exit may be judged a failed start. On an
    // error the child stays tracked and the next refresh closes the play again.
    if (auto finished = finish_play(db, state, **child, false); !finished) return std::unexpected(finished.error());
    return status_told(state);
}

std::expected<void, std::string> stop_running_game(Database& db, LaunchState& state) {
    auto child = state.child.lock();
    if (!child) return std::unexpected("Erreur lock process : " + child.error());
    // A reference to the guarded optional, not a copy, so that finish_play clears the shared
    // field.
    if (auto& process = **child) {
        // The lock on child stays held while the emulator is given its grace period, so a refresh
        // made meanwhile waits for the stop. If terminating fails, the process stays tracked and
        // the stop can be asked again.
        if (auto ended = process->terminate(state.environment.stop_grace); !ended) {
            return std::unexpected("Erreur arrêt RetroArch : " + ended.error());
        }
        launcher_log()->info("RetroArch arrêté par l'utilisateur");
        return finish_play(db, state, process, true);
    }
    // With nothing to stop, the status is set to Idle whatever it was, which also drops a failure
    // not yet told.
    auto status = state.status.lock();
    if (!status) return std::unexpected("Erreur lock status : " + status.error());
    **status = LaunchStatus::idle();
    return {};
}

// The refresh comes first so that an emulator that has already ended is closed as a natural exit,
// failed start included, and not as one the user stopped.
std::expected<void, std::string> stop_game(Database& db, LaunchState& state) {
    const auto refreshed = refresh_launch_status(db, state);
    auto stopped = stop_running_game(db, state);
    // A play that had ended by itself keeps what it left undone for the next status request.
    if (stopped && refreshed && refreshed->kind == LaunchStatus::Kind::Failed) put(state.status, *refreshed);
    return stopped;
}

// Takes over the child process. Each field is locked and released in turn, and these are the same
// five fields that finish_play clears at the end of the play.
void store_running_game(LaunchState& state, platform::ChildProcess child, std::int64_t game_id, std::int64_t session_id,
                        PlayStart started) {
    put(state.child, std::move(child));
    put(state.status, LaunchStatus::running(game_id, session_id));
    put(state.started, std::move(started));
    put(state.game_id, game_id);
    put(state.session_id, session_id);
}

// Takes no lock of its own, so it can be called by code that already holds the connection, as
// read_fullscreen does.
std::string read_fullscreen_setting(sqlite::Connection& conn) {
    return read_setting(conn, "fullscreen").value_or("false");
}

}  // namespace korvane
