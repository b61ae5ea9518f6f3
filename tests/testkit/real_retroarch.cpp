/*
 * Sets up the installed RetroArch under a private root and follows its runs from outside.
 * prepare() writes a ROM, a configuration and a wrapper script; the wrapper notes each run's pid
 * and sends its log to the file that next_run() named through the environment. Tests then poll the
 * log, send commands over UDP, and end the runs by their pid files. The port helpers at the end
 * keep tests off ports already in use.
 */
#include "testkit/real_retroarch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/files.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// Goes into both the written configuration and host(), so RetroArch and the launcher look for
// cores in the same folder.
constexpr const char* distribution_cores = "/usr/lib/x86_64-linux-gnu/libretro";

// RetroArch offers save states only for a core its core information says can; ours, so the test needs no
// package beyond the core.
constexpr const char* gambatte_info =
    "display_name = \"Nintendo - Game Boy / Color (Gambatte)\"\n"
    "supported_extensions = \"gb|gbc|dmg\"\n"
    "corename = \"Gambatte\"\n"
    "savestate = \"true\"\n"
    "savestate_features = \"deterministic\"\n";

// Owns one IPv4 socket. A failed creation leaves -1, which is not closed.
class Socket {
public:
    explicit Socket(int type) : fd_(::socket(AF_INET, type, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Takes host and port in the machine's byte order, as INADDR_LOOPBACK is, and converts both here.
sockaddr_in address_of(in_addr_t host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// The socket is closed on return, so the answer holds for that moment only and reserves nothing.
bool can_bind(int type, in_addr_t host, int port) {
    Socket socket(type);
    const int reuse = 1;  // as a listening server does: a closed connection's TIME_WAIT does not count
    (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const auto address = address_of(host, port);
    return socket.fd() >= 0 && ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Whether pid is still one of our RetroArch runs (its command line names our folder), not a reused pid.
bool still_our_run(pid_t pid, const fs::path& root) {
    // A process that has gone, or ended without being reaped yet, has no command line to read; the
    // text is then empty and does not match.
    const std::string command_line = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
    return command_line.find(root.string()) != std::string::npos;
}

// Ends the run whose pid the file holds: SIGTERM, then SIGKILL when it has not quit after 10 s.
void terminate_run(const fs::path& pid_file) {
    // The file is root/logs/name.pid, so two steps up is the root.
    const fs::path root = pid_file.parent_path().parent_path();
    std::ifstream in(pid_file);
    pid_t pid = 0;
    // A pid of 0 or below must not reach kill, which would signal a whole process group. An empty
    // file fails the read and ends here too.
    if (!(in >> pid) || pid <= 0 || !still_our_run(pid, root)) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (still_our_run(pid, root) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked once more, since the run may have quit just before the deadline and its pid must not
    // be signalled blindly.
    if (still_our_run(pid, root)) ::kill(pid, SIGKILL);
}

}  // namespace

// Builds a 32 KiB image, zero except for its header and an endless loop at 0x150. With battery
// set, the cartridge has RAM that is saved.
std::string tiny_game_boy_rom(bool battery) {
    static const unsigned char logo[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                                           0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                                           0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                                           0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    std::string rom(32768, '\0');
    const unsigned char entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0x0150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    // 48 bytes from 0x104 end at 0x133, right before the title.
    std::copy(std::begin(logo), std::end(logo), rom.begin() + 0x104);
    const std::string title = "KORVANE";
    std::copy(title.begin(), title.end(), rom.begin() + 0x134);
    // Both bytes lie in the range summed below, so they must be set before the checksum.
    if (battery) {
        rom[0x147] = 0x03;  // MBC1 with RAM and battery
        rom[0x149] = 0x02;  // 8 KiB of RAM
    }
    unsigned char checksum = 0;
    // Each of the 25 bytes from 0x134 to 0x14C takes away its value and 1. The title's letters add
    // up to 534, so without battery the result is -559, kept as 0xD1; the battery bytes lower it
    // by 5 to 0xCC.
    for (int i = 0x134; i < 0x14D; ++i) checksum = static_cast<unsigned char>(checksum - rom[i] - 1);
    rom[0x14D] = static_cast<char>(checksum);
    // The jump counts from the next instruction, 0x152, so -2 leads back to 0x150 and the program
    // never ends by itself.
    rom[0x150] = static_cast<char>(0x18);  // jr -2
    rom[0x151] = static_cast<char>(0xFE);
    return rom;
}

std::optional<HeadlessRetroArch> HeadlessRetroArch::prepare(const fs::path& root) {
    auto installed = system_install(current_host());
    // Decided before anything is written, so a machine without RetroArch keeps an untouched root.
    if (!installed || !fs::exists(core_path)) return std::nullopt;
    HeadlessRetroArch retroarch;
    retroarch.root_ = root;
    retroarch.real_program_ = installed->program;
    retroarch.rom_ = root / "roms" / "tiny.gb";
    retroarch.command_port_ = free_local_port();
    write_file(retroarch.rom_, tiny_game_boy_rom());
    write_file(root / "info" / "gambatte_libretro.info", gambatte_info);
    // The null drivers need no screen or sound. Saves are left uncompressed so that a state file
    // has the size its log line gives, which save_to() compares, and slot 3 is the one
    // save_slot_3() expects.
    write_file(root / "config" / "retroarch" / "retroarch.cfg",
               fmt::format("video_driver = \"null\"\naudio_driver = \"null\"\ninput_driver = \"null\"\n"
                           "joypad_driver = \"null\"\nconfig_save_on_exit = \"false\"\n"
                           "libretro_directory = \"{}\"\nlibretro_info_path = \"{}\"\n"
                           "network_cmd_enable = \"true\"\nnetwork_cmd_port = \"{}\"\nstate_slot = \"3\"\n"
                           "savestate_file_compression = \"false\"\n"
                           "netplay_public_announce = \"false\"\nnetplay_nat_traversal = \"false\"\n"
                           "netplay_use_mitm_server = \"false\"\n",
                           distribution_cores, (root / "info").string(), retroarch.command_port_));
    // The shell writes its own pid, then exec replaces it with RetroArch under that same pid, so
    // the file names the real program. The spaces around the arguments let the pattern match the
    // first one too.
    const auto wrapper = root / "bin" / "retroarch";
    // A run that names its own log file (netplay) keeps it.
    write_file(wrapper, fmt::format("#!/bin/sh\necho $$ > \"$KORVANE_RA_PID\"\n"
                                    "case \" $* \" in *\" --log-file=\"*) exec {0} \"$@\" ;; esac\n"
                                    "exec {0} \"$@\" --verbose --log-file=\"$KORVANE_RA_LOG\"\n",
                                    retroarch.real_program_.string()));
    // The file is created without the execute bit, which the script needs to be started.
    fs::permissions(wrapper, fs::perms::owner_all);
    // Must exist before the first run, since the wrapper's redirection creates the pid file but
    // not its folder.
    fs::create_directories(root / "logs");
    // Gives the wrapper valid file names even when a test starts a run without naming it.
    retroarch.next_run("run");
    return retroarch;
}

HostLocations HeadlessRetroArch::host() const {
    const auto app = root_ / "app" / "korvane";
    // The lambda keeps its own copy of the path, so the result can outlive this object.
    return HostLocations{[app]() -> std::expected<fs::path, std::string> { return app; }, (root_ / "bin").string(),
                         root_ / "config" / "retroarch", distribution_cores, root_};
}

void HeadlessRetroArch::next_run(const std::string& name) const {
    // The wrapper reads both variables as it starts, so this must come before the launch; a run
    // already going keeps its files.
    setenv("KORVANE_RA_LOG", log_of(name).c_str(), 1);
    setenv("KORVANE_RA_PID", pid_file_of(name).c_str(), 1);
}

void HeadlessRetroArch::terminate_all() const {
    std::error_code error;
    // With the error code, a missing logs folder gives no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(root_ / "logs", error)) {
        if (entry.path().extension() == ".pid") terminate_run(entry.path());
    }
}

// A datagram gets no confirmation: one sent before RetroArch listens is lost, so callers repeat
// the command until its effect shows.
void HeadlessRetroArch::send_command(std::string_view command) const {
    Socket socket(SOCK_DGRAM);
    const auto address = address_of(INADDR_LOOPBACK, command_port_);
    (void)::sendto(socket.fd(), command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address);
}

void missing_retroarch(std::string_view what) {
    const char* required = std::getenv("KORVANE_REQUIRE_RETROARCH");
    // An empty value counts as not set. Both macros return from this function only, so the caller
    // must return as well.
    if (required && *required) GTEST_FAIL() << what << " (KORVANE_REQUIRE_RETROARCH is set)";
    GTEST_SKIP() << what;
}

bool wait_for_text(const fs::path& path, std::string_view fragment, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(path).find(fragment) == std::string::npos) {
        // Tested after a look at the file, so even a zero limit reads it once. A file not there
        // yet reads as empty and is simply tried again.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int free_local_port() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        Socket socket(SOCK_STREAM);
        auto address = address_of(INADDR_LOOPBACK, 0);
        socklen_t length = sizeof address;
        if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        const int port = ntohs(address.sin_port);
        // TCP and UDP ports are separate, and the command port is UDP, so the number the system
        // gave for TCP is tried there too. After 20 failures the answer is 0.
        if (can_bind(SOCK_DGRAM, INADDR_LOOPBACK, port)) return port;
    }
    return 0;
}

// Binds every local address, so a listener on any one of them makes the port count as taken.
bool tcp_port_free(int port) { return can_bind(SOCK_STREAM, INADDR_ANY, port); }

// Waits until no other process holds the port's lock file. O_CLOEXEC keeps programs started
// meanwhile from inheriting the descriptor, which would hold the lock past this object's life.
MachinePortLock::MachinePortLock(int port)
    : fd_(::open(fmt::format("/tmp/korvane-test-port-{}.lock", port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error(fmt::format("cannot lock port {}", port));
}

// Closing drops the lock, as the system also does when a process dies. The file stays, so the next
// holder locks the same one.
MachinePortLock::~MachinePortLock() { ::close(fd_); }

}  // namespace korvane::test
