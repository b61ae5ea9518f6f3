#pragma once
// Debian's RetroArch with its gambatte core, run headless for tests: a private home and configuration (null
// drivers, no lobby, a command port on 127.0.0.1, states saved uncompressed), a tiny Game Boy ROM, and a `retroarch` on
// a private PATH that runs the real one, logging verbosely to $KORVANE_RA_LOG unless it is given a log file, and
// writing its pid to $KORVANE_RA_PID.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "retroarch/retroarch_install.h"

namespace korvane::test {

// A minimal valid Game Boy ROM: header with the boot logo and checksum, then an endless loop; with battery, its
// cartridge keeps 8 KiB of battery-backed RAM, which RetroArch saves as <stem>.srm.
std::string tiny_game_boy_rom(bool battery = false);

class HeadlessRetroArch {
public:
    // Prepares everything below root; none when retroarch or its gambatte core is not installed.
    static std::optional<HeadlessRetroArch> prepare(const std::filesystem::path& root);

    const std::filesystem::path& real_program() const { return real_program_; }
    const std::filesystem::path& rom() const { return rom_; }
    int command_port() const { return command_port_; }
    // The program's view of the machine: the wrapper on PATH, the private configuration, the real cores.
    HostLocations host() const;
    // Sets where the next started RetroArch logs and writes its pid.
    void next_run(const std::string& name) const;
    std::filesystem::path log_of(const std::string& name) const { return root_ / "logs" / (name + ".log"); }
    std::filesystem::path pid_file_of(const std::string& name) const { return root_ / "logs" / (name + ".pid"); }
    // Ends every RetroArch started through the wrapper that still runs (SIGTERM, SIGKILL after 10 s).
    void terminate_all() const;
    // Asks a running RetroArch for a command through its command port.
    void send_command(std::string_view command) const;

    static constexpr const char* core_path = "/usr/lib/x86_64-linux-gnu/libretro/gambatte_libretro.so";

private:
    std::filesystem::path root_;
    std::filesystem::path real_program_;
    std::filesystem::path rom_;
    int command_port_ = 0;
};

// Ends a test that needs Debian's RetroArch where it is missing, with what is missing: a skip on a developer's
// machine, a failure under scripts/test (KORVANE_REQUIRE_RETROARCH not empty), whose setup installs it.
void missing_retroarch(std::string_view what);

// Waits until the text file at path contains fragment.
bool wait_for_text(const std::filesystem::path& path, std::string_view fragment, std::chrono::seconds limit);
// A port nobody listens on at 127.0.0.1 right now (TCP and UDP), or 0.
int free_local_port();
// Whether a TCP port can be bound on every address right now.
bool tcp_port_free(int port);

// Held while a test uses a fixed port of this machine, so that test suites run side by side take turns at it.
class MachinePortLock {
public:
    explicit MachinePortLock(int port);
    ~MachinePortLock();
    MachinePortLock(const MachinePortLock&) = delete;
    MachinePortLock& operator=(const MachinePortLock&) = delete;

private:
    int fd_;
};

}  // namespace korvane::test
