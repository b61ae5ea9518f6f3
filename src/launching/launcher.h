#pragma once
// Launching a game in RetroArch or in the console's standalone emulator, tracking its play, exit detection and
// stopping.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "library/database.h"
#include "launching/launch_state.h"

namespace korvane {

struct LaunchError {
    enum class Kind {
        RomNotFound,
        CoreNotFound,
        BiosMissing,
        RetroArchNotFound,
        StandaloneNotFound,
        LaunchFailed,
        AlreadyRunning,
        GameNotFound,
        DatabaseError,
    };
    Kind kind;
    std::string message;  // BiosMissing: the file name; LaunchFailed, DatabaseError: the failure text
};

// {"type":"BiosMissing","message":"scph5501.bin"}; the display text should the JSON text fail.
std::string launch_error_json(const LaunchError& error);
// "Le BIOS scph5501.bin est requis".
std::string launch_error_display(const LaunchError& error);

std::expected<LaunchStatus, LaunchError> launch_game(Database& db, LaunchState& state, std::int64_t game_id);
// Closes the play once the tracked emulator has ended; answers the status.
std::expected<LaunchStatus, std::string> refresh_launch_status(Database& db, LaunchState& state);
// Asks the tracked emulator to quit (killed after the grace period) and closes its play like a natural exit.
std::expected<void, std::string> stop_running_game(Database& db, LaunchState& state);
// The stop command: a refresh (its outcome ignored), then the stop.
std::expected<void, std::string> stop_game(Database& db, LaunchState& state);

void store_running_game(LaunchState& state, platform::ChildProcess child, std::int64_t game_id, std::int64_t session_id,
                        PlayStart started);
// The `fullscreen` setting on a locked connection; "false" when it cannot be read.
std::string read_fullscreen_setting(sqlite::Connection& conn);

}  // namespace korvane
