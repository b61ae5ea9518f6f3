// The starts of the game-folder watcher (watcher.h): replacing or stopping it as the setting says.
#include "scanning/watcher.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "library/settings.h"
#include "scanning/roms_folder.h"
#include "scanning/watcher_reports.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// A warning for each missing folder; an error naming every folder when none exists, unless the watcher is to
// wait for them.
std::expected<void, std::string> check_folders_exist(const std::vector<std::string>& folders, WhenNoneExists when) {
    // With two of three folders missing, both get a warning and the start goes on; with three of
    // three, Refuse returns the error before any warning is logged.
    std::vector<std::string> missing;
    for (const auto& folder : folders) {
        std::error_code error;
        // The error is ignored on purpose of the result: a folder that cannot be examined gives
        // false and so counts as missing.
        if (!fs::exists(folder, error)) missing.push_back(folder);
    }
    if (missing.size() == folders.size() && when == WhenNoneExists::Refuse) {
        return std::unexpected(fmt::format("Dossier ROMs introuvable : {}", fmt::join(missing, ", ")));
    }
    for (const auto& folder : missing) {
        watcher_log()->warn("Dossier ROMs introuvable, surveillé dès qu'il apparaîtra : {}", folder);
    }
    return {};
}

std::vector<std::string> sorted_unique(std::vector<std::string> folders) {
    // std::unique drops only neighbouring duplicates, hence the sort: {"/b", "/a", "/b"} becomes
    // {"/a", "/b"}. The fixed order also lets two lists be compared whatever order the setting
    // gives them.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace

std::expected<void, std::string> start_watcher(const shell::AppHandle& app, ScanState& state,
                                               const std::vector<std::string>& folders, WhenNoneExists when) {
    // Refused before the folder check, where zero missing of zero folders would pass for none
    // existing.
    if (folders.empty()) return std::unexpected(std::string("Dossier ROMs non configuré"));
    if (auto exist = check_folders_exist(folders, when); !exist) return exist;
    const auto wanted = sorted_unique(folders);
    // Held from the comparison to the replacement, so two starts at once cannot both find the old
    // watcher and replace it.
    std::lock_guard lock(state.watcher.mutex);
    // A reference to the shared pointer itself, so it is empty once the reset below has run.
    const auto& running = state.watcher.watcher;
    // Same folders and still running: the watcher is left alone. One that has stopped is replaced
    // even for the same folders.
    if (running && running->running() && running->folders() == wanted) return {};
    // Gives up this hold on the old watcher before the new one is built.
    state.watcher.watcher.reset();
    for (const auto& folder : wanted) watcher_log()->info("Démarrage surveillance ROMs : {}", folder);
    state.watcher.watcher = std::make_shared<RomsWatcher>(app, wanted, when);
    return {};
}

std::expected<void, std::string> start_roms_watcher(const shell::AppHandle& app, Database& db, ScanState& state) {
    auto folders = stored_roms_folders(db, "Lock DB: ");
    if (!folders) return std::unexpected(folders.error());
    return start_watcher(app, state, *folders);
}

void watch_stored_folders(const shell::AppHandle& app, Database& db, ScanState& state) {
    auto folders = stored_roms_folders(db);
    // When the setting cannot be read, the current watcher is left as it is.
    if (!folders) return watcher_log()->warn("Watcher ROMs non suivi : {}", folders.error());
    // No folder in the setting is a request to stop, not an error as in start_watcher.
    if (folders->empty()) {
        std::lock_guard lock(state.watcher.mutex);
        state.watcher.watcher.reset();
        return;
    }
    // A folder not there yet (a drive plugged in later) is watched once it appears.
    if (auto started = start_watcher(app, state, *folders, WhenNoneExists::Wait); !started) {
        watcher_log()->warn("Watcher ROMs non démarré : {}", started.error());
    }
}

std::expected<void, std::string> update_watched_setting(const shell::AppHandle& app, Database& db, ScanState& state,
                                                        const std::string& key, const std::string& value) {
    auto updated = update_setting(db, key, value);
    // Follows the setting only once it is stored. A watcher that fails to start is logged and does
    // not alter the result, which speaks of the setting alone.
    if (updated && key == roms_folder_key) watch_stored_folders(app, db, state);
    return updated;
}

}  // namespace korvane
