#pragma once
// The launch status, the tracked emulator process and the resume asked for the next launch: six fields, each
// behind its own lock. Lock order: `child`, then any other launch lock, then the database lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "retroarch/retroarch_install.h"
#include "saves/save_slots.h"
#include "support/guarded.h"

namespace korvane {

struct LaunchStatus {
    enum class Kind { Idle, Launching, Running, Failed };
    Kind kind = Kind::Idle;
    std::int64_t game_id = 0;     // when running
    std::int64_t session_id = 0;  // when running
    std::string message;          // when failed: why the game did not start, or what its play left undone

    static LaunchStatus idle() { return {}; }
    static LaunchStatus launching() { return {Kind::Launching}; }
    static LaunchStatus running(std::int64_t game_id, std::int64_t session_id) {
        return {Kind::Running, game_id, session_id};
    }
    static LaunchStatus failed(std::string message) { return {Kind::Failed, 0, 0, std::move(message)}; }
    bool is_running() const { return kind == Kind::Running; }
};
// "idle", "launching", {"running":{"game_id":..,"session_id":..}} or {"error":"…"}.
void to_json(nlohmann::ordered_json& out, const LaunchStatus& status);

// Where the launcher looks for programs and how it measures play time; set once, before any launch.
struct LaunchEnvironment {
    std::function<HostLocations()> host = current_host;
    platform::MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
    // How long a stopped emulator may take to quit before it is killed.
    std::chrono::milliseconds stop_grace = std::chrono::seconds(5);
    // An emulator that ends with an error sooner than this after its start has failed to start the game.
    std::chrono::milliseconds start_window = std::chrono::seconds(10);
    // How long a netplay start may take before RetroArch says it hosts or is connected.
    std::chrono::milliseconds netplay_wait = std::chrono::seconds(30);
};

// When the tracked emulator started: on the monotonic clock for the play time, and on the file system's clock
// (taken just before the start) for the save states written during the play; and the entry state the program
// wrote for a resumed start, removed once the play is over.
struct PlayStart {
    platform::MonotonicInstant instant;
    std::filesystem::file_time_type files;
    std::optional<std::filesystem::path> entry_state;
};

struct LaunchState {
    guarded<LaunchStatus> status;
    guarded<std::optional<platform::ChildProcess>> child;
    guarded<std::optional<PlayStart>> started;
    guarded<std::optional<std::int64_t>> game_id;
    guarded<std::optional<std::int64_t>> session_id;
    guarded<std::optional<ResumeRequest>> resume;
    LaunchEnvironment environment;
};

}  // namespace korvane
