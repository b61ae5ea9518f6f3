#pragma once
// The plays whose RetroArch files are not indexed yet: for each, the span of file-system time in which the files
// RetroArch wrote are that play's game's. A span opens when a game is started and ends when the next game is; it
// is kept until an indexing of its game has taken every file written in it, so that progress saved while the
// program was not watching (it was killed, or a copy failed) is indexed later.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

class Database;

struct PlayWindow {
    std::int64_t session_id = 0;
    std::filesystem::file_time_type since;
    std::optional<std::filesystem::file_time_type> until;  // none while no later play has started

    bool holds(std::filesystem::file_time_type written) const {
        return written >= since && (!until || written < *until);
    }
    // The window as far as files can be its play's: it never reaches past its play's end nor past now (a file
    // dated ahead is no play's).
    PlayWindow bounded_by(std::filesystem::file_time_type now) const {
        return {session_id, since, until ? std::min(*until, now) : now};
    }
};

// Records the play just started; every window still open ends where it begins.
std::expected<void, std::string> open_play_window(Database& db, std::int64_t session_id, std::int64_t game_id,
                                                  std::filesystem::file_time_type since);
// Ends every window still open at until: its play is over (the next one begins, or it was recovered at start).
std::expected<void, std::string> close_play_windows(Database& db, std::filesystem::file_time_type until);
std::expected<std::vector<PlayWindow>, std::string> play_windows_of(Database& db, std::int64_t game_id);
std::expected<std::optional<PlayWindow>, std::string> play_window_of_session(Database& db, std::int64_t session_id);
// The games that have windows left, in id order.
std::expected<std::vector<std::int64_t>, std::string> games_with_play_windows(Database& db);
// Forgets the game's windows once their files are indexed; with only_ended, the one still open stays (its
// emulator may still be writing).
std::expected<void, std::string> forget_play_windows(Database& db, std::int64_t game_id, bool only_ended);

}  // namespace korvane
