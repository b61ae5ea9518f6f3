#pragma once
// The game-folder watcher: inotify over every folder of the game-folder setting and the folders below them.
// A new game file counts once it is closed after writing, moved in or linked in; once the folders have been
// quiet for 1.5 s, what it collected is recorded in the library (watcher_reports.h) and the paths go to the page
// in one "roms_detected" event ("roms_not_recorded" when the library cannot record them). Watching begins with
// the game files that changed while nothing watched and that the library does not record (watcher_files.h).
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/database.h"
#include "scanning/scan_state.h"
#include "shell/events.h"

namespace korvane {

inline constexpr std::chrono::milliseconds roms_quiet_period{1500};
// How often the folders of the setting are looked for again: one that went away is watched once it is back.
inline constexpr std::chrono::milliseconds roms_recheck_period{2000};

// What a start does when none of the folders exists: refuse, or watch each once it appears (a drive plugged in
// after the program started).
enum class WhenNoneExists { Refuse, Wait };

// Watches folders on a thread of its own until destroyed; a folder missing at the start, or that goes away
// meanwhile, is watched once it is found again.
class RomsWatcher {
public:
    RomsWatcher(shell::AppHandle app, std::vector<std::string> folders, WhenNoneExists when = WhenNoneExists::Refuse);
    RomsWatcher(const RomsWatcher&) = delete;
    RomsWatcher& operator=(const RomsWatcher&) = delete;
    ~RomsWatcher();
    const std::vector<std::string>& folders() const { return folders_; }
    // false once the thread has ended (its folders could not be watched, or inotify failed).
    bool running() const { return running_->load(); }

private:
    std::vector<std::string> folders_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
    int stop_fd_;
    std::thread thread_;
};

// Starts watching the folders (a warning for each missing one, watched once it appears; when none exists, an error
// or a watcher that waits for them), replacing a watcher of other folders; does nothing when these are watched
// already.
std::expected<void, std::string> start_watcher(const shell::AppHandle& app, ScanState& state,
                                               const std::vector<std::string>& folders,
                                               WhenNoneExists when = WhenNoneExists::Refuse);
// The command: the folders of the game-folder setting. Answers once every folder there is watched.
std::expected<void, std::string> start_roms_watcher(const shell::AppHandle& app, Database& db, ScanState& state);
// Watching follows the game-folder setting as stored: its folders are watched (each one missing, once it appears),
// or nothing when it names none. Failures are logged.
void watch_stored_folders(const shell::AppHandle& app, Database& db, ScanState& state);
// The page's update_setting, after which watching follows a change of the game-folder setting.
std::expected<void, std::string> update_watched_setting(const shell::AppHandle& app, Database& db, ScanState& state,
                                                        const std::string& key, const std::string& value);

}  // namespace korvane
