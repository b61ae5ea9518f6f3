#pragma once
// The program's copies of RetroArch's slot files: where they and RetroArch's own files lie, the slot commands,
// and the copying of the slots written during a play session.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "saves/play_windows.h"
#include "saves/saves.h"
#include "support/guarded.h"

namespace korvane {

// A slot the next launch of a game resumes from ("Reprendre"); any launch takes it, only that game's uses it.
struct ResumeRequest {
    std::int64_t game_id = 0;
    std::int64_t slot = 0;
};

// RetroArch's "Auto" slot, <stem>.state.auto: the slot a player's own auto save is indexed in.
inline constexpr std::int64_t auto_slot = -1;

// <data>/states, where RetroArch is told to write its states and the program keeps its copies.
std::expected<std::filesystem::path, std::string> saves_states_dir();
// RetroArch's state file of a slot in the folder it keeps the game's states in; slot 0 is the newer of
// <stem>.state0 and <stem>.state (<stem>.state when neither exists), the Auto slot <stem>.state.auto.
std::expected<std::filesystem::path, std::string> retroarch_state_path(const std::filesystem::path& folder,
                                                                       const std::filesystem::path& rom,
                                                                       std::int64_t slot);
// <states>/<console>/<md5>_slot<N>.state, creating the console folder; the console id must be [a-z0-9]+ and the
// fingerprint 32 hex digits.
std::expected<std::filesystem::path, std::string> app_slot_state_path(std::string_view console_id,
                                                                      std::string_view fingerprint, std::int64_t slot);
// <states>/<console>/<md5>_slot<N>.png; creates nothing.
std::expected<std::filesystem::path, std::string> app_slot_screenshot_path(std::string_view console_id,
                                                                           std::string_view fingerprint,
                                                                           std::int64_t slot);
std::expected<SaveState, std::string> create_save_state(Database& db, std::int64_t game_id, std::int64_t slot);
// Asks the game's next launch to resume from a slot (PlayStation 2: checks PCSX2's file only). The slot's copy must
// hold a state; it is written for RetroArch only once that launch is accepted.
std::expected<void, std::string> load_save_state(Database& db, guarded<std::optional<ResumeRequest>>& resume,
                                                 std::int64_t game_id, std::int64_t slot);
// The slot RetroArch is started on (--entryslot) to resume from a slot: the slot itself, 1 for slot 0 and the
// Auto slot, on which it cannot be started.
std::int64_t entry_slot_for(std::int64_t slot);
// Writes the asked slot's copy as the entry state RetroArch loads at start, <stem>.state<N>.entry in folder
// (where RetroArch keeps the game's states), N being entry_slot_for the slot: a name RetroArch only reads, so
// no file of the player's is written over. Answers its path.
std::expected<std::filesystem::path, std::string> write_resume_state(Database& db, const ResumeRequest& request,
                                                                     const std::filesystem::path& folder);
// Removes an entry state the program wrote, once its start is over; anything but a regular file is left.
void remove_resume_state(const std::filesystem::path& entry_state);
std::expected<void, std::string> delete_save_state_by_id(Database& db, std::int64_t id);
std::expected<void, std::string> delete_save_state_slot(Database& db, std::int64_t game_id, std::int64_t slot);
// Answers the number of slots listed before deleting.
std::expected<std::int32_t, std::string> delete_all_save_states(Database& db, std::int64_t game_id);

// The instant a play session starts, on the clock the file system stamps modification times with.
std::filesystem::file_time_type session_start_instant();
// After play: copies the RetroArch state files (any slot, the Auto slot included) written since session_start,
// or in an earlier play of the game not indexed to the end, that are newer than the program's copies; answers
// the slot rows written. RetroArch's own files are never removed. Once done, the game's earlier plays are indexed.
std::expected<std::int32_t, std::string> index_save_states_after_session(Database& db, std::int64_t game_id,
                                                                         std::filesystem::file_time_type session_start);
// Copies what RetroArch wrote in the game's plays not indexed to the end (the program was killed meanwhile, or a
// copy failed), as after play; the play still open stays to be indexed again.
std::expected<std::int32_t, std::string> index_unwatched_save_states(Database& db, std::int64_t game_id);
// The same at start, for plays that are over: once indexed, every window of the game is forgotten, the one a
// crash left open included.
std::expected<std::int32_t, std::string> index_recovered_save_states(Database& db, std::int64_t game_id);
// The last instant RetroArch wrote one of the game's files (states, their screenshots, its save file) in the
// window; none when it wrote none there.
std::optional<std::filesystem::file_time_type> last_written_in(Database& db, const GameForSaves& game,
                                                               const PlayWindow& window);

}  // namespace korvane
