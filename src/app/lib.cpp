#include "app/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/app_config.h"
#include "shell/shell.h"
#include "covers/cover_migration.h"
#include "library/game_lists.h"
#include "library/games.h"
#include "scanning/importer.h"
#include "input/input.h"
#include "launching/play_recovery.h"
#include "platform/data_dir.h"
#include "platform/single_instance.h"
#include "scanning/roms_folder.h"
#include "maintenance/library_maintenance.h"
#include "saves/save_leftovers.h"
#include "library/settings.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "scanning/watcher.h"

namespace korvane {
namespace {

constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

const auto& lib_log() { return log::logger(log::Target::Core); }

void write_fatal(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Runs body on a new thread with the given stack size and waits for it.
template <class Result>
std::expected<Result, std::string> run_on_thread_with_stack(std::size_t stack_size, std::function<Result()> body) {
    struct job {
        std::function<Result()> body;
        std::optional<Result> result;
    } work{std::move(body), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    auto entry = [](void* raw) -> void* {
        auto* state = static_cast<job*>(raw);
        state->result.emplace(state->body());
        return nullptr;
    };
    int error = pthread_create(&thread, &attributes, entry, &work);
    pthread_attr_destroy(&attributes);
    if (error != 0) return std::unexpected(os_error_text(error));
    pthread_setname_np(thread, "generated-context");
    pthread_join(thread, nullptr);
    if (!work.result) return std::unexpected(std::string("no result"));
    return std::move(*work.result);
}

void webp_migration_thread(CoverDataUrlCache& cache) {
    const unsigned converted = migrate_all_png_to_webp(cache);
    if (converted > 0) lib_log()->info("Migration WebP au démarrage : {} jaquette(s) converties", converted);
}

int stop_without_database(const std::string& error) {
    write_fatal(fmt::format("Erreur fatale : impossible d'initialiser la base de données: {}", debug_quoted(error)));
    return startup_failure_status;
}

// The database, opened beside the configuration thread and the toolkit's start; joined before the window is made.
class DatabaseOpening {
public:
    explicit DatabaseOpening(SharedState& state) : state_(state), opening_([this] { opened_ = database_new(); }) {}

    std::expected<void, std::string> ready() {
        if (opening_.joinable()) take();
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    void take() {
        opening_.join();
        if (!*opened_) {
            error_ = opened_->error();
            return;
        }
        state_.db = std::move(**opened_);
    }

    SharedState& state_;
    std::optional<std::expected<std::unique_ptr<Database>, std::string>> opened_;
    std::optional<std::string> error_;
    std::jthread opening_;  // last: it writes opened_
};

// Ends the process at once, its logs written out: what the toolkit keeps to the end is not taken back piece by
// piece.
[[noreturn]] void end_process() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::_Exit(0);
}

// The data folder taken for this program, or none when another program holds it: that one is asked to bring its
// window forward, or where it cannot be, the user is told that it is open.
std::optional<platform::DataFolderLock> take_data_folder() {
    const auto folder = platform::data_dir_path();
    if (!folder) return platform::DataFolderLock();
    auto claim = platform::claim_data_folder(*folder);
    if (auto* lock = std::get_if<platform::DataFolderLock>(&claim)) return std::move(*lock);
    if (std::get<platform::HeldElsewhere>(claim).window_brought_forward) {
        lib_log()->info("{}", platform::window_brought_forward_text);
    } else {
        write_fatal(platform::already_open_text);
        (void)shell::show_lone_message("Korvane", platform::already_open_text);
    }
    return std::nullopt;
}

}  // namespace

PreparedReply game_index_while_unchanged(Database& db) {
    auto revision = library_revision(db);  // read first: a change in between makes the list look stale
    auto index = game_index_json(db);
    return [revision = std::move(revision), index = std::move(index), &db]() mutable -> std::optional<Reply> {
        const auto now = library_revision(db);
        if (!revision || !index || !now || *now != *revision) return std::nullopt;
        return std::move(*index);
    };
}

std::expected<void, std::string> read_game_index_ahead(Dispatcher& dispatcher, Database& db) {
    auto ahead = std::async(std::launch::async, game_index_while_unchanged, std::ref(db)).share();
    return dispatcher.prepare_reply("get_game_index", [ahead] { return ahead.get()(); });
}

void setup_hook(const shell::AppHandle& app, SharedState& state, Dispatcher& dispatcher) {
    dispatcher.set_app(app);
    // Before any call: a launch's own session must not be taken for one a crash left open.
    recover_unwatched_plays(*state.db);
    start_gamepad_thread(app, *state.input);
    remove_abandoned_import_files(stored_roms_folders(*state.db).value_or(std::vector<std::string>{}));
    sweep_save_leftovers(*state.db);
    settle_interrupted_game_deletions(*state.db);
    // The page's first call, read while the web process starts. Read after the steps above, which would otherwise
    // wait on the main thread for the read's lock while the view is being shown.
    if (auto offered = read_game_index_ahead(dispatcher, *state.db); !offered)
        lib_log()->error("Lecture anticipée de la liste des jeux refusée : {}", offered.error());
    watch_stored_folders(app, *state.db, *state.scan);
    std::thread(webp_migration_thread, std::ref(*state.cache)).detach();
}

int run(const StartOptions& options) {
    // First of all: a start on a data folder another program holds changes nothing.
    auto data_folder = take_data_folder();
    if (!data_folder) end_process();
    SharedState state;
    state.scan = std::make_unique<ScanState>();
    state.input = std::make_unique<InputState>();
    state.launch = std::make_unique<LaunchState>();
    state.cache = std::make_unique<CoverDataUrlCache>();
    Dispatcher dispatcher(state, command_table());
    DatabaseOpening database(state);

    auto context = run_on_thread_with_stack<shell::ApplicationContext>(configuration_stack_size,
                                                                       [] { return build_generated_context(); });
    if (!context) {
        if (auto ready = database.ready(); !ready) return stop_without_database(ready.error());
        write_fatal(fmt::format("unable to create thread with 8MiB stack: {}", context.error()));
        return startup_failure_status;
    }

    auto handler = [&dispatcher](shell::Call&& call) { return dispatcher.invoke(std::move(call)); };
    auto setup = [&state, &dispatcher](shell::AppHandle app) { setup_hook(app, state, dispatcher); };
    auto serve_requests = [&data_folder](shell::BringForward forward) {
        data_folder->serve_window_requests(std::move(forward));
    };
    shell::RunOptions run_options{options.automation, [&database] { return database.ready(); }, serve_requests};
    auto ran = shell::run_application(*context, handler, setup, std::move(run_options));
    if (!ran) {
        if (auto ready = database.ready(); !ready) return stop_without_database(ready.error());
        write_fatal(fmt::format("Erreur lors du lancement de l'application: {}", ran.error()));
        return startup_failure_status;
    }
    // The process ends with the window: running jobs and background threads are not waited for. Only the folder
    // is let go first, its socket removed.
    data_folder.reset();
    end_process();
}

}  // namespace korvane
