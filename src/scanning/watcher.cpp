#include "scanning/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "consoles/console_recognition.h"
#include "consoles/consoles.h"
#include "events/event_table.h"
#include "scanning/roms_folder.h"
#include "scanning/watcher_files.h"
#include "scanning/watcher_reports.h"
#include "library/settings.h"
#include "support/file_descriptor.h"
#include "support/file_queries.h"
#include "support/json.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// Every notification resets the quiet period; closes after writing and moves in report files.
constexpr std::uint32_t watch_mask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// What a walk of a folder tree does with the game files it finds: report those that changed while nothing watched
// and that the library does not record (watching begins), every one (a folder made, moved or linked in), or those
// not seen at their path before (a folder watched again, a walk after notifications were lost).
enum class Report { ChangedUnwatched, Every, Unseen };

// How far before a quiet instant the record of what is recorded is set: more than the file systems' clock steps,
// less than the quiet period, so that a game recorded before it is never taken for one that changed after.
constexpr std::chrono::milliseconds recorded_until_margin{1000};

// The watcher thread's state: inotify descriptor, watched folders, the game files seen in them and the paths
// collected since the last event.
class WatchLoop {
public:
    WatchLoop(shell::AppHandle app, int stop_fd) : app_(std::move(app)), stop_fd_(stop_fd) {}

    // false when watching could not begin; with wait_for_folders it begins even while no folder is there.
    // watching is told once every folder there is watched, or that none can be.
    bool run(const std::vector<std::string>& folders, bool wait_for_folders, std::promise<void>& watching) {
        if (inotify_.get() < 0) {
            watcher_log()->error("Erreur création watcher : {}", os_error_text(errno));
            watching.set_value();
            return false;
        }
        const bool any = watch_roots(folders);
        watching.set_value();
        if (!any && !wait_for_folders) return false;
        loop();
        return true;
    }

private:
    using clock = std::chrono::steady_clock;

    // Whether any folder is watched. The game files that changed while nothing watched are reported.
    bool watch_roots(const std::vector<std::string>& folders) {
        for (const auto& folder : folders) roots_.push_back(Root{folder, std::nullopt, std::nullopt});
        if (mounts_.get() < 0) watcher_log()->warn("Montages non suivis : {}", os_error_text(errno));
        recorded_until_ = read_recorded_until();
        bool watching = false;
        for (auto& root : roots_) {
            std::error_code error;
            if (!fs::exists(root.path, error)) continue;  // watched once it appears
            if (auto watched = watch_root(root, Report::ChangedUnwatched); !watched) {
                watcher_log()->error("Erreur démarrage watcher : {}", watched.error());
            }
            watching = watching || root.watched.has_value();
        }
        const auto unwatched = unrecorded_paths(std::exchange(changed_unwatched_, {}));
        if (!unwatched.empty()) {
            watcher_log()->info("ROMs arrivés pendant que rien ne surveillait : {}", unwatched.size());
        }
        for (const auto& path : unwatched) add_pending(path);
        return watching;
    }

    struct WatchedFolder {
        fs::path path;
        FileIdentity identity;
    };

    // A folder of the setting; watched is the identity of the folder found at its path when watching began,
    // refused that of one that could not be watched (not tried again while it stands there).
    struct Root {
        fs::path path;
        std::optional<FileIdentity> watched;
        std::optional<FileIdentity> refused;
    };

    // Whether the folder watched as wd is still found at the path it was watched under.
    static bool still_in_place(const WatchedFolder& folder) { return file_identity(folder.path) == folder.identity; }

    std::expected<void, std::string> watch_root(Root& root, Report report) {
        const auto found = file_identity(root.path);
        root.watched.reset();
        if (auto watched = watch_tree(root.path, report); !watched) {
            root.refused = found;
            return watched;
        }
        root.watched = found;
        watcher_log()->info("Watcher actif sur : {}", path_to_text_lossy(root.path));
        return {};
    }

    // A folder of the setting that went away (deleted, moved, its drive unplugged) is watched again once a
    // folder is found at its path, and one that was replaced (a drive mounted over it) is watched anew.
    void recheck_roots() {
        for (auto& root : roots_) {
            const auto found = file_identity(root.path);
            if (found == root.watched || (found && found == root.refused)) continue;  // in place, or still missing
            if (!found) {
                lose_root(root);
                continue;
            }
            if (root.watched) forget_tree(root.path);  // another folder stands there now
            // Appeared after the start, or back: the game files it holds that were not seen there are reported.
            if (auto watched = watch_root(root, Report::Unseen); !watched) {
                watcher_log()->warn("Erreur watcher : {}", watched.error());
            }
        }
    }

    void lose_root(Root& root) {
        root.watched.reset();
        forget_tree(root.path);
        watcher_log()->warn("Dossier ROMs disparu, surveillé à nouveau à son retour : {}",
                            path_to_text_lossy(root.path));
    }

    // The folders of the setting that are no longer watched, since the folder watched as path is gone.
    void lose_roots_at(const fs::path& path) {
        for (auto& root : roots_) {
            if (root.watched && root.path == path) lose_root(root);
        }
    }

    std::expected<void, std::string> watch_tree(const fs::path& folder, Report report) {
        const int wd = inotify_add_watch(inotify_.get(), folder.c_str(), watch_mask);
        if (wd < 0) return std::unexpected(fmt::format("{} : {}", path_to_text_lossy(folder), os_error_text(errno)));
        const auto known = folders_.find(wd);
        if (known != folders_.end() && known->second.path != folder && still_in_place(known->second)) {
            return {};  // a link to a folder watched under its own path
        }
        const auto id = file_identity(folder);
        if (!id) return {};
        folders_[wd] = WatchedFolder{folder, *id};  // new, renamed inside the tree, or walked again
        std::error_code error;
        if (!fs::is_directory(folder, error)) return {};
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            const fs::path path = folder / entry->path().filename();
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                if (auto watched = watch_tree(path, report); !watched) {
                    watcher_log()->warn("Erreur watcher : {}", watched.error());
                }
            } else if (S_ISREG(info.st_mode)) {
                found_file(path, info, report);
            }
        }
        return {};
    }

    void found_file(const fs::path& path, const struct stat& info, Report report) {
        if (!is_rom_file(path)) return;
        const auto id = FileIdentity::of(info);
        auto [seen, added] = seen_files_.try_emplace(path.native(), id);
        const bool unseen = added || seen->second != id;
        seen->second = id;
        if (report == Report::ChangedUnwatched) {
            // Before the first watch of this data folder, what the folders hold is the user's starting point.
            if (recorded_until_ && change_time(info) > *recorded_until_) {
                changed_unwatched_.push_back(path_to_text_lossy(path));
            }
        } else if (report == Report::Every || (report == Report::Unseen && unseen)) {
            add_pending(path);
        }
    }

    // After notifications were lost: every watched folder walked again, the game files not seen yet reported, the
    // folders made meanwhile watched from now on.
    void walk_again() {
        rewalk_due_ = false;
        const std::size_t before = pending_.size();
        for (auto& root : roots_) {
            if (!root.watched) continue;
            if (auto watched = watch_tree(root.path, Report::Unseen); !watched) {
                watcher_log()->warn("Erreur watcher : {}", watched.error());
            }
        }
        watcher_log()->info("Dossiers ROMs parcourus à nouveau après des notifications perdues : {} ROM(s) retrouvé(s)",
                            pending_.size() - before);
    }

    // A drive mounted or unmounted anywhere: only a mount point in a watched folder is walked, its game files
    // reported (a folder of the setting that another now stands for is watched anew by its recheck). Any other
    // mount costs the reading of the table.
    void mounts_changed() {
        auto entries = mount_entries();
        const auto points = changed_mount_points(mounts_seen_, entries);
        mounts_seen_ = std::move(entries);
        const std::size_t before = pending_.size();
        for (const auto& point : points) walk_mount_point(point);
        if (pending_.size() > before) {
            watcher_log()->info("Montage dans les dossiers ROMs : {} ROM(s) trouvé(s)", pending_.size() - before);
        }
    }

    // The mount point in a watched folder (found by that folder's identity, so through links too), walked under
    // the path it is watched as.
    void walk_mount_point(const fs::path& point) {
        const auto parent = file_identity(point.parent_path());
        if (!parent) return;
        for (const auto& [wd, folder] : folders_) {
            if (folder.identity != *parent) continue;
            if (auto watched = watch_tree(folder.path / point.filename(), Report::Unseen); !watched) {
                watcher_log()->warn("Erreur watcher : {}", watched.error());
            }
            return;
        }
    }

    // A folder moved out of the watched trees: it and the folders below it are watched no more.
    void forget_tree(const fs::path& gone) {
        const std::string prefix = gone.native() + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& path = it->second.path.native();
            if (path == gone.native() || path.starts_with(prefix)) {
                inotify_rm_watch(inotify_.get(), it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A game file closed after writing, moved or linked in: reported, however it was seen before.
    void collect(const fs::path& path) {
        if (!is_rom_file(path)) return;
        remember(path);
        waiting_.erase(path.native());
        add_pending(path);
    }

    void remember(const fs::path& path) {
        if (const auto id = file_identity(path)) seen_files_.insert_or_assign(path.native(), *id);
    }

    void add_pending(const fs::path& path) {
        std::string text = path_to_text_lossy(path);
        if (!pending_texts_.insert(text).second) return;
        watcher_log()->info("Nouveau ROM détecté : {}", text);
        pending_.push_back(std::move(text));
        last_change_ = clock::now();
    }

    static int milliseconds_until(clock::time_point when) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - clock::now()).count();
        return static_cast<int>(std::max<std::int64_t>(0, left));
    }

    bool has_work() const { return !pending_.empty() || !moves_.empty() || rewalk_due_; }

    void loop() {
        auto next_recheck = clock::now() + roms_recheck_period;
        for (;;) {
            const bool quiet_pending = has_work() && last_change_;
            const auto quiet_end =
                quiet_pending ? std::max(*last_change_ + roms_quiet_period, retry_after_) : next_recheck;
            std::array<pollfd, 3> fds{
                {{inotify_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}, {mounts_.get(), POLLPRI, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), milliseconds_until(std::min(quiet_end, next_recheck)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                watcher_log()->warn("Erreur watcher : {}", os_error_text(errno));
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents != 0) {
                if (!read_notifications()) return;
                last_change_ = clock::now();
                recorded_until_due_ = true;
            }
            if (fds[2].revents != 0) mounts_changed();
            if (quiet_pending && clock::now() >= quiet_end && ready == 0) {
                if (rewalk_due_) walk_again();
                send_pending();
            }
            if (ready == 0) keep_recorded_until();
            if (clock::now() >= next_recheck) {
                recheck_roots();
                next_recheck = clock::now() + roms_recheck_period;
            }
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
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return true;
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            watcher_log()->warn("Erreur watcher : {}", "trop de notifications, certaines sont perdues");
            rewalk_due_ = true;  // once the folders are quiet
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;
        if (event.mask & IN_IGNORED) {  // deleted, or its file system unmounted
            const fs::path gone = folder->second.path;
            folders_.erase(folder);
            lose_roots_at(gone);
            return;
        }
        if (event.mask & IN_MOVE_SELF) {
            const fs::path moved = folder->second.path;
            if (!still_in_place(folder->second)) {
                forget_tree(moved);
                lose_roots_at(moved);
            }
            return;
        }
        const fs::path path = event.len > 0 ? folder->second.path / event.name : folder->second.path;
        if (follow_move(event, path)) {
            remember(path);  // back where it was: not a new file
            return;
        }
        std::error_code error;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && fs::is_directory(path, error)) {
            // A folder, or a link to one, made or moved in.
            if (auto watched = watch_tree(path, Report::Every); !watched) {
                watcher_log()->warn("Erreur watcher : {}", watched.error());
            }
        } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
            collect(path);
        } else if ((event.mask & IN_CREATE) && is_link_to_existing_file(path)) {
            collect(path);  // complete at once, like a file moved in: no close after writing follows
        } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) && !(event.mask & IN_ISDIR)) {
            seen_files_.erase(path.native());
            waiting_.erase(path.native());
            if (event.mask & IN_DELETE) set_aside_.erase(path.native());
            forget_tree(path);  // a link to a folder, removed: that folder is watched no more under its name
        }
    }

    // A rename inside the watched trees comes as its old name then its new one, with one cookie: a game file, or
    // a folder, moved with both names seen keeps its row, whatever the fingerprint says. A path gone is not
    // reported. A game file renamed to a name that is no game's (set aside, as a delete does first) and then back
    // is not a new file: true for that rename back.
    bool follow_move(const inotify_event& event, const fs::path& path) {
        const bool folder = (event.mask & IN_ISDIR) != 0;
        if (event.mask & (IN_MOVED_FROM | IN_DELETE)) drop_pending(path, folder);
        if (event.mask & IN_MOVED_FROM) moved_from_ = MovedFrom{event.cookie, path};
        if (!(event.mask & IN_MOVED_TO) || !moved_from_ || moved_from_->cookie != event.cookie) return false;
        const fs::path from = std::move(moved_from_->path);
        moved_from_.reset();
        if (!folder && put_back(from, path)) return true;
        if (folder || (is_rom_file(from) && is_rom_file(path))) moves_.push_back({from, path, folder});
        return false;
    }

    // Whether the file renamed from `from` to `to` goes back to the game file name it was set aside from.
    bool put_back(const fs::path& from, const fs::path& to) {
        const auto aside = set_aside_.find(from.native());
        const bool back = aside != set_aside_.end() && aside->second == to;
        if (aside != set_aside_.end()) set_aside_.erase(aside);
        if (!back && is_rom_file(from) && !is_rom_file(to)) set_aside_.insert_or_assign(to.native(), from);
        return back;
    }

    void drop_pending(const fs::path& gone, bool folder) {
        const std::string text = path_to_text_lossy(gone);
        const std::string below = text + "/";
        if (!folder && !pending_texts_.contains(text)) return;
        std::erase_if(pending_, [&](const std::string& path) {
            const bool dropped = path == text || (folder && path.starts_with(below));
            if (dropped) pending_texts_.erase(path);
            return dropped;
        });
    }

    // A symbolic link to anything but a folder, or a new hard link to a file that was there before.
    static bool is_link_to_existing_file(const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) return !(::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
        return S_ISREG(info.st_mode) && info.st_nlink > 1;
    }

    // Files still being written wait: one changed within the quiet period until the folders have been quiet that
    // long after it, one open for writing until its close is notified. Whether the others can be sent now.
    bool settle_pending() {
        const auto now = WallClock::now();
        std::vector<std::pair<std::string, FileIdentity>> found;
        for (const auto& path : pending_) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) continue;  // gone: the import says so
            const auto changed = change_time(info);
            if (changed > now - roms_quiet_period && changed <= now) {
                last_change_ = clock::now();
                return false;
            }
            found.emplace_back(path, FileIdentity::of(info));
        }
        std::vector<FileIdentity> ids;
        for (const auto& [path, id] : found) ids.push_back(id);
        const auto open = open_for_writing(ids);
        for (const auto& [path, id] : found) {
            if (!open.contains(id)) continue;
            watcher_log()->info("ROM en cours d'écriture, enregistré une fois fermé : {}", path);
            waiting_.insert_or_assign(path, change_time(fs::path(path)).value_or(now));
            pending_texts_.erase(path);
            std::erase(pending_, path);
        }
        return true;
    }

    // Recorded first, so that the library holds them whatever screen is shown; then the page is told. A report
    // the library refuses while another program holds its lock is tried again; one it cannot record is told.
    void send_pending() {
        if (pending_.empty() && moves_.empty()) return;
        if (!settle_pending() || (pending_.empty() && moves_.empty())) return;
        if (!pending_.empty()) {
            watcher_log()->info("{} nouveau(x) ROM(s) détecté(s), déclenchement scan", pending_.size());
        }
        const auto outcome = record_watcher_report({moves_, pending_});
        if (outcome.kind == ReportOutcome::Kind::Locked) {
            watcher_log()->warn("Bibliothèque verrouillée par un autre programme, nouvel essai dans {} ms",
                                roms_recheck_period.count());
            retry_after_ = clock::now() + roms_recheck_period;
            return;
        }
        moves_.clear();
        if (outcome.kind == ReportOutcome::Kind::Failed) {
            recorded_until_held_ = true;  // the next start reports them again
            emit_event(
                app_, Event::RomsNotRecorded,
                nlohmann::ordered_json{{"count", pending_.size()}, {"paths", pending_}, {"error", outcome.error}});
        } else if (!pending_.empty()) {
            emit_event(app_, Event::RomsDetected, nlohmann::json{{"count", pending_.size()}, {"paths", pending_}});
        }
        pending_.clear();
        pending_texts_.clear();
    }

    // Once the folders are quiet with nothing left to record, every change until a moment ago is recorded: kept
    // for the next start, before any file still being written.
    void keep_recorded_until() {
        if (!recorded_until_due_ || recorded_until_held_ || has_work()) return;
        if (last_change_ && clock::now() - *last_change_ < roms_quiet_period) return;
        auto until = WallClock::now() - recorded_until_margin;
        for (const auto& [path, changed] : waiting_) until = std::min(until, changed - std::chrono::microseconds(1));
        store_recorded_until(until);
        recorded_until_due_ = false;
    }

    shell::AppHandle app_;
    int stop_fd_;
    FileDescriptor inotify_{inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    // Polled for a change of the mount table, which inotify does not tell.
    FileDescriptor mounts_{::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)};
    std::set<std::string> mounts_seen_ = mount_entries();  // the table's entries when last read
    std::vector<Root> roots_;
    std::map<int, WatchedFolder> folders_;
    std::unordered_map<std::string, FileIdentity> seen_files_;        // the game files of the watched trees, by path
    std::unordered_map<std::string, WallClock::time_point> waiting_;  // open for writing, by path: their last change
    std::unordered_map<std::string, fs::path> set_aside_;  // game files renamed to no game's name: new name → old
    std::optional<WallClock::time_point> recorded_until_;  // as the last watch left it
    std::vector<std::string> changed_unwatched_;           // found when watching began, changed since
    bool recorded_until_due_ = true;                       // changes seen since it was last kept
    bool recorded_until_held_ = false;                     // a report could not be recorded
    clock::time_point retry_after_{};                      // a report refused by a locked library, tried then
    bool rewalk_due_ = false;
    std::optional<clock::time_point> last_change_;  // the last notification or file found: the quiet period's start
    std::vector<std::string> pending_;
    std::unordered_set<std::string> pending_texts_;  // the same, to find one at once
    struct MovedFrom {
        std::uint32_t cookie;
        fs::path path;
    };
    std::optional<MovedFrom> moved_from_;  // the last old name of a rename, until its new name comes
    std::vector<ReportedMove> moves_;      // the renames seen since the last report, in order
};

}  // namespace

RomsWatcher::RomsWatcher(shell::AppHandle app, std::vector<std::string> folders, WhenNoneExists when)
    : folders_(std::move(folders)), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
    const bool wait = when == WhenNoneExists::Wait;
    auto watching = std::make_shared<std::promise<void>>();
    auto begun = watching->get_future();
    thread_ =
        std::thread([app = std::move(app), folders = folders_, stop_fd = stop_fd_, running = running_, wait, watching] {
            const bool watched = WatchLoop(app, stop_fd).run(folders, wait, *watching);
            running->store(false);
            if (watched) watcher_log()->info("Watcher ROMs arrêté");
        });
    begun.wait();
}

RomsWatcher::~RomsWatcher() {
    const std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) watcher_log()->warn("Erreur watcher : {}", os_error_text(errno));
    thread_.join();
    ::close(stop_fd_);
}

}  // namespace korvane
