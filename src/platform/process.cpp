#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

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

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // Only the standard streams reach the child.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

}  // namespace

struct ChildProcess::Impl {
    Impl(int pid, int pidfd, int cancel_fd, MonotonicClock clock)
        : pid(pid), pidfd(pidfd), cancel_fd(cancel_fd), clock(std::move(clock)) {
        waiter = std::thread([this] { wait_for_end(); });
    }
    ~Impl() {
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

    void wait_for_end() {
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        for (;;) {
            int ready = ::poll(watched, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || watched[1].revents != 0) return;
            if (watched[0].revents != 0) {
                record_exit();
                return;
            }
        }
    }

    void record_exit() {
        std::lock_guard lock(mutex);
        if (!exited_at) exited_at = clock();
        ended.notify_all();
    }

    int pid;
    int pidfd;
    int cancel_fd;
    MonotonicClock clock;
    bool reaped = false;
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::optional<MonotonicInstant> exited_at;
    std::thread waiter;
};

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             MonotonicClock clock) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, owned.front().c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) return std::unexpected(os_error_text(error));

    int pidfd = ::pidfd_open(pid, 0);
    int cancel_fd = pidfd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC);
    if (pidfd < 0 || cancel_fd < 0) {
        const int cause = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (pidfd >= 0) ::close(pidfd);
        return std::unexpected(os_error_text(cause));
    }
    return ChildProcess(std::make_unique<Impl>(pid, pidfd, cancel_fd, std::move(clock)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return impl_->pid; }

std::expected<bool, std::string> ChildProcess::has_exited() {
    if (impl_->reaped) return true;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(impl_->pidfd), &info, WEXITED | WNOHANG) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    if (info.si_pid == 0) return false;
    impl_->reaped = true;
    std::unique_lock lock(impl_->mutex);
    if (!impl_->ended.wait_for(lock, waiter_grace, [this] { return impl_->exited_at.has_value(); })) {
        impl_->exited_at = impl_->clock();
    }
    return true;
}

std::optional<MonotonicInstant> ChildProcess::exit_instant() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->exited_at;
}

std::expected<void, std::string> ChildProcess::send_signal(int signal) {
    if (impl_->reaped) return {};
    if (::pidfd_send_signal(impl_->pidfd, signal, nullptr, 0) != 0 && errno != ESRCH) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

bool ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(impl_->mutex);
        if (!impl_->ended.wait_for(lock, timeout, [this] { return impl_->exited_at.has_value(); })) return false;
    }
    auto exited = has_exited();
    return exited && *exited;
}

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
