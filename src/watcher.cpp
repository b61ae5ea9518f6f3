/*
 * Watches the ROM folders with inotify on a thread of its own and emits one roms_detected event
 * per burst of new files. start_watcher replaces the running RomsWatcher only when the folder set
 * changed or its thread ended. That thread runs a WatchLoop: notifications add or drop watched
 * folders and collect ROM paths, and the paths go out once no notification has come for
 * roms_quiet_period. The destructor stops the loop through an eventfd, and a shared flag tells
 * whether it still runs.
 */
#include "watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "console_recognition.h"
#include "consoles.h"
#include "roms_folder.h"
#include "settings.h"
#include "support/file_descriptor.h"
#include "support/json.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

const auto& watcher_log() {
    static const auto logger = log::target("korvane_lib::watcher");
    return logger;
}

// Every notification resets the quiet period; closes after writing and moves in report files.
constexpr std::uint32_t watch_mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_MOVED_FROM |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// The watcher thread's state: inotify descriptor, watched folders and the paths collected since the last event.
class WatchLoop {
public:
    WatchLoop(shell::AppHandle app, int stop_fd) : app_(std::move(app)), stop_fd_(stop_fd) {}

    // false when watching could not begin.
    bool run(const std::vector<std::string>& folders) {
        if (inotify_.get() < 0) {
            watcher_log()->error("Erreur création watcher : {}", os_error_text(errno));
            return false;
        }
        std::vector<std::string> watched_folders;
        for (const auto& folder : folders) {
            // Files present at the start are not reported, only later arrivals. One folder that
            // cannot be watched does not stop the others.
            if (auto watched = watch_tree(folder, false); !watched) {
                watcher_log()->error("Erreur démarrage watcher : {}", watched.error());
            } else {
                watched_folders.push_back(folder);
            }
        }
        if (watched_folders.empty()) return false;
        for (const auto& folder : watched_folders) watcher_log()->info("Watcher actif sur : {}", folder);
        loop();
        return true;
    }

private:
    using clock = std::chrono::steady_clock;

    struct WatchedFolder {
        fs::path path;
        dev_t device;
        ino_t inode;
    };

    static std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
        struct stat info {};
        // stat follows links, so a link and its target have the same identity.
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return std::pair{info.st_dev, info.st_ino};
    }

    // Whether the folder watched as wd is still found at the path it was watched under.
    bool still_in_place(const WatchedFolder& folder) const {
        // A path that is gone gives nullopt, which equals no pair, and so counts as moved.
        return identity(folder.path) == std::pair{folder.device, folder.inode};
    }

    std::expected<void, std::string> watch_tree(const fs::path& folder, bool report_files) {
        // The watch is set before the listing below, so a file arriving in between is seen by one
        // or the other; collect drops the duplicate. inotify answers the same wd for a folder it
        // already watches, whatever path led there.
        const int wd = inotify_add_watch(inotify_.get(), folder.c_str(), watch_mask);
        if (wd < 0) return std::unexpected(fmt::format("{} : {}", path_to_text_lossy(folder), os_error_text(errno)));
        const auto known = folders_.find(wd);
        // Stops the recursion too: a link inside /roms that points to /roms gives the root's wd
        // and goes no deeper.
        if (known != folders_.end() && still_in_place(known->second)) return {};  // a link to a watched folder
        const auto id = identity(folder);
        if (!id) return {};
        folders_[wd] = WatchedFolder{folder, id->first, id->second};  // new, or renamed inside the tree
        std::error_code error;
        if (!fs::is_directory(folder, error)) return {};
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            const fs::path path = folder / entry->path().filename();
            std::error_code status_error;
            const auto status = fs::status(path, status_error);
            if (fs::is_directory(status)) {
                if (auto watched = watch_tree(path, report_files); !watched) {
                    watcher_log()->warn("Erreur watcher : {}", watched.error());
                }
            } else if (report_files && fs::is_regular_file(status)) {
                collect(path);
            }
        }
        return {};
    }

    // A folder moved out of the watched trees: it and the folders below it are watched no more.
    void forget_tree(const fs::path& gone) {
        // The slash keeps siblings out: forgetting /roms/gb must not drop /roms/gba.
        const std::string prefix = gone.native() + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& path = it->second.path.native();
            if (path == gone.native() || path.starts_with(prefix)) {
                // The kernel answers with IN_IGNORED for this wd; handle no longer finds it and
                // skips it.
                inotify_rm_watch(inotify_.get(), it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void collect(const fs::path& path) {
        if (!is_rom_file(path)) return;
        std::string text = path_to_text_lossy(path);
        // One file can be notified several times in a burst, or found by both a listing and a
        // notification.
        if (std::find(pending_.begin(), pending_.end(), text) != pending_.end()) return;
        watcher_log()->info("Nouveau ROM détecté : {}", text);
        pending_.push_back(std::move(text));
    }

    void loop() {
        std::optional<clock::time_point> last_notification;
        for (;;) {
            int timeout = -1;
            if (!pending_.empty() && last_notification) {
                const auto left = roms_quiet_period - (clock::now() - *last_notification);
                // Rounded up, since a wait cut to 0 ms with 0.4 ms left would send before the
                // period is over; kept from going negative, since poll takes a negative timeout as
                // endless.
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
            std::array<pollfd, 2> fds{{{inotify_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                watcher_log()->warn("Erreur watcher : {}", os_error_text(errno));
                return;
            }
            // Checked before any notification is read, so a stop takes effect even in a steady
            // stream of them; pending paths are then dropped unsent.
            if (fds[1].revents != 0) return;
            if (ready == 0) {
                send_pending();
                continue;
            }
            if (!read_notifications()) return;
            last_notification = clock::now();
        }
    }

    // false once nothing more can be delivered.
    bool read_notifications() {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR) return true;
            watcher_log()->warn("Erreur watcher : {}", os_error_text(errno));
            return false;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            handle(*event);
            // Events vary in length: len counts the name with its padding, 0 without a name. A
            // 16-byte header with len 16 moves on by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // With the last folder forgotten or deleted no watch is left to notify, and the thread
        // ends; start_watcher then sees it as not running.
        return !folders_.empty();
    }

    void handle(const inotify_event& event) {
        // This event carries wd -1, which no folder has, so it must be handled before the lookup.
        if (event.mask & IN_Q_OVERFLOW) {
            watcher_log()->warn("Erreur watcher : {}", "trop de notifications, certaines sont perdues");
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;
        // The kernel has already removed the watch, for example because the folder was deleted.
        if (event.mask & IN_IGNORED) {
            folders_.erase(folder);
            return;
        }
        if (event.mask & IN_MOVE_SELF) {
            // After a rename inside the watched trees, the parent's IN_MOVED_TO came first and
            // watch_tree stored the new path, so the folder is in place. The path is copied
            // because forget_tree erases the entry that holds it.
            if (!still_in_place(folder->second)) forget_tree(fs::path(folder->second.path));
            return;
        }
        const fs::path path = event.len > 0 ? folder->second.path / event.name : folder->second.path;
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
            // Files may have landed in the folder before its watch existed, so those found by the
            // listing are reported.
            if (auto watched = watch_tree(path, true); !watched) {
                watcher_log()->warn("Erreur watcher : {}", watched.error());
            }
        } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            collect(path);
        } else if ((event.mask & IN_CREATE) && is_link_to_existing_file(path)) {
            collect(path);  // complete at once, like a file moved in: no close after writing follows
        }
    }

    // A symbolic link to anything but a folder, or a new hard link to a file that was there before.
    static bool is_link_to_existing_file(const fs::path& path) {
        struct stat info {};
        // lstat describes the link itself; a dangling link counts as a file. A file newly written
        // has one link, a hard-linked one at least two.
        if (::lstat(path.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) return !(::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
        return S_ISREG(info.st_mode) && info.st_nlink > 1;
    }

    void send_pending() {
        if (pending_.empty()) return;
        watcher_log()->info("{} nouveau(x) ROM(s) détecté(s), déclenchement scan", pending_.size());
        app_.emit("roms_detected", nlohmann::json{{"count", pending_.size()}, {"paths", pending_}});
        pending_.clear();
    }

    shell::AppHandle app_;
    int stop_fd_;
    // Non-blocking, so that a read with nothing to fetch returns EAGAIN instead of keeping the
    // thread from the stop signal.
    FileDescriptor inotify_{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    std::map<int, WatchedFolder> folders_;
    std::vector<std::string> pending_;
};

// The folders that exist; the missing ones are named in the error when none exists, else in a warning each.
std::expected<std::vector<std::string>, std::string> existing_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> existing, missing;
    for (const auto& folder : folders) {
        std::error_code error;
        (fs::exists(folder, error) ? existing : missing).push_back(folder);
    }
    if (existing.empty()) {
        return std::unexpected(fmt::format("Dossier ROMs introuvable : {}", fmt::join(missing, ", ")));
    }
    for (const auto& folder : missing) watcher_log()->warn("Dossier ROMs introuvable, non surveillé : {}", folder);
    return existing;
}

// Gives one form for comparison: {b, a, b} and {a, b} both become {a, b}, so reordering the
// folders restarts nothing.
std::vector<std::string> sorted_unique(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

}  // namespace

bool is_rom_file(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.empty() || !is_valid_utf8(extension)) return false;
    const std::string lowered = lowercase_text(std::string_view(extension).substr(1));
    return is_rom_extension(lowered);
}

RomsWatcher::RomsWatcher(shell::AppHandle app, std::vector<std::string> folders)
    : folders_(std::move(folders)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
    // The thread captures copies and not this object, and run returns only once watching has ended
    // or could not begin.
    thread_ = std::thread([app = std::move(app), folders = folders_, stop_fd = stop_fd_, running = running_] {
        const bool watched = WatchLoop(app, stop_fd).run(folders);
        running->store(false);
        if (watched) watcher_log()->info("Watcher ROMs arrêté");
    });
}

RomsWatcher::~RomsWatcher() {
    const std::uint64_t one = 1;
    // A non-zero count makes the eventfd readable, which wakes poll.
    if (::write(stop_fd_, &one, sizeof one) < 0) watcher_log()->warn("Erreur watcher : {}", os_error_text(errno));
    // Joined before the close, since the loop polls this descriptor until it returns.
    thread_.join();
    ::close(stop_fd_);
}

std::expected<void, std::string> start_watcher(const shell::AppHandle& app, ScanState& state,
                                               const std::vector<std::string>& folders) {
    if (folders.empty()) return std::unexpected(std::string("Dossier ROMs non configuré"));
    auto existing = existing_folders(folders);
    if (!existing) return std::unexpected(existing.error());
    const auto wanted = sorted_unique(std::move(*existing));
    // Held to the end, so two starts at once cannot both replace the watcher.
    std::lock_guard lock(state.watcher.mutex);
    const auto& running = state.watcher.watcher;
    if (running && running->running() && running->folders() == wanted) return {};
    state.watcher.watcher.reset();
    for (const auto& folder : wanted) watcher_log()->info("Démarrage surveillance ROMs : {}", folder);
    state.watcher.watcher = std::make_shared<RomsWatcher>(app, wanted);
    return {};
}

std::expected<void, std::string> start_roms_watcher(const shell::AppHandle& app, Database& db, ScanState& state) {
    std::string stored;
    {
        auto conn = db.lock("Lock DB: ");
        if (!conn) return std::unexpected(conn.error());
        stored = read_setting(**conn, "roms_folder").value_or("");
    }
    // conn is out of scope here, so it is not held while folders are examined and an old thread is
    // joined.
    return start_watcher(app, state, roms_folders(stored));
}

}  // namespace korvane
