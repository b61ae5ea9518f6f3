/*
 * Builds the rows for the commands the page can call, one function per area, and joins them in
 * command_table. Each row gives a name, a mode, the parameters and a lambda that fetches them from
 * Args and turns the operation's outcome into a Reply. Long jobs such as imports, exports and bulk
 * metadata fetches go through as_job, which registers the run in the jobs of the shared scan
 * state. get_running_jobs and wait_for_job read the same jobs, so the page can find a run it did
 * not just start.
 */
#include "commands/command_table.h"

#include "covers/cover_urls.h"
#include "maintenance/backup.h"
#include "launching/bios_checker.h"
#include "library/collections.h"
#include "input/controller_profiles.h"
#include "covers/cover_migration.h"
#include "library/emulator_overrides.h"
#include "library/favorites.h"
#include "library/game_lists.h"
#include "library/games.h"
#include "scanning/importer.h"
#include "input/input.h"
#include "launching/launcher.h"
#include "maintenance/library_maintenance.h"
#include "metadata/metadata.h"
#include "launching/netplay.h"
#include "saves/ps2_saves.h"
#include "metadata/rawg.h"
#include "saves/save_slots.h"
#include "saves/saves.h"
#include "saves/saves_folder_size.h"
#include "scanning/scanner.h"
#include "library/settings.h"
#include "platform/autostart.h"
#include "library/stats.h"
#include "metadata/thumbnails.h"
#include "maintenance/updater.h"
#include "scanning/watcher.h"

namespace korvane {
namespace {

constexpr Mode Sync = Mode::Sync;
// Used by one row, get_all_games; the other game-list commands are Sync.
constexpr Mode Listing = Mode::Listing;
constexpr Mode Async = Mode::Async;

// Moves the rows over in their given order, without looking for repeated names.
void append(std::vector<Command>& table, std::vector<Command> more) {
    for (auto& command : more) table.push_back(std::move(command));
}

// A long job with a button on the page, followed while it runs so that a screen shown again shows it as running;
// a job of the table with a busy text is refused while a run of it goes, so two never overlap.
template <class Work>
Reply as_job(const Args& a, Job job, Work work) {
    // Whether two runs of a job may overlap is decided by its spec, not by the row that calls
    // as_job.
    const JobSpec& spec = job_spec(job);
    // Without a busy text the run is only made visible and is not refused, so several runs of such
    // a job can go at once.
    if (!spec.busy_text) {
        // The name `run` looks unused but is needed: the object lives until work() has returned.
        // As an unnamed temporary it would be destroyed before work() began, and the job would no
        // longer be followed.
        const auto run = a.scan_state().jobs.follow(job);
        return work();
    }
    // Asking and registering are one call, so there is no gap between a separate check and the
    // start in which a second run could slip in.
    const auto run = a.scan_state().jobs.start(job);
    // A refused call returns before work() is called, so it has no effect beyond the rejection
    // with the busy text.
    if (!run) return reject_text(std::string(*spec.busy_text));
    // work() runs on the calling thread and ends before as_job returns, which is why the rows can
    // pass lambdas that capture by reference. If it throws, `run` is still destroyed on the way
    // out.
    return work();
}

// Each row is laid out by hand: name, mode and parameters on its first line, the call after.
// clang-format off
std::vector<Command> settings_commands() {
    // get_autostart_active declares no parameters, since it asks the platform layer and not the
    // stored settings.
    return {
        {"get_settings", Sync, {db_param()}, [](const Args& a) { return reply(query_settings(a.db())); }},
        {"update_setting", Sync, {app_param(), db_param(), scan_state_param(), text_param("key"), text_param("value")},
         [](const Args& a) {
             // Takes the app handle and the scan state besides the database, the same three
             // objects that reset_all_settings hands to watch_stored_folders. A changed setting
             // can thus reach the folder watcher as well as the library.
             return reply(update_watched_setting(a.app(), a.db(), a.scan_state(), a.text("key"), a.text("value")));
         }},
        {"get_autostart_active", Sync, {},
         [](const Args&) { return reply(platform::autostart_entry_active()); }},
    };
}

// The game lists are written without a JSON tree.
Reply reply_games(const std::expected<std::string, std::string>& games) {
    // Only the error is encoded here; a success is finished JSON text and passes through
    // unchanged.
    if (!games) return reject_text(games.error());
    return *games;
}

// Game lists, favourites, overrides, collections, deletion, covers as data URLs.
std::vector<Command> library_commands() {
    // Rows that end in reply_games get their JSON text ready made from the query, while the others
    // return values for reply() to encode. get_games_by_ids takes a list of integers, so its
    // declaration and its integers() call belong together.
    return {
        {"get_all_games", Listing, {db_param()}, [](const Args& a) { return reply_games(all_games_json(a.db())); }},
        {"get_recent_games", Sync, {db_param(), integer_param("limit")},
         [](const Args& a) { return reply_games(recent_games_json(a.db(), a.integer("limit"))); }},
        {"get_top_played_games", Sync, {db_param(), integer_param("limit")},
         [](const Args& a) { return reply_games(top_played_games_json(a.db(), a.integer("limit"))); }},
        {"get_game_index", Sync, {db_param()}, [](const Args& a) { return reply_games(game_index_json(a.db())); }},
        {"get_games_by_ids", Sync, {db_param(), integer_list_param("gameIds")},
         [](const Args& a) { return reply_games(games_by_ids_json(a.db(), a.integers("gameIds"))); }},
        {"get_library_revision", Sync, {db_param()},
         [](const Args& a) { return reply(library_revision(a.db())); }},
        {"toggle_favorite", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(toggle_favorite_query(a.db(), a.integer("gameId"))); }},
        {"get_emulator_overrides", Sync, {db_param()},
         [](const Args& a) { return reply(list_emulator_overrides(a.db())); }},
        {"set_emulator_override", Sync,
         {db_param(), text_param("consoleId"), text_param("emulatorPath"), text_param("extraArgs")},
         [](const Args& a) {
             // Three texts in a row, so a wrong order would compile: console, emulator path, then
             // extra arguments.
             return reply(upsert_emulator_override(a.db(), a.text("consoleId"), a.text("emulatorPath"),
                                                   a.text("extraArgs")));
         }},
        {"delete_emulator_override", Sync, {db_param(), text_param("consoleId")},
         [](const Args& a) { return reply(delete_emulator_override_query(a.db(), a.text("consoleId"))); }},
        {"list_collections", Sync, {db_param()}, [](const Args& a) { return reply(list_collections(a.db())); }},
        {"create_collection", Sync, {db_param(), text_param("name"), text_param("icon")},
         [](const Args& a) { return reply(create_collection(a.db(), a.text("name"), a.text("icon"))); }},
        {"delete_collection", Sync, {db_param(), integer_param("collectionId")},
         [](const Args& a) { return reply(delete_collection(a.db(), a.integer("collectionId"))); }},
        {"add_game_to_collection", Sync, {db_param(), integer_param("collectionId"), integer_param("gameId")},
         [](const Args& a) {
             // Both ids have the same type; the collection goes first, the game second.
             return reply(add_game_to_collection(a.db(), a.integer("collectionId"), a.integer("gameId")));
         }},
        {"remove_game_from_collection", Sync, {db_param(), integer_param("collectionId"), integer_param("gameId")},
         [](const Args& a) {
             // Same order as when adding: collection, then game.
             return reply(remove_game_from_collection(a.db(), a.integer("collectionId"), a.integer("gameId")));
         }},
        {"get_collection_game_ids", Sync, {db_param(), integer_param("collectionId")},
         [](const Args& a) { return reply(get_collection_game_ids(a.db(), a.integer("collectionId"))); }},
        {"get_game_collections", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(get_game_collections(a.db(), a.integer("gameId"))); }},
        {"delete_game", Sync, {db_param(), integer_param("gameId"), boolean_param("deleteFile")},
         [](const Args& a) { return reply(delete_game(a.db(), a.integer("gameId"), a.boolean("deleteFile"))); }},
        {"clear_metadata_cache", Sync, {db_param(), cache_param()},
         [](const Args& a) { return reply(clear_metadata_cache(a.db(), a.cache())); }},
        {"reset_all_settings", Sync, {app_param(), db_param(), scan_state_param()},
         [](const Args& a) {
             // The reset has to come first, because the watcher is set up again from what is
             // stored afterwards.
             auto reset = reset_all_settings(a.db());
             // Done only after a successful reset, so a failed one leaves the watcher as it was.
             if (reset) watch_stored_folders(a.app(), a.db(), a.scan_state());  // the default names no folder
             // The page hears only about the reset; the outcome of setting up the watcher is not
             // part of the answer.
             return reply(reset);
         }},
        {"get_app_log_path", Sync, {}, [](const Args&) { return reply(get_app_log_path()); }},
        {"get_artwork_data_url", Sync, {integer_param("gameId"), cache_param()},
         [](const Args& a) { return reply(get_artwork_data_url(a.integer("gameId"), a.cache())); }},
        {"get_artwork_path", Sync, {integer_param("gameId")},
         [](const Args& a) { return reply(get_artwork_path(a.integer("gameId"))); }},
    };
}

// Folder scan, import of dropped files, game-folder watcher.
std::vector<Command> scanning_commands() {
    // cancel_scan and get_scan_status are Sync while scan_folder is Async, so they can be served
    // during a scan. scan_folder works with the scan state directly, whereas import_games declares
    // it because as_job needs its jobs. A row that uses as_job without scan_state_param would skip
    // the check that this object exists.
    return {
        {"scan_folder", Async, {app_param(), scan_state_param(), text_param("path")},
         [](const Args& a) { return reply(scan_folder(a.app(), a.scan_state(), a.text("path"))); }},
        {"cancel_scan", Sync, {scan_state_param()}, [](const Args& a) { return reply(cancel_scan(a.scan_state())); }},
        {"get_scan_status", Sync, {scan_state_param()},
         [](const Args& a) { return reply(get_scan_status(a.scan_state())); }},
        {"import_games", Async, {db_param(), text_list_param("filePaths"), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::GamesImport, [&] { return reply(import_files(a.db(), a.texts("filePaths"))); }); }},
        {"start_roms_watcher", Sync, {app_param(), db_param(), scan_state_param()},
         [](const Args& a) { return reply(start_roms_watcher(a.app(), a.db(), a.scan_state())); }},
    };
}

// Launching, play sessions, BIOS and readiness.
std::vector<Command> launching_commands() {
    // All rows are Sync and, apart from the two readiness checks, work on the same launch state,
    // so launching, stopping and refreshing take turns.
    return {
        {"launch_game", Sync, {db_param(), launch_state_param(), integer_param("gameId")},
         [](const Args& a) -> Reply {
             // The launch error is a structured value and not a text, so this row unpacks the
             // outcome itself instead of passing it whole to reply().
             auto launched = launch_game(a.db(), a.launch_state(), a.integer("gameId"));
             // The error JSON is sent inside a JSON string, so the page must parse the text it
             // receives once more to get at the fields.
             if (!launched) return reject_text(launch_error_json(launched.error()));
             return reply(*launched);
         }},
        {"stop_game", Sync, {db_param(), launch_state_param()},
         [](const Args& a) { return reply(stop_game(a.db(), a.launch_state())); }},
        {"get_launch_status", Sync, {db_param(), launch_state_param()},
         [](const Args& a) { return reply(refresh_launch_status(a.db(), a.launch_state())); }},
        {"check_bios", Sync, {text_param("consoleId"), launch_state_param()},
         [](const Args& a) { return reply(check_bios(a.launch_state().environment.host(), a.text("consoleId"))); }},
        {"check_all_compatibility", Sync, {launch_state_param()},
         [](const Args& a) { return reply(check_all_compatibility(a.launch_state().environment.host())); }},
    };
}

// Metadata jobs, covers, statistics.
std::vector<Command> metadata_commands() {
    // The three bulk fetches each have a Job value of their own, so a metadata run does not count
    // as a covers or RAWG run. Fetching a single game is not followed as a job. wait_for_job is
    // Async because it lasts until the named job has ended; as a Sync command it would hold up the
    // other Sync commands for that long, get_running_jobs among them.
    return {
        {"fetch_metadata_for_game", Async, {db_param(), cache_param(), integer_param("gameId")},
         [](const Args& a) { return reply(fetch_metadata_for_game(a.db(), a.cache(), a.integer("gameId"))); }},
        {"fetch_all_metadata", Async, {app_param(), db_param(), cache_param(), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::Metadata, [&] { return reply(fetch_all_metadata(a.app(), a.db(), a.cache())); }); }},
        {"fetch_missing_artwork", Async, {app_param(), db_param(), cache_param(), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::Covers, [&] { return reply(fetch_missing_artwork(a.app(), a.db(), a.cache())); }); }},
        {"migrate_artwork_to_webp", Sync, {cache_param()},
         [](const Args& a) { return reply(migrate_all_png_to_webp(a.cache())); }},
        {"get_global_stats", Sync, {db_param()}, [](const Args& a) { return reply(query_global_stats(a.db())); }},
        {"get_game_sessions", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(query_game_sessions(a.db(), a.integer("gameId"))); }},
        {"fetch_rawg_enrichment", Async, {app_param(), db_param(), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::Rawg, [&] { return reply(enrich_with_rawg(a.app(), a.db())); }); }},
        {"get_running_jobs", Sync, {scan_state_param()},
         [](const Args& a) { return reply(a.scan_state().jobs.names()); }},
        {"wait_for_job", Async, {scan_state_param(), text_param("job")},
         [](const Args& a) { return reply(a.scan_state().jobs.wait_until_ended(a.text("job"))); }},
    };
}

// Library backup and the update check.
std::vector<Command> maintenance_commands() {
    // Both transfers are Async and run as jobs. export_library works from the app handle and
    // declares no database, while import_library takes both. The scan state is declared only for
    // as_job and is not passed on to either operation.
    return {
        {"export_library", Async, {app_param(), text_param("path"), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::LibraryExport, [&] { return reply(export_library(a.app(), a.text("path"))); }); }},
        {"import_library", Async, {app_param(), db_param(), text_param("path"), scan_state_param()},
         [](const Args& a) { return as_job(a, Job::LibraryImport, [&] { return reply(import_library(a.app(), a.db(), a.text("path"))); }); }},
        {"check_for_update", Async, {}, [](const Args&) { return reply(check_for_update()); }},
    };
}

// A single row; reading the controllers out of the input state is left to connected_controllers.
std::vector<Command> input_commands() {
    return {
        {"get_connected_controllers", Sync, {input_state_param()},
         [](const Args& a) { return reply(connected_controllers(a.input_state())); }},
    };
}

// Controller profiles stored in the library and their button mappings.
std::vector<Command> controller_commands() {
    // The mapping goes on as raw JSON, so its shape is judged by save_controller_mapping_value and
    // not by the row.
    return {
        {"get_controller_profiles", Sync, {db_param()},
         [](const Args& a) { return reply(get_controller_profiles(a.db())); }},
        {"save_controller_mapping", Sync, {db_param(), text_param("guid"), json_param("mapping")},
         [](const Args& a) { return reply(save_controller_mapping_value(a.db(), a.text("guid"), a.json("mapping"))); }},
    };
}

// Save-state slots, PlayStation 2 saves, games with saves, saves folder size.
std::vector<Command> saves_commands() {
    // Slots are addressed by game id and slot, both read as integers and passed in that order.
    // delete_save_state takes the id of one save state instead, and delete_all_save_states takes a
    // game id.
    return {
        {"create_save_state", Sync, {db_param(), integer_param("gameId"), integer_param("slot")},
         [](const Args& a) { return reply(create_save_state(a.db(), a.integer("gameId"), a.integer("slot"))); }},
        {"load_save_state", Sync, {db_param(), launch_state_param(), integer_param("gameId"), integer_param("slot")},
         [](const Args& a) {
             // Loading also needs the resume part of the launch state, which is why this row
             // declares launch_state_param and create_save_state does not.
             return reply(load_save_state(a.db(), a.launch_state().resume, a.integer("gameId"), a.integer("slot")));
         }},
        {"list_save_states", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(query_save_states(a.db(), a.integer("gameId"))); }},
        {"delete_save_state", Sync, {db_param(), integer_param("id")},
         [](const Args& a) { return reply(delete_save_state_by_id(a.db(), a.integer("id"))); }},
        {"delete_all_save_states", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(delete_all_save_states(a.db(), a.integer("gameId"))); }},
        {"list_games_with_saves", Sync, {db_param()}, [](const Args& a) { return reply(query_games_with_saves(a.db())); }},
        {"auto_index_all_ps2_saves", Sync, {db_param()},
         [](const Args& a) { return reply(auto_index_all_ps2_saves(a.db())); }},
        {"get_saves_folder_size", Sync, {}, [](const Args&) { return reply(saves_folder_size()); }},
    };
}

// Netplay over Hamachi; the launch state only lends its environment. A start waits for RetroArch's outcome.
std::vector<Command> netplay_commands() {
    // Hosting and joining are Async so that waiting for the outcome does not block the Sync
    // commands. netplay_detect_ip is Sync and takes no parameters.
    return {
        {"netplay_host", Async, {db_param(), integer_param("gameId"), launch_state_param()},
         [](const Args& a) { return reply(netplay_host(a.db(), a.launch_state().environment, a.integer("gameId"))); }},
        {"netplay_join", Async,
         {db_param(), text_param("hostIp"), int32_param("hostPort"), integer_param("gameId"), launch_state_param()},
         [](const Args& a) {
             // The port is declared as a 32-bit integer and the game id as a 64-bit one, so each
             // needs its own getter. The call puts the host address and port before the game id.
             return reply(netplay_join(a.db(), a.launch_state().environment, a.text("hostIp"), a.int32("hostPort"),
                                       a.integer("gameId")));
         }},
        {"netplay_detect_ip", Sync, {}, [](const Args&) { return reply(netplay_detect_ip_body()); }},
    };
}
// clang-format on

}  // namespace

// Each area function has to be appended here; rows of a function left out would not be in the
// table. A new command therefore goes into an existing group, or its new group gets a line of its
// own.
std::vector<Command> command_table() {
    std::vector<Command> table;
    append(table, settings_commands());
    append(table, library_commands());
    append(table, scanning_commands());
    append(table, launching_commands());
    append(table, metadata_commands());
    append(table, input_commands());
    append(table, controller_commands());
    append(table, saves_commands());
    append(table, netplay_commands());
    append(table, maintenance_commands());
    return table;
}

}  // namespace korvane
