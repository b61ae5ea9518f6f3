#pragma once
// Child processes started with posix_spawn (an argv vector, never a shell), followed through a pidfd. Only
// standard input and output are inherited; standard error goes to an anonymous file the program can read back.
// Each child leads a session of its own, and counts as running while any process of that session does, so a
// program that starts another and ends at once (a launcher script) is followed through what it started. A waiter
// thread records, on an injectable monotonic clock, the instant the last of them ended, so durations do not
// depend on when the exit is noticed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;

// How the started program itself ended.
struct ExitStatus {
    bool signalled = false;  // killed by a signal, whose number code is
    int code = 0;
    bool success() const { return !signalled && code == 0; }
};

class ChildProcess {
public:
    // Starts program with args (argv[0] is the program path) in the current folder and environment.
    // The error is the operating system's text.
    static std::expected<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args, MonotonicClock clock);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    // Stops the waiter; a process still running is left running.
    ~ChildProcess();

    int pid() const;
    // Without waiting: true once the process and every process of its session have ended (it is reaped then).
    // The error is the system's text.
    std::expected<bool, std::string> has_exited();
    // The instant the waiter saw the last of them end; none while one runs.
    std::optional<MonotonicInstant> exit_instant() const;
    // How the started program ended, once it is reaped; none before.
    std::optional<ExitStatus> exit_status() const;
    // The last bytes (at most bound) the process wrote to its standard error; empty when none could be kept.
    std::string error_output_tail(std::size_t bound) const;
    // Lets go of what the process wrote to its standard error so far (it is kept in memory).
    void discard_error_output();
    // Sends a signal to the process and to every process of its session; one that already ended counts as success.
    std::expected<void, std::string> send_signal(int signal);
    // Waits up to timeout for the end; true when it ended (and is reaped).
    bool wait_for_exit(std::chrono::milliseconds timeout);
    // Asks the process to quit (SIGTERM) and kills it (SIGKILL) when it has not after grace; waits up to grace
    // again for the end. The error is the system's text of a signal that could not be sent.
    std::expected<void, std::string> terminate(std::chrono::milliseconds grace);

private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Full path of the running program (/proc/self/exe); the error is the system's text.
std::expected<std::filesystem::path, std::string> current_executable_path();
// The program path that exe_link (a /proc/<pid>/exe) names. Once the program's file was replaced while it runs
// (an upgrade), the link reads ".../korvane (deleted)": the path is then the one without that suffix, when a
// regular file is there; an error when none is.
std::expected<std::filesystem::path, std::string> executable_path_of(const std::filesystem::path& exe_link);

}  // namespace korvane::platform
