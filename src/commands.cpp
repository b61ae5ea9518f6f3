/*
 * Answers the calls the page makes by name. The per-area functions build rows of name, mode,
 * declared parameters and a lambda, and command_table joins them into one vector that a Dispatcher
 * takes over. Dispatcher::invoke finds the row, refuses arguments nested too deep and posts a job
 * to the single command thread or the worker pool. There run lets decode_param check or decode the
 * declared parameters into an Args, calls the row's lambda and sends its Reply through the call's
 * responder. A lambda may ask Args only for keys its own row declares, with the matching type.
 */
#include "commands.h"

#include <exception>

#include <fmt/format.h>

#include "artwork_urls.h"
#include "backup.h"
#include "bios_checker.h"
#include "collections.h"
#include "controller_profiles.h"
#include "favorites.h"
#include "games.h"
#include "image_cache.h"
#include "importer.h"
#include "launcher.h"
#include "library_maintenance.h"
#include "metadata.h"
#include "netplay.h"
#include "rawg.h"
#include "saves.h"
#include "scanner.h"
#include "settings.h"
#include "stats.h"
#include "thumbnails.h"
#include "updater.h"
#include "support/log.h"
#include "watcher.h"

namespace korvane {
namespace {

constexpr Mode Sync = Mode::Sync;
constexpr Mode Async = Mode::Async;

// Takes the rows by value so they can be moved into the table. Names are not compared here; a
// repeated name is settled later by the Dispatcher constructor, where the first row wins.
void append(std::vector<Command>& table, std::vector<Command> more) {
    for (auto& command : more) table.push_back(std::move(command));
}

// A key is spelled twice in a row, once in the declaration and once in the lambda, and the
// compiler does not compare them. A key that was not declared makes Args throw std::logic_error,
// and the wrong getter throws std::bad_variant_access; both surface only when the command is
// called, as a rejection from run.
std::vector<Command> settings_commands() {
    return {
        {"get_settings", Sync, {db_param()}, [](const Args& a) { return reply(query_settings(a.db())); }},
        {"update_setting", Sync, {db_param(), text_param("key"), text_param("value")},
         [](const Args& a) { return reply(set_setting(a.db(), a.text("key"), a.text("value"))); }},
    };
}

// The game lists are written without a JSON tree.
Reply reply_games(const std::expected<std::string, std::string>& games) {
    // The success text is already JSON and must skip reply(), which would encode it again: [1]
    // would reach the page as the string "[1]" instead of an array.
    if (!games) return reject_text(games.error());
    return *games;
}

// Game lists, favourites, overrides, collections, deletion, covers as data URLs.
std::vector<Command> library_commands() {
    // All these rows are Sync, so two edits from the page, such as a favourite toggle and a
    // collection change, do not run at the same time. Rows that end in reply_games return finished
    // JSON text; the others return values that reply() still has to encode. A new row must pick
    // the one that fits its result.
    return {
        {"get_all_games", Sync, {db_param()}, [](const Args& a) { return reply_games(all_games_json(a.db())); }},
        {"get_recent_games", Sync, {db_param(), integer_param("limit")},
         [](const Args& a) { return reply_games(recent_games_json(a.db(), a.integer("limit"))); }},
        {"get_top_played_games", Sync, {db_param(), integer_param("limit")},
         [](const Args& a) { return reply_games(top_played_games_json(a.db(), a.integer("limit"))); }},
        {"toggle_favorite", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(toggle_favorite_query(a.db(), a.integer("gameId"))); }},
        {"get_emulator_overrides", Sync, {db_param()},
         [](const Args& a) { return reply(list_emulator_overrides(a.db())); }},
        {"set_emulator_override", Sync,
         {db_param(), text_param("consoleId"), text_param("emulatorPath"), text_param("extraArgs")},
         [](const Args& a) {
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
             // Both ids are 64-bit integers, so swapping them would still compile. The collection
             // comes first, then the game.
             return reply(add_game_to_collection(a.db(), a.integer("collectionId"), a.integer("gameId")));
         }},
        {"remove_game_from_collection", Sync, {db_param(), integer_param("collectionId"), integer_param("gameId")},
         [](const Args& a) {
             // Same argument order as add_game_to_collection: collection first, then game.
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
        {"reset_all_settings", Sync, {db_param()}, [](const Args& a) { return reply(reset_all_settings(a.db())); }},
        {"get_app_log_path", Sync, {}, [](const Args&) { return reply(get_app_log_path()); }},
        {"get_artwork_data_url", Sync, {integer_param("gameId"), cache_param()},
         [](const Args& a) { return reply(get_artwork_data_url(a.integer("gameId"), a.cache())); }},
        {"get_artwork_path", Sync, {integer_param("gameId")},
         [](const Args& a) { return reply(get_artwork_path(a.integer("gameId"))); }},
    };
}

// Folder scan, import of dropped files, game-folder watcher.
std::vector<Command> scanning_commands() {
    // scan_folder runs on the worker pool while cancel_scan and get_scan_status run on the command
    // thread. This split lets a scan be cancelled or queried while it goes; with scan_folder as
    // Sync, both would wait in line until it had ended. The three share one ScanState.
    return {
        {"scan_folder", Async, {app_param(), scan_state_param(), text_param("path")},
         [](const Args& a) { return reply(scan_folder(a.app(), a.scan_state(), a.text("path"))); }},
        {"cancel_scan", Sync, {scan_state_param()}, [](const Args& a) { return reply(cancel_scan(a.scan_state())); }},
        {"get_scan_status", Sync, {scan_state_param()},
         [](const Args& a) { return reply(get_scan_status(a.scan_state())); }},
        {"import_games", Async, {db_param(), text_list_param("filePaths")},
         [](const Args& a) { return reply(import_files(a.db(), a.texts("filePaths"))); }},
        {"start_roms_watcher", Sync, {app_param(), db_param(), scan_state_param()},
         [](const Args& a) { return reply(start_roms_watcher(a.app(), a.db(), a.scan_state())); }},
    };
}

// Launching, play sessions, BIOS and readiness.
std::vector<Command> launching_commands() {
    // These rows are Sync, so starting, stopping and refreshing the status take turns on the
    // command thread and do not overlap on the shared LaunchState. The two readiness checks use
    // that state only to reach its host environment.
    return {
        {"launch_game", Sync, {db_param(), launch_state_param(), integer_param("gameId")},
         [](const Args& a) -> Reply {
             // The error here is not plain text, so it cannot go through reply() like the others
             // and is turned into text first.
             auto launched = launch_game(a.db(), a.launch_state(), a.integer("gameId"));
             // reject_text wraps that text in a JSON string once more, so the page gets a string
             // holding the error: {"a":1} arrives as "{\"a\":1}" and has to be parsed a second
             // time.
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
    // The fetch commands are Async, so the command thread stays free for other calls while they
    // work. The WebP migration and the statistics are Sync: whatever is queued on the command
    // thread after them waits until they return.
    return {
        {"fetch_metadata_for_game", Async, {db_param(), cache_param(), integer_param("gameId")},
         [](const Args& a) { return reply(fetch_metadata_for_game(a.db(), a.cache(), a.integer("gameId"))); }},
        {"fetch_all_metadata", Async, {app_param(), db_param(), cache_param()},
         [](const Args& a) { return reply(fetch_all_metadata(a.app(), a.db(), a.cache())); }},
        {"fetch_missing_artwork", Async, {app_param(), db_param(), cache_param()},
         [](const Args& a) { return reply(fetch_missing_artwork(a.app(), a.db(), a.cache())); }},
        {"migrate_artwork_to_webp", Sync, {cache_param()},
         [](const Args& a) { return reply(migrate_all_png_to_webp(a.cache())); }},
        {"get_global_stats", Sync, {db_param()}, [](const Args& a) { return reply(query_global_stats(a.db())); }},
        {"get_game_sessions", Sync, {db_param(), integer_param("gameId")},
         [](const Args& a) { return reply(query_game_sessions(a.db(), a.integer("gameId"))); }},
        {"fetch_rawg_enrichment", Async, {app_param(), db_param()},
         [](const Args& a) { return reply(enrich_with_rawg(a.app(), a.db())); }},
    };
}

// Library backup and the update check.
std::vector<Command> maintenance_commands() {
    // Export and import hold the command thread until they finish, so no other Sync command runs
    // in the middle of them; Async commands still can. The update check needs no parameters and
    // goes to the worker pool.
    return {
        {"export_library", Sync, {db_param(), text_param("path")},
         [](const Args& a) { return reply(export_library(a.db(), a.text("path"))); }},
        {"import_library", Sync, {db_param(), text_param("path")},
         [](const Args& a) { return reply(import_library(a.db(), a.text("path"))); }},
        {"check_for_update", Async, {}, [](const Args&) { return reply(check_for_update()); }},
    };
}

std::vector<Command> input_commands() {
    return {
        {"get_connected_controllers", Sync, {input_state_param()},
         [](const Args& a) {
             // The object returned by lock() lives until the lambda returns, so the controllers
             // are copied while it is still held.
             auto list = a.input_state().controllers->lock();
             // If lock() gives no access, the page receives an empty array rather than a
             // rejection, the same answer as when no controller is connected.
             return reply(list ? **list : std::vector<ConnectedController>{});
         }},
    };
}

// Controller profiles stored in the library and their button mappings.
std::vector<Command> controller_commands() {
    // The mapping is declared as raw JSON, so decode_param only makes sure the key is there. Its
    // shape is checked inside the row.
    return {
        {"get_controller_profiles", Sync, {db_param()},
         [](const Args& a) { return reply(get_controller_profiles(a.db())); }},
        {"save_controller_mapping", Sync, {db_param(), text_param("guid"), json_param("mapping")},
         [](const Args& a) -> Reply {
             // Reading the mapping comes before any call on the database, so a malformed one is
             // refused with nothing saved.
             auto mapping = read_controller_mapping(a.json("mapping"));
             if (!mapping) {
                 // Written by hand in the same form as invalid_args, since the lambda has no
                 // access to its own Command. If the command is renamed, this text has to follow.
                 return reject_text(fmt::format("invalid args `mapping` for command `save_controller_mapping`: {}",
                                                mapping.error()));
             }
             return reply(save_controller_mapping(a.db(), a.text("guid"), *mapping));
         }},
    };
}

// Save-state slots, PlayStation 2 saves, games with saves, saves folder size.
std::vector<Command> saves_commands() {
    // The slot is a 64-bit integer like the game id, so the order of game first, slot second is
    // not checked by the compiler. delete_save_state is addressed by the id of the save state
    // itself, not by game and slot.
    return {
        {"create_save_state", Sync, {db_param(), integer_param("gameId"), integer_param("slot")},
         [](const Args& a) { return reply(create_save_state(a.db(), a.integer("gameId"), a.integer("slot"))); }},
        {"load_save_state", Sync, {db_param(), integer_param("gameId"), integer_param("slot")},
         [](const Args& a) { return reply(load_save_state(a.db(), a.integer("gameId"), a.integer("slot"))); }},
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

// Netplay over Hamachi; the launch state only lends its host locations and clock.
std::vector<Command> netplay_commands() {
    // Parameters are fetched by key, so their order in the row need not match the order of the
    // call. It only decides which faulty parameter is reported first.
    return {
        {"netplay_host", Sync, {db_param(), integer_param("gameId"), launch_state_param()},
         [](const Args& a) { return reply(netplay_host(a.db(), a.launch_state().environment, a.integer("gameId"))); }},
        {"netplay_join", Sync,
         {db_param(), text_param("hostIp"), int32_param("hostPort"), integer_param("gameId"), launch_state_param()},
         [](const Args& a) {
             // hostPort is declared as Int32 and must be read with int32(). integer() looks for a
             // 64-bit value in the variant and would throw.
             return reply(netplay_join(a.db(), a.launch_state().environment, a.text("hostIp"), a.int32("hostPort"),
                                       a.integer("gameId")));
         }},
        {"netplay_detect_ip", Sync, {}, [](const Args&) { return reply(netplay_detect_ip_body()); }},
    };
}

// For a state parameter the key is never looked up in the payload; it only names the field in the
// rejection when that object is absent.
ParamSpec param(std::string key, ParamKind kind) { return ParamSpec{std::move(key), kind}; }

// Puts the parameter and the command in front of the detail. A call of get_recent_games without
// its limit gives: invalid args `limit` for command `get_recent_games`: command get_recent_games
// missing required key limit.
std::string invalid_args(const ParamSpec& param, const Command& command, const std::string& detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", param.key, command.name, detail);
}

// The accessors of Args dereference these pointers without a test, so this check has to pass
// before the command's lambda runs.
bool state_present(const ParamSpec& param, const SharedState& state) {
    switch (param.kind) {
        case ParamKind::Db: return state.db != nullptr;
        case ParamKind::ScanState: return state.scan != nullptr;
        case ParamKind::LaunchState: return state.launch != nullptr;
        case ParamKind::InputState: return state.input != nullptr;
        case ParamKind::Cache: return state.cache != nullptr;
        // Kinds with no pointer in SharedState count as present. A new state kind needs its own
        // case here and in decode_param, or its null pointer would go unnoticed.
        default: return true;
    }
}

// Turns one JSON value into the variant alternative that the matching Args getter expects. A value
// the reader refuses comes back as its error text, and decode_param adds the parameter and command
// names.
std::expected<Args::Value, std::string> read_argument(ParamKind kind, const nlohmann::json& value) {
    // The readers return different value types, so a generic lambda brings them all to one result
    // type.
    auto wrap = [](auto decoded) -> std::expected<Args::Value, std::string> {
        if (!decoded) return std::unexpected(decoded.error());
        return Args::Value(std::move(*decoded));
    };
    // Integer and Int32 are kept as separate alternatives of the variant; nothing widens one into
    // the other later.
    switch (kind) {
        case ParamKind::Integer: return wrap(json::read_i64(value));
        case ParamKind::Int32: return wrap(json::read_i32(value));
        case ParamKind::Boolean: return wrap(json::read_bool(value));
        case ParamKind::Text: return wrap(json::read_string(value));
        case ParamKind::TextList: return wrap(json::read_string_list(value));
        // Json is kept as it came, whatever its shape. State and App kinds would land here too,
        // but decode_param returns before calling this for them.
        default: return Args::Value(value);
    }
}

}  // namespace

// The text becomes a JSON string value and is not parsed, so quotes and line breaks in it are
// escaped. Wrapping it in std::unexpected puts it on the error side of Reply; returned as a plain
// string it would count as a successful answer.
Reply reject_text(const std::string& text) { return std::unexpected(json::dump(nlohmann::ordered_json(text))); }

// Shared objects and the app handle have fixed keys, because the program supplies them and the
// page does not send them.
ParamSpec db_param() { return param("db", ParamKind::Db); }
ParamSpec scan_state_param() { return param("scanState", ParamKind::ScanState); }
ParamSpec launch_state_param() { return param("launchState", ParamKind::LaunchState); }
ParamSpec input_state_param() { return param("inputState", ParamKind::InputState); }
ParamSpec cache_param() { return param("cache", ParamKind::Cache); }
ParamSpec app_param() { return param("app", ParamKind::App); }
// From here on the key is the name the page must use in its arguments, spelled exactly the same,
// including upper and lower case.
ParamSpec integer_param(std::string key) { return param(std::move(key), ParamKind::Integer); }
ParamSpec int32_param(std::string key) { return param(std::move(key), ParamKind::Int32); }
ParamSpec boolean_param(std::string key) { return param(std::move(key), ParamKind::Boolean); }
ParamSpec text_param(std::string key) { return param(std::move(key), ParamKind::Text); }
ParamSpec text_list_param(std::string key) { return param(std::move(key), ParamKind::TextList); }
// For arguments with a structure of their own; the operation that receives the value has to check
// it.
ParamSpec json_param(std::string key) { return param(std::move(key), ParamKind::Json); }

// The order of the groups matters only if two rows share a name, since the earlier one is then the
// one that gets called.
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

// Checks one declared parameter and, if it comes from the payload, stores its value in args. State
// objects and the app handle are not stored, because Args already holds them. Success returns an
// empty expected.
std::expected<void, std::string> decode_param(const ParamSpec& param, const Command& command,
                                              const shell::Call& call, SharedState& state, Args& args) {
    switch (param.kind) {
        case ParamKind::Db:
        case ParamKind::ScanState:
        case ParamKind::LaunchState:
        case ParamKind::InputState:
        case ParamKind::Cache:
            // Returning here keeps state parameters away from the payload checks below, so a
            // command that declares nothing else accepts any payload, even null or raw bytes.
            if (state_present(param, state)) return {};
            return std::unexpected(fmt::format(
                "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
                "command",
                param.key, command.name));
        // The handle is not checked: the command gets whatever set_app had stored when the run
        // began.
        case ParamKind::App: return {};
        default: break;
    }
    // A bytes payload has no keys to look up, so any parameter expected from the page is refused
    // at once with its own message.
    if (call.bytes_payload) {
        return std::unexpected(invalid_args(
            param, command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        command.name, param.key)));
    }
    // Arguments that are not an object, such as null or an array, are reported like a missing key.
    // A key that is present with the value null passes and is left to the reader for its kind.
    if (!call.args.is_object() || !call.args.contains(param.key)) {
        return std::unexpected(
            invalid_args(param, command, fmt::format("command {} missing required key {}", command.name, param.key)));
    }
    // The check above makes at() certain to find the key.
    auto value = read_argument(param.kind, call.args.at(param.key));
    if (!value) return std::unexpected(invalid_args(param, command, value.error()));
    args.set(param.key, std::move(*value));
    return {};
}

// The rows are moved into table_, so the loop must read the member and not the emptied parameter.
// The table is not changed afterwards, which keeps the stored indexes and the references held by
// queued jobs valid.
Dispatcher::Dispatcher(SharedState& state, std::vector<Command> table) : state_(state), table_(std::move(table)) {
    // emplace leaves an existing entry alone, so of two rows with the same name only the first can
    // be reached.
    for (std::size_t i = 0; i < table_.size(); ++i) by_name_.emplace(table_[i].name, i);
}

// Members are destroyed in reverse order of declaration, so the two thread pools go first, while
// the table, the mutex and the app handle that jobs use still exist. Keep the pools last in the
// class.
Dispatcher::~Dispatcher() = default;

// Takes the lock because run reads the handle from pool threads. A call that is already running
// keeps the copy it started with.
void Dispatcher::set_app(shell::AppHandle app) {
    std::lock_guard lock(app_mutex_);
    app_ = std::move(app);
}

// Returns a copy, so the mutex is released before the command starts and a long command does not
// block set_app.
shell::AppHandle Dispatcher::app() const {
    std::lock_guard lock(app_mutex_);
    return app_;
}

// Runs on the caller's thread and only looks up, checks the depth and queues; the operation itself
// runs later on a pool thread.
bool Dispatcher::invoke(shell::Call&& call) {
    auto found = by_name_.find(call.command);
    // The call has not been moved from at this point, so the caller still holds its responder and
    // can answer an unknown name itself.
    if (found == by_name_.end()) return false;
    const Command& command = table_[found->second];
    if (json::nests_deeper_than(call.args, shell::max_call_nesting)) {
        // Refused before anything copies, dumps or walks the arguments recursively.
        call.responder.reject(reject_text(fmt::format("invalid args for command `{}`: nested deeper than {} levels",
                                                      command.name, shell::max_call_nesting))
                                  .error());
        // True although the call was rejected: the name is known and the answer has been sent.
        // False is kept for unknown names.
        return true;
    }
    // The call is moved into the job because the caller's object may be gone when it runs. The
    // command is held by reference, which points into table_ and not into the call.
    auto job = [this, &command, call = std::move(call)] { run(command, call); };
    // Async jobs can overlap each other and the Sync command in progress, so what they share must
    // be guarded by the operations themselves.
    if (command.mode == Mode::Async) {
        workers_.post(std::move(job));
    } else {
        command_thread_.post(std::move(job));
    }
    return true;
}

void Dispatcher::run(const Command& command, const shell::Call& call) {
    // A default Reply is a success holding an empty string, so it tests true until a parameter
    // fails.
    Reply answer;
    // Decoding and the command both run inside the try, so an exception from either still ends in
    // a rejection and the page is not left waiting.
    try {
        Args args(state_, app());
        for (const auto& param : command.params) {
            // The first failing parameter ends the loop; later ones are neither decoded nor
            // reported.
            if (auto decoded = decode_param(param, command, call, state_, args); !decoded) {
                answer = reject_text(decoded.error());
                break;
            }
        }
        // Skipped when a parameter failed, so the lambda runs only with all its declared
        // parameters checked.
        if (answer) answer = command.run(args);
    } catch (const std::exception& error) {
        log::target("korvane_lib")->error("Commande {} interrompue : {}", command.name, error.what());
        answer = reject_text(fmt::format("Erreur interne de la commande {} : {}", command.name, error.what()));
    } catch (...) {
        log::target("korvane_lib")->error("Commande {} interrompue par une erreur inconnue", command.name);
        answer = reject_text(fmt::format("Erreur interne de la commande {}", command.name));
    }
    // Answering happens after the try block, so an exception thrown while resolving cannot lead to
    // a second answer through the handlers above.
    if (answer) {
        call.responder.resolve(std::move(*answer));
    } else {
        call.responder.reject(std::move(answer.error()));
    }
}

}  // namespace korvane
