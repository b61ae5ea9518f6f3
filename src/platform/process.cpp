/*
 * Runs a child program in a session of its own and follows it until it and everything left in that
 * session have ended. spawn starts the process and hands it to an Impl, whose waiter thread sleeps
 * on pidfds, rescans /proc for session members and records the end. The caller's side reaps the
 * process in has_exited and combines that with what the waiter recorded. The mutex guards
 * following and exited_at; reaped and status are left to the calling side and never touched by the
 * waiter.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/file_descriptor.h"
#include "support/file_queries.h"
#include "support/os_error.h"
#include "support/text.h"

// This glibc's <sys/pidfd.h> lacks C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace korvane::platform {
namespace {

// How long an exit already seen by waitid may take to reach the waiter.
constexpr auto waiter_grace = std::chrono::seconds(1);

// Owns the two posix_spawn objects, which must outlive the spawn call that reads them. Copying is
// barred because each must be destroyed once.
class SpawnSetup {
public:
    // error_output, when not -1, becomes the child's standard error.
    explicit SpawnSetup(int error_output) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The actions run in the order they were added, so this copy has to precede the closing of
        // descriptors from 3 up, which would take error_output with it.
        if (error_output >= 0) posix_spawn_file_actions_adddup2(&actions_, error_output, STDERR_FILENO);
        // Only the standard streams reach the child.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        // A blocked-signal mask survives exec; the child starts with nothing blocked.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // Ignored signals stay ignored across exec, so these are put back to their default action;
        // otherwise a SIGTERM ignored here would be ignored by the child as well.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // The mask and defaults above take effect only through their flags. SETSID makes the child
        // lead a new session whose number is its own pid, which is what live_session_members is
        // later asked for.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// The session of the process whose /proc/<pid>/stat is stat; none for one that has ended (a zombie).
std::optional<int> live_session_of(std::string_view stat) {
    // The name stands in parentheses and may itself hold blanks or ")", so the last ")" is the one
    // that ends it.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= stat.size()) return std::nullopt;
    // After the name: state, parent, process group, session.
    auto rest = stat.substr(name_end + 2);
    if (rest.front() == 'Z' || rest.front() == 'X') return std::nullopt;
    // With "42 (a) b) S 1 42 42 0" the rest starts at "S"; dropping "S", "1" and "42" leaves "42
    // 0", and the session read is 42.
    for (int skipped = 0; skipped < 3; ++skipped) {
        const auto blank = rest.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(blank + 1);
    }
    int session = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), session).ec != std::errc()) return std::nullopt;
    return session;
}

// A process can end between the listing and this open; the empty text then makes live_session_of
// report none. One read is enough, as the fields needed stand near the start.
std::string read_stat_file(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {};
    char buffer[1024];
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The processes still running in session, the one that leads it included.
std::vector<int> live_session_members(int session) {
    std::vector<int> members;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().native();
        int pid = 0;
        // Entries such as "self" or "meminfo" are not processes.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
        if (live_session_of(read_stat_file("/proc/" + name + "/stat")) == session) members.push_back(pid);
    }
    return members;
}

// Waits until one of pids has ended, or cancel_fd is written; false on the cancel.
bool wait_for_one_end(const std::vector<int>& pids, int cancel_fd) {
    // Holds the pidfds open while poll watches them and closes them on return.
    std::vector<FileDescriptor> opened;
    opened.reserve(pids.size());
    // The cancel descriptor stays at index 0, which the size test and the result below rely on.
    std::vector<pollfd> watched{{cancel_fd, POLLIN, 0}};
    for (const int pid : pids) {
        opened.emplace_back(::pidfd_open(pid, 0));
        if (opened.back().get() >= 0) watched.push_back({opened.back().get(), POLLIN, 0});
    }
    if (watched.size() == 1) return true;  // all gone already
    for (;;) {
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0 && errno == EINTR) continue;
        // The cancel wins when both are ready. A poll error other than an interruption also gives
        // false, so the waiter stops as if cancelled.
        return ready > 0 && watched[0].revents == 0;
    }
}

// The flag tells a signal from a normal exit, and the number is read accordingly: exit code 3
// gives {false, 3}, a SIGKILL gives {true, 9}.
ExitStatus exit_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return {false, info.si_status};
    return {true, info.si_status};
}

}  // namespace

struct ChildProcess::Impl {
    Impl(int pid, int pidfd, int cancel_fd, FileDescriptor error_output, MonotonicClock clock)
        : pid(pid), pidfd(pidfd), cancel_fd(cancel_fd), error_output(std::move(error_output)), clock(std::move(clock)) {
        // Started in the body, once all the members it uses have been constructed.
        waiter = std::thread([this] { wait_for_end(); });
    }
    ~Impl() {
        // The write wakes the waiter from poll, and the join must come before the descriptors it
        // watches are closed. A child still running is not killed here; one that has ended but was
        // not reaped is collected.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(cancel_fd, &one, sizeof one);
        waiter.join();
        if (!reaped) {
            siginfo_t info{};
            ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
        }
        ::close(cancel_fd);
        ::close(pidfd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The process first, then what it left running in its session.
    void wait_for_end() {
        if (!wait_for_one_end({pid}, cancel_fd)) return;
        for (;;) {
            // Listed afresh after each end, because a member may have started others in the
            // meantime.
            const auto members = live_session_members(pid);
            if (members.empty()) break;
            {
                std::lock_guard lock(mutex);
                following = true;
            }
            // Lets has_exited answer at once that the session still runs, instead of waiting out
            // waiter_grace.
            ended.notify_all();
            if (!wait_for_one_end(members, cancel_fd)) return;
        }
        record_exit();
    }

    void record_exit() {
        std::lock_guard lock(mutex);
        following = false;
        // has_exited may have set the instant already when its wait ran out; the first one stands.
        if (!exited_at) exited_at = clock();
        ended.notify_all();
    }

    int pid;
    int pidfd;
    int cancel_fd;
    FileDescriptor error_output;
    MonotonicClock clock;
    // Set once waitid has collected the process; from then on the pidfd is neither waited on nor
    // signalled.
    bool reaped = false;
    std::optional<ExitStatus> status;
    mutable std::mutex mutex;
    std::condition_variable ended;
    bool following = false;  // the process has ended, others of its session run
    std::optional<MonotonicInstant> exited_at;
    std::thread waiter;
};

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             MonotonicClock clock) {
    // argv points into these strings, so the vector is complete before any pointer is taken and
    // lives until the spawn returns.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Without a file for its errors the child writes them where the program does.
    FileDescriptor error_output(::memfd_create("korvane-child-stderr", MFD_CLOEXEC));
    SpawnSetup setup(error_output.get());
    pid_t pid = 0;
    // The path is used as given, without a PATH search. posix_spawn returns its error number
    // rather than setting errno.
    int error = ::posix_spawn(&pid, owned.front().c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return std::unexpected(os_error_text(error));

    int pidfd = ::pidfd_open(pid, 0);
    int cancel_fd = pidfd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
    if (pidfd < 0 || cancel_fd < 0) {
        // Kept before kill and waitpid can change it. Without both descriptors the child could not
        // be followed, so it is ended and reaped rather than left behind.
        const int cause = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (pidfd >= 0) ::close(pidfd);
        return std::unexpected(os_error_text(cause));
    }
    return ChildProcess(std::make_unique<Impl>(pid, pidfd, cancel_fd, std::move(error_output), std::move(clock)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to destroy one. Assigning over a
// child stops and joins its waiter; a moved-from object has no Impl, so only assignment or
// destruction is left to it.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return impl_->pid; }

std::expected<bool, std::string> ChildProcess::has_exited() {
    if (!impl_->reaped) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(impl_->pidfd), &info, WEXITED | WNOHANG) != 0) {
            return std::unexpected(os_error_text(errno));
        }
        // With WNOHANG a process that still runs is a success with si_pid left at 0.
        if (info.si_pid == 0) return false;
        impl_->reaped = true;
        impl_->status = exit_status_of(info);
    }
    std::unique_lock lock(impl_->mutex);
    const auto decided = [this] { return impl_->exited_at.has_value() || impl_->following; };
    // The process is reaped, but the waiter may not have woken yet. If it reports neither an end
    // nor remaining members within waiter_grace, the end is recorded here. While members remain,
    // the answer is false even though the status is already known.
    if (!impl_->ended.wait_for(lock, waiter_grace, decided)) impl_->exited_at = impl_->clock();
    return impl_->exited_at.has_value();
}

std::optional<MonotonicInstant> ChildProcess::exit_instant() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exited_at;
}

// Empty until has_exited, directly or through wait_for_exit, has reaped the process.
std::optional<ExitStatus> ChildProcess::exit_status() const { return impl_->status; }

std::string ChildProcess::error_output_tail(std::size_t bound) const {
    const int fd = impl_->error_output.get();
    struct stat written {};
    if (fd < 0 || ::fstat(fd, &written) != 0 || written.st_size <= 0) return {};
    const auto size = static_cast<std::size_t>(written.st_size);
    const auto from = size > bound ? size - bound : 0;
    std::string tail(size - from, '\0');
    // The child's standard error shares this descriptor's file offset, so pread is used because it
    // leaves the offset where the child writes. With 10000 bytes written and a bound of 4096,
    // reading starts at 5904.
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return tail;
}

void ChildProcess::discard_error_output() {
    if (impl_->error_output.get() >= 0) (void)::ftruncate(impl_->error_output.get(), 0);
}

std::expected<void, std::string> ChildProcess::send_signal(int signal) {
    // ESRCH means the process ended before the signal came, which is no failure; the rest of its
    // session is still signalled below.
    if (!impl_->reaped && ::pidfd_send_signal(impl_->pidfd, signal, nullptr, 0) != 0 && errno != ESRCH) {
        return std::unexpected(os_error_text(errno));
    }
    for (const int member : live_session_members(impl_->pid)) {
        if (member != impl_->pid) ::kill(member, signal);
    }
    return {};
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    {
        // The lock ends with this block because has_exited takes the same mutex. Waiting is for
        // the whole session; the call after it reaps the process and fills in its status.
        std::unique_lock lock(impl_->mutex);
        if (!impl_->ended.wait_for(lock, timeout, [this] { return impl_->exited_at.has_value(); })) return false;
    }
    auto exited = has_exited();
    return exited && *exited;
}

// SIGTERM first, then SIGKILL to whatever is left, each followed by a wait of up to grace, so a
// stubborn child can take twice that. An error means that a signal could not be sent.
std::expected<void, std::string> ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (auto asked = send_signal(SIGTERM); !asked) return asked;
    if (wait_for_exit(grace)) return {};
    if (auto killed = send_signal(SIGKILL); !killed) return killed;
    wait_for_exit(grace);
    return {};
}

std::expected<std::filesystem::path, std::string> current_executable_path() {
    return executable_path_of("/proc/self/exe");
}

std::expected<std::filesystem::path, std::string> executable_path_of(const std::filesystem::path& exe_link) {
    std::error_code error;
    auto path = std::filesystem::read_symlink(exe_link, error);
    if (error) return std::unexpected(os_error_text(error));
    // A program whose own name ends so is still the file the link leads to.
    if (const auto running = file_identity(exe_link); running && running == file_identity(path)) return path;
    // Linux adds this suffix to the link's text once the running file has been unlinked, as when
    // an update replaces it. "/opt/korvane (deleted)" then gives "/opt/korvane", provided a
    // regular file is there now.
    constexpr std::string_view deleted_suffix = " (deleted)";
    const std::string& text = path.native();
    if (!text.ends_with(deleted_suffix)) return path;
    std::filesystem::path replaced = text.substr(0, text.size() - deleted_suffix.size());
    if (entry_kind(replaced, Links::Follow) != EntryKind::RegularFile) {
        return std::unexpected(fmt::format("fichier du programme supprimé : {}", path_to_text_lossy(replaced)));
    }
    return replaced;
}

}  // namespace korvane::platform
