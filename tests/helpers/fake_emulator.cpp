// A stand-in emulator for the launcher tests. It writes what it was started with to $KORVANE_FAKE_RECORD
// ("arg <value>", "fd <number>", "env <KEY=VALUE>" lines) and $KORVANE_FAKE_LOG to the file of its
// "--log-file=" argument, as RetroArch logs, then behaves as $KORVANE_FAKE_MODE says:
//   exit:<code>        exit at once with that code (the default is exit:0)
//   wait-file:<path>   exit once path exists, or its folder is gone (the test has ended), with the code
//                      $KORVANE_FAKE_EXIT_CODE (0 by default)
//   wait-term:<marker> on SIGTERM, write marker and exit 0
//   ignore-term        ignore SIGTERM and wait until killed
// $KORVANE_FAKE_LOG_AS puts something else in place of that log file first: "fifo" (a FIFO) or "link:<target>" (a
// link to target), nothing being written then, or "sparse:<bytes>" (the log holds that many zero bytes, a hole,
// before what is written). $KORVANE_FAKE_STDERR is written to the standard error first.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t terminate_requested = 0;

void on_terminate(int) { terminate_requested = 1; }

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The descriptors open at start, before the record file is.
std::vector<std::string> open_descriptors() {
    std::vector<std::string> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            open.emplace_back(entry->d_name);
        }
        closedir(fds);
    }
    return open;
}

void write_record(const std::string& path, int argc, char** argv) {
    if (path.empty()) return;
    const auto descriptors = open_descriptors();
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial);
        for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << '\n';
        for (const auto& fd : descriptors) out << "fd " << fd << '\n';
        for (char** variable = environ; *variable; ++variable) out << "env " << *variable << '\n';
    }
    std::rename(partial.c_str(), path.c_str());
}

void touch(const std::string& path) { std::ofstream(path) << "stopped\n"; }

// false when nothing is to be written to the log.
bool put_in_place_of_log(const std::string& log) {
    const std::string as = environment_value("KORVANE_FAKE_LOG_AS");
    if (as == "fifo") {
        ::unlink(log.c_str());
        ::mkfifo(log.c_str(), 0600);
        return false;
    }
    if (as.starts_with("link:")) {
        ::unlink(log.c_str());
        (void)::symlink(as.substr(5).c_str(), log.c_str());
        return false;
    }
    if (as.starts_with("sparse:")) ::truncate(log.c_str(), std::atoll(as.c_str() + 7));
    return true;
}

void write_log(int argc, char** argv) {
    const std::string text = environment_value("KORVANE_FAKE_LOG");
    const std::string option = "--log-file=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.starts_with(option)) continue;
        const std::string log = arg.substr(option.size());
        if (put_in_place_of_log(log)) std::ofstream(log, std::ios::app) << text;
    }
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

int main(int argc, char** argv) {
    std::string mode = environment_value("KORVANE_FAKE_MODE");
    if (mode.empty()) mode = "exit:0";
    if (mode.starts_with("wait-term:")) ::signal(SIGTERM, on_terminate);
    if (mode == "ignore-term") ::signal(SIGTERM, SIG_IGN);
    std::fputs(environment_value("KORVANE_FAKE_STDERR").c_str(), stderr);
    write_record(environment_value("KORVANE_FAKE_RECORD"), argc, argv);
    write_log(argc, argv);

    if (mode.starts_with("exit:")) return std::atoi(mode.c_str() + 5);
    if (mode.starts_with("wait-file:")) {
        const std::string path = mode.substr(10);
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        while (access(path.c_str(), F_OK) != 0 && access(folder.c_str(), F_OK) == 0) pause_briefly();
        return std::atoi(environment_value("KORVANE_FAKE_EXIT_CODE").c_str());
    }
    if (mode.starts_with("wait-term:")) {
        while (!terminate_requested) pause_briefly();
        touch(mode.substr(10));
        return 0;
    }
    for (;;) pause_briefly();
}
