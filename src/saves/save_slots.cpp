/*
 * Keeps the program's own copies of RetroArch save states in step with the save_states table.
 * Creating and indexing take the same path: find RetroArch's file for a slot, copy it under a name
 * made of fingerprint and slot, then write the row, so a row follows a successful copy. Deleting
 * sets the files aside first and removes them once the rows are gone. Resuming runs backwards,
 * from the program's copy to an entry state for RetroArch. Play windows limit which files indexing
 * takes, and are forgotten only after it succeeds. Creating, checking and indexing PS2 slots is
 * handed to separate functions.
 */
#include "saves/save_slots.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "platform/data_dir.h"
#include "saves/play_windows.h"
#include "saves/ps2_saves.h"
#include "retroarch/retroarch.h"
#include "retroarch/retroarch_config.h"
#include "support/atomic_file.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/set_aside_file.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_app_data_text = "Impossible de trouver AppData";

const auto& saves_log() { return log::logger(log::Target::Saves); }

// Through a temporary file and a rename: a copy cut short (a crash, a full disk) leaves the previous one whole.
// What an earlier cut-short copy left behind goes first.
std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) {
    remove_abandoned_temporaries(to);
    if (auto copied = copy_file_atomically(from, to); !copied) return std::unexpected(os_error_text(copied.error()));
    return {};
}

// A console id ([a-z0-9]+) and an MD5 fingerprint (32 hex digits) from the database become path components only
// in these forms.
bool is_console_id(std::string_view text) {
    // all_of holds for an empty range, hence the separate test: an empty id would turn the path
    // into the states folder itself. With neither dots nor slashes allowed, an id cannot lead out
    // of that folder.
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_md5_fingerprint(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The fingerprint is checked here although it is not part of the folder: both callers append it to
// the path through slot_name, which checks nothing.
std::expected<fs::path, std::string> console_dir(std::string_view console_id, std::string_view fingerprint) {
    if (!is_console_id(console_id) || !is_md5_fingerprint(fingerprint)) {
        return std::unexpected(fmt::format("Chemin de save state invalide : {}/{}", console_id, fingerprint));
    }
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    return *states / std::string(console_id);
}

// Slot 3 with ".state" gives "<md5>_slot3.state", and the Auto slot gives "<md5>_slot-1.state".
// is_slot_file_name in save_leftovers.cpp must accept exactly these forms, or leftovers of the
// copies are no longer recognised.
std::string slot_name(std::string_view fingerprint, std::int64_t slot, std::string_view extension) {
    return fmt::format("{}_slot{}{}", fingerprint, slot, extension);
}

// RetroArch names a game's files after the content it is started on (a multi-track disc's cue sheet).
fs::path content_of(const GameForSaves& game) { return retroarch_content_path(game.file_path, game.console_id); }

// Where RetroArch keeps the game's files: the program's folders, unless RetroArch's own configuration moves them.
std::expected<RetroArchFiles, std::string> retroarch_files_of_game(Database& db, const GameForSaves& game) {
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    return retroarch_files_of(db, game.console_id, content_of(game), *states);
}

std::expected<fs::path, std::string> retroarch_folder_of(Database& db, const GameForSaves& game) {
    auto files = retroarch_files_of_game(db, game);
    if (!files) return std::unexpected(files.error());
    return files->states_folder;
}

// RetroArch's screenshot of a state file: the file's name with ".png"; for slot 0 <stem>.state.png when that is
// missing.
fs::path retroarch_screenshot_of(const fs::path& state_file, std::int64_t slot) {
    // += appends to the name instead of replacing its extension: "Game.state3" becomes
    // "Game.state3.png". For slot 0 kept in "Game.state0", the fallback below swaps the extension
    // and gives "Game.state.png". The path returned may not exist; copy_screenshot checks that.
    fs::path own = state_file;
    own += ".png";
    if (slot != 0 || entry_exists(own)) return own;
    fs::path plain = state_file;
    plain.replace_extension(".state.png");
    return plain;
}

// Doubles as an existence test for the callers: a missing file and one whose time cannot be read
// both give none.
std::optional<fs::file_time_type> written_at(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

// When RetroArch saved a slot: its file's own write time (now when that cannot be read).
std::string saved_at_text(const fs::path& state_file) {
    const auto written = written_at(state_file);
    return written ? file_time_rfc3339_utc(*written) : now_rfc3339_utc();
}

// RetroArch writes slot 0 as <stem>.state or <stem>.state0 depending on its version and settings: of the two, the
// one written last (<stem>.state0 when they tie); none when neither exists.
std::optional<fs::path> slot0_state_file(const fs::path& states, const std::string& stem) {
    const auto numbered = states / (stem + ".state0");
    const auto plain = states / (stem + ".state");
    const auto numbered_time = written_at(numbered);
    const auto plain_time = written_at(plain);
    if (numbered_time && plain_time) return *plain_time > *numbered_time ? plain : numbered;
    if (numbered_time) return numbered;
    if (plain_time) return plain;
    return std::nullopt;
}

// The slot a name of RetroArch's states of stem is for: <stem>.state (0), <stem>.state<N> and <stem>.state.auto,
// its Auto slot (-1); none for any other name.
std::optional<std::int64_t> slot_of_name(std::string_view name, std::string_view stem) {
    // With the stem "Game", "Game.state12" leaves "12" and answers 12. The stem must match in
    // full, so "Game 2.state1" is not taken for a state of "Game".
    const std::string prefix = std::string(stem) + ".state";
    if (!name.starts_with(prefix)) return std::nullopt;
    const auto rest = name.substr(prefix.size());
    if (rest.empty()) return 0;
    if (rest == ".auto") return auto_slot;
    std::int64_t slot = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), slot);
    // from_chars stops at the first character that is no digit, so the end is compared too:
    // "Game.state3.png" stops at the dot and is refused. It also reads a minus sign, which is why
    // "-1" is turned down here; the Auto slot is known by its ".auto" name alone. A number too
    // large for 64 bits sets the error.
    if (error != std::errc() || end != rest.data() + rest.size() || rest.front() == '-' || rest.front() == '+') {
        return std::nullopt;
    }
    return slot;
}

// Every state file RetroArch wrote for the stem in its folder, by slot; for slot 0 the newer of <stem>.state0 and
// <stem>.state.
std::map<std::int64_t, fs::path> retroarch_state_files(const fs::path& folder, const std::string& stem) {
    std::map<std::int64_t, fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) continue;
        const auto slot = slot_of_name(it->path().filename().string(), stem);
        // Slot 0 is left out of the walk because two names stand for it, and the order of a
        // directory listing is unspecified. slot0_state_file chooses between them by write time
        // after the loop.
        if (slot && *slot != 0) files.emplace(*slot, it->path());
    }
    if (auto slot0 = slot0_state_file(folder, stem)) files.emplace(0, *slot0);
    return files;
}

// The copied screenshot's path, or none when RetroArch wrote none; a failed copy is not an error.
std::optional<std::string> copy_screenshot(const fs::path& from, const fs::path& to) {
    if (!entry_exists(from)) return std::nullopt;
    (void)copy_over(from, to);
    return path_to_text_lossy(to);
}

// A RetroArch file written in one of the windows, holding a state, and newer than the program's copy.
bool to_be_copied(const fs::path& source, const fs::path& copy, const std::vector<PlayWindow>& windows) {
    std::error_code source_error;
    const auto source_time = fs::last_write_time(source, source_error);
    // An empty source is refused before anything else, so it cannot replace a copy that holds a
    // state.
    if (source_error || file_size_or_zero(source) == 0) return false;
    // none_of is true for an empty list: without any window nothing is copied.
    if (std::none_of(windows.begin(), windows.end(), [&](const PlayWindow& w) { return w.holds(source_time); })) {
        return false;
    }
    if (!entry_exists(copy)) return true;
    std::error_code copy_error;
    const auto copy_time = fs::last_write_time(copy, copy_error);
    // The comparison is strict. A copy stamped 10:05 keeps out a source stamped 10:03 or 10:05 and
    // gives way to one stamped 10:07. This is what lets the same windows be indexed twice without
    // copying unchanged slots again. A copy whose time cannot be read is replaced.
    return copy_error || source_time > copy_time;
}

// Copies one RetroArch slot written in the windows; true when its row was written.
std::expected<bool, std::string> index_retroarch_slot(Database& db, const GameForSaves& game, std::int64_t game_id,
                                                      const fs::path& source, std::int64_t slot,
                                                      const std::vector<PlayWindow>& windows) {
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    if (!to_be_copied(source, *copy, windows)) return false;
    // The date is taken from RetroArch's file and not from the copy, so the row tells when the
    // state was saved rather than when it was indexed.
    const std::string saved_at = saved_at_text(source);
    if (auto copied = copy_over(source, *copy); !copied) {
        return std::unexpected(fmt::format("Erreur copie state slot {} : {}", slot, copied.error()));
    }
    auto app_screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!app_screenshot) return std::unexpected(app_screenshot.error());
    const auto screenshot = copy_screenshot(retroarch_screenshot_of(source, slot), *app_screenshot);
    // The lock is taken only now, after the file work, so the database is not held while a state
    // and its screenshot are copied.
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    return upsert_save_state(**conn, game_id, slot, path_to_text_lossy(*copy), screenshot, saved_at).has_value();
}

std::string upsert_failure_text(const UpsertFailure& failure) {
    // Without a default case, compilers can warn when a new step is added and not handled. Insert
    // leaves the switch so that the last return also covers a value outside the enumeration.
    switch (failure.step) {
        case UpsertFailure::Lookup: return "Erreur lecture state : " + failure.text;
        case UpsertFailure::Update: return "Erreur mise à jour state : " + failure.text;
        case UpsertFailure::Insert: break;
    }
    return "Erreur insertion state : " + failure.text;
}

// Now on the file system's clock: a file stamped in the same tick was written before it.
fs::file_time_type file_system_now() { return session_start_instant() + fs::file_time_type::duration(1); }

std::vector<PlayWindow> bounded_by_now(std::vector<PlayWindow> windows) {
    // Read once for the whole list: file_system_now stamps a marker file on each call, and one
    // reading gives the windows the same bound.
    const auto now = file_system_now();
    for (auto& window : windows) window = window.bounded_by(now);
    return windows;
}

// Copies the game's RetroArch slots written in the windows, whatever their number; answers the slot rows written.
std::expected<std::int32_t, std::string> index_in_windows(Database& db, const GameForSaves& game, std::int64_t game_id,
                                                          const std::vector<PlayWindow>& unbounded) {
    auto folder = retroarch_folder_of(db, game);
    if (!folder) return std::unexpected(folder.error());
    const auto windows = bounded_by_now(unbounded);
    std::int32_t count = 0;
    // The map goes through the slots in ascending order, the Auto slot first. The first error ends
    // the run, but slots already copied keep their copies and rows. The callers then keep the
    // windows, and the next run passes over those slots because their copies are no longer older
    // than the sources.
    for (const auto& [slot, source] : retroarch_state_files(*folder, stem_text(content_of(game)))) {
        auto indexed = index_retroarch_slot(db, game, game_id, source, slot, windows);
        if (!indexed) return std::unexpected(indexed.error());
        if (*indexed) ++count;
    }
    if (count > 0) saves_log()->info("{} save state(s) indexé(s) pour le jeu {}", count, game_id);
    return count;
}

std::expected<SaveState, std::string> create_retroarch_slot(Database& db, const GameForSaves& game,
                                                            std::int64_t game_id, std::int64_t slot) {
    auto folder = retroarch_folder_of(db, game);
    if (!folder) return std::unexpected(folder.error());
    // Unlike indexing, this looks at neither play windows nor the age of an existing copy:
    // whatever RetroArch holds for the slot now replaces it.
    auto source = retroarch_state_path(*folder, content_of(game), slot);
    if (!source) return std::unexpected(source.error());
    if (!entry_exists(*source)) {
        return std::unexpected(fmt::format("Aucun save state RetroArch trouvé pour le slot {}", slot));
    }
    // Refused before copy_over is reached, so an earlier copy of the slot stays as it was.
    if (file_size_or_zero(*source) == 0) {
        return std::unexpected(fmt::format("Save state RetroArch du slot {} vide : rien à copier", slot));
    }
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    const std::string saved_at = saved_at_text(*source);
    if (auto copied = copy_over(*source, *copy); !copied) {
        return std::unexpected("Erreur copie state : " + copied.error());
    }
    auto app_screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!app_screenshot) return std::unexpected(app_screenshot.error());
    const auto screenshot = copy_screenshot(retroarch_screenshot_of(*source, slot), *app_screenshot);
    const std::uint64_t file_size = file_size_or_zero(*copy);
    const std::string copy_text = path_to_text_lossy(*copy);

    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto id = upsert_save_state(**conn, game_id, slot, copy_text, screenshot, saved_at);
    if (!id) return std::unexpected(upsert_failure_text(id.error()));
    saves_log()->info("Save state créé — jeu {} slot {} → {}", game_id, slot, copy_text);
    return SaveState{*id, game_id, slot, copy_text, screenshot, file_size, saved_at, saved_at};
}

// The program's copy of a slot, when it holds a state: a missing or empty copy cannot be resumed from.
std::expected<fs::path, std::string> resumable_copy(const GameForSaves& game, std::int64_t slot) {
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    std::error_code error;
    // One call answers both questions: a missing file sets the error, an empty one gives size 0.
    // Creation refuses empty states too, but the copy on disk may have changed since.
    const auto size = fs::file_size(*copy, error);
    if (error) return std::unexpected(fmt::format("Save state slot {} introuvable", slot));
    if (size == 0) return std::unexpected(fmt::format("Save state slot {} vide : il ne peut pas être chargé", slot));
    return *copy;
}

// The program's copy of a slot and its screenshot, set aside while the slot's rows are deleted; a screenshot that
// cannot be set aside is no error.
struct SlotFilesAside {
    SetAsideFile copy;
    std::optional<SetAsideFile> screenshot;
};

std::expected<SlotFilesAside, std::string> set_slot_files_aside(const GameForSaves& game, std::int64_t slot) {
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    // Both paths are worked out before either file is moved, so an invalid console id or
    // fingerprint is reported with nothing set aside.
    auto screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!screenshot) return std::unexpected(screenshot.error());
    auto copy_aside = SetAsideFile::take(*copy);
    if (!copy_aside) return std::unexpected("Erreur suppression state : " + os_error_text(copy_aside.error()));
    // The screenshot comes second because only the state is essential: if it cannot be taken, the
    // delete goes on without it and the file stays where it is.
    auto screenshot_aside = SetAsideFile::take(*screenshot);
    return SlotFilesAside{std::move(*copy_aside),
                          screenshot_aside ? std::optional(std::move(*screenshot_aside)) : std::nullopt};
}

}  // namespace

// Only builds the path. The folder may not exist yet, so callers that need it on disk create it or
// check it themselves.
std::expected<fs::path, std::string> saves_states_dir() {
    auto data = platform::data_dir_path();
    if (!data) return std::unexpected(std::string(no_app_data_text));
    return *data / "states";
}

// For "Game.cue", slot 3 gives "Game.state3" and the Auto slot "Game.state.auto". Slot 0 gives
// whichever of its two files is newer, or "Game.state" when there is neither, so a path returned
// here need not exist and the caller has to test it.
std::expected<fs::path, std::string> retroarch_state_path(const fs::path& folder, const fs::path& rom,
                                                          std::int64_t slot) {
    if (!file_name_of(rom)) return std::unexpected(std::string("Nom de ROM invalide"));
    const std::string stem = stem_text(rom);
    if (slot == auto_slot) return folder / (stem + ".state.auto");
    if (slot != 0) return folder / fmt::format("{}.state{}", stem, slot);
    return slot0_state_file(folder, stem).value_or(folder / (stem + ".state"));
}

// Asking for the path also creates the console folder, even when the caller only wants to read or
// delete the copy.
std::expected<fs::path, std::string> app_slot_state_path(std::string_view console_id, std::string_view fingerprint,
                                                         std::int64_t slot) {
    auto folder = console_dir(console_id, fingerprint);
    if (!folder) return std::unexpected(folder.error());
    if (auto created = platform::create_data_subdir(*folder); !created) {
        return std::unexpected(fmt::format("Erreur création dossier states/{} : {}", console_id, created.error()));
    }
    return *folder / slot_name(fingerprint, slot, ".state");
}

// Does not create the folder, unlike app_slot_state_path. The functions here that copy a
// screenshot call that one first, and an order change would leave the screenshot without a folder
// to go into.
std::expected<fs::path, std::string> app_slot_screenshot_path(std::string_view console_id, std::string_view fingerprint,
                                                              std::int64_t slot) {
    auto folder = console_dir(console_id, fingerprint);
    if (!folder) return std::unexpected(folder.error());
    return *folder / slot_name(fingerprint, slot, ".png");
}

std::expected<SaveState, std::string> create_save_state(Database& db, std::int64_t game_id, std::int64_t slot) {
    // The limit applies only to slots saved on request. Indexing goes by the file names it finds,
    // so slot 12 or the Auto slot can still get a row that way.
    if (slot < 0 || slot > 9) return std::unexpected(std::string("Slot invalide (0-9 uniquement)"));
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    // Tested before the fingerprint, because PS2 slots are found by another function and must not
    // be refused for lacking an MD5.
    if (game->console_id == "ps2") return find_ps2_slot(db, game_id, slot);
    if (game->fingerprint.empty()) {
        return std::unexpected(std::string("Hash du jeu manquant — impossible de créer le save state"));
    }
    return create_retroarch_slot(db, *game, game_id, slot);
}

std::expected<void, std::string> load_save_state(Database& db, guarded<std::optional<ResumeRequest>>& resume,
                                                 std::int64_t game_id, std::int64_t slot) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (game->console_id == "ps2") return check_ps2_slot(db, game_id, slot);
    // Nothing is copied to RetroArch yet; the check only lets a missing or empty copy be reported
    // at once. write_resume_state checks again, since the copy may have gone by the time the game
    // starts. There is room for one pending request, so a later one replaces it. PS2 games have
    // returned above without recording any.
    if (auto copy = resumable_copy(*game, slot); !copy) return std::unexpected(copy.error());
    auto pending = resume.lock();
    if (!pending) return std::unexpected("Erreur lock status : " + pending.error());
    **pending = ResumeRequest{game_id, slot};
    saves_log()->info("Save state prêt — jeu {} slot {} : repris au prochain lancement du jeu", game_id, slot);
    return {};
}

// Slot 5 stays 5, while slot 0 and the Auto slot both become 1. write_resume_state names the file
// with it and remove_left_entry_states looks the file up with it, so both must keep using the same
// mapping.
std::int64_t entry_slot_for(std::int64_t slot) { return slot >= 1 ? slot : 1; }

std::expected<fs::path, std::string> write_resume_state(Database& db, const ResumeRequest& request,
                                                        const fs::path& folder) {
    auto game = load_game_for_saves(db, request.game_id);
    if (!game) return std::unexpected(game.error());
    auto copy = resumable_copy(*game, request.slot);
    if (!copy) return std::unexpected(copy.error());
    const auto content = content_of(*game);
    if (!file_name_of(content)) return std::unexpected(std::string("Nom de ROM invalide"));
    // Slot 0 of "Game.cue" is written as "Game.state1.entry". is_resume_name recognises this form
    // when a temporary file of the copy is left over.
    const auto target = folder / fmt::format("{}.state{}.entry", stem_text(content), entry_slot_for(request.slot));
    std::error_code error;
    // An existing folder is not an error for create_directories, so this can run before each
    // start.
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Erreur création dossier : " + os_error_text(error));
    if (auto copied = copy_over(*copy, target); !copied) {
        return std::unexpected("Erreur copie state vers RetroArch : " + copied.error());
    }
    saves_log()->info("Save state chargé — jeu {} slot {} → reprise RetroArch", request.game_id, request.slot);
    return target;
}

void remove_resume_state(const fs::path& entry_state) {
    std::error_code ignored;
    // Only a regular file is removed: the status is that of the entry itself, so a link or a
    // folder of that name stays. A missing file is passed over silently, which makes a second call
    // harmless.
    if (fs::is_regular_file(fs::symlink_status(entry_state, ignored))) fs::remove(entry_state, ignored);
}

std::expected<void, std::string> delete_save_state_by_id(Database& db, std::int64_t id) {
    std::pair<std::int64_t, std::int64_t> slot;
    {
        // The connection is released at the end of this block, before delete_save_state_slot asks
        // for the same lock.
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto found = sqlite::query_optional_row<std::pair<std::int64_t, std::int64_t>>(
            **conn, "SELECT game_id, slot FROM save_states WHERE id = ?1",
            [](const sqlite::Statement& row) -> sqlite::result<std::pair<std::int64_t, std::int64_t>> {
                sqlite::RowReader take;
                return take.finish(std::pair{take(row.integer(0)), take(row.integer(1))});
            },
            id);
        // Two levels are told apart: the outer result fails when the query does, the inner
        // optional is empty when no row has this id.
        if (!found) return std::unexpected(fmt::format("Erreur lecture save state ID {} : {}", id, found.error()));
        if (!*found) return std::unexpected(fmt::format("Save state ID {} introuvable", id));
        slot = **found;
    }
    // The id serves only to find the game and the slot. The delete then goes by that pair, so the
    // files are treated the same way whichever function was called.
    return delete_save_state_slot(db, slot.first, slot.second);
}

std::expected<void, std::string> delete_save_state_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    // A game without a fingerprint has no copies (PCSX2 rows, say): only its rows go.
    std::optional<SlotFilesAside> files;
    if (!game->fingerprint.empty()) {
        auto aside = set_slot_files_aside(*game, slot);
        if (!aside) return std::unexpected(aside.error());
        files.emplace(std::move(*aside));
    }
    // The files are removed once the rows are gone, and put back when they stay.
    {
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto deleted =
            sqlite::execute(**conn, "DELETE FROM save_states WHERE game_id = ?1 AND slot = ?2", game_id, slot);
        if (!deleted) return std::unexpected("Erreur suppression DB : " + deleted.error());
    }
    if (files) {
        // The rows are gone by now, so a failure here is logged and the delete still succeeds. A
        // state left set aside is unlinked later by sweep_save_leftovers, which finds no row
        // naming it.
        if (auto removed = files->copy.remove(); !removed) {
            saves_log()->warn("Copie du save state non supprimée : {}", os_error_text(removed.error()));
        }
        if (files->screenshot) (void)files->screenshot->remove();
    }
    saves_log()->info("Save state supprimé — jeu {} slot {}", game_id, slot);
    return {};
}

std::expected<std::int32_t, std::string> delete_all_save_states(Database& db, std::int64_t game_id) {
    auto slots = query_save_states(db, game_id);
    if (!slots) return std::unexpected(slots.error());
    // Each slot is deleted on its own, with its own lock. The first failure ends the loop and its
    // error is returned in place of a count; slots deleted before it stay deleted.
    for (const auto& slot : *slots) {
        if (auto deleted = delete_save_state_slot(db, game_id, slot.slot); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    const auto count = static_cast<std::int32_t>(slots->size());
    saves_log()->info("{} save state(s) supprimé(s) pour le jeu {}", count, game_id);
    return count;
}

std::expected<std::int32_t, std::string> index_save_states_after_session(Database& db, std::int64_t game_id,
                                                                         fs::file_time_type session_start) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    // Neither kind of game has copies to make from the windows, so these are dropped at once
    // instead of piling up.
    if (game->console_id == "ps2" || game->fingerprint.empty()) {
        (void)forget_play_windows(db, game_id, false);  // PCSX2 keeps its own files; a game without MD5 has no copies
        return game->console_id == "ps2" ? index_ps2_saves(db, game_id) : 0;
    }
    // The earlier plays of the game not indexed to the end come along; unreadable, only this one is.
    auto windows = play_windows_of(db, game_id).value_or(std::vector<PlayWindow>{});
    // The session just played is added without an end; index_in_windows bounds it by the current
    // time along with the others.
    windows.push_back({0, session_start, std::nullopt});
    auto indexed = index_in_windows(db, *game, game_id, windows);
    // After a failure the windows stay recorded, so a later call can take up the slots that were
    // not reached.
    if (indexed) (void)forget_play_windows(db, game_id, false);
    return indexed;
}

namespace {

bool same_content(const fs::path& left, const fs::path& right) {
    std::error_code error;
    // A size that cannot be read comes back as the largest uintmax_t, which matches no real file.
    // If both reads fail the two values are equal, and the error still set then answers false.
    if (fs::file_size(left, error) != fs::file_size(right, error) || error) return false;
    std::ifstream left_in(left, std::ios::binary);
    std::ifstream right_in(right, std::ios::binary);
    // The form of equal with both ends given also compares lengths, so neither stream is read past
    // its end if a file changes size after the check above.
    return std::equal(std::istreambuf_iterator<char>(left_in), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(right_in), std::istreambuf_iterator<char>());
}

// The entry states a resumed start killed before its end left in RetroArch's folder: what the program wrote
// there, each the copy of the slot it was written for, goes; a file of the player's of that name stays.
void remove_left_entry_states(Database& db, const GameForSaves& game, std::int64_t game_id) {
    auto folder = retroarch_folder_of(db, game);
    auto slots = query_save_states(db, game_id);
    if (!folder || !slots) return;
    const auto stem = stem_text(content_of(game));
    // Several slots can share one entry name: with slots 0 and 1 saved, both lead to
    // "Game.state1.entry". The file is therefore compared with the copy of each slot, and goes as
    // soon as one matches; the next slot then finds no file.
    for (const auto& slot : *slots) {
        const auto entry = *folder / fmt::format("{}.state{}.entry", stem, entry_slot_for(slot.slot));
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(entry, error)) || !same_content(entry, slot.file_path)) continue;
        remove_resume_state(entry);
        saves_log()->info("État de reprise laissé par une partie interrompue supprimé : {}", path_to_text_lossy(entry));
    }
}

// The game's windows indexed; with only_ended, the one still open is kept.
std::expected<std::int32_t, std::string> index_play_windows(Database& db, std::int64_t game_id, bool only_ended) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (game->console_id == "ps2" || game->fingerprint.empty()) {
        (void)forget_play_windows(db, game_id, only_ended);
        return 0;
    }
    // At start every play is over: an entry state left is one whose start was killed.
    if (!only_ended) remove_left_entry_states(db, *game, game_id);
    auto windows = play_windows_of(db, game_id);
    // Here the recorded windows are all there is to go by, so failing to read them is an error,
    // whereas index_save_states_after_session can carry on with the session it was given.
    if (!windows) return std::unexpected(windows.error());
    if (windows->empty()) return 0;
    // Must stay after the removal of entry states: that step compares them with the program's
    // copies, and indexing may replace a copy with a newer state, after which the entry would no
    // longer match.
    auto indexed = index_in_windows(db, *game, game_id, *windows);
    // The open window was indexed with the rest, but with only_ended it stays recorded, so that
    // states saved later in the same play are picked up by another call.
    if (indexed) (void)forget_play_windows(db, game_id, only_ended);
    return indexed;
}

}  // namespace

// Suits a moment when a play may still be running: its window is kept, and entry states are not
// touched, since RetroArch may be about to read one.
std::expected<std::int32_t, std::string> index_unwatched_save_states(Database& db, std::int64_t game_id) {
    return index_play_windows(db, game_id, true);
}

// Takes every window as over, the open one included, and clears entry states before indexing.
std::expected<std::int32_t, std::string> index_recovered_save_states(Database& db, std::int64_t game_id) {
    return index_play_windows(db, game_id, false);
}

std::optional<fs::file_time_type> last_written_in(Database& db, const GameForSaves& game, const PlayWindow& window) {
    auto data = platform::data_dir_path();
    auto retroarch = retroarch_files_of_game(db, game);
    if (!data || !retroarch) return std::nullopt;
    const std::string stem = stem_text(content_of(game));
    // The fallback applies when retroarch_files_of gives no folder for the saves.
    const auto saves = retroarch->saves_folder.value_or(*data / "saves");
    // The candidates are listed without checking that they exist; written_at gives none for a
    // missing file and the loop below passes over it. States and their screenshots join them, with
    // only the newer file for slot 0.
    std::vector<fs::path> files{saves / (stem + ".srm"), saves / (stem + ".rtc")};
    for (const auto& [slot, state] : retroarch_state_files(retroarch->states_folder, stem)) {
        files.push_back(state);
        files.push_back(retroarch_screenshot_of(state, slot));
    }
    const auto bounded = window.bounded_by(file_system_now());
    std::optional<fs::file_time_type> last;
    for (const auto& file : files) {
        const auto written = written_at(file);
        // A file written outside the window is ignored even if it is the newest of all, so the
        // answer is none when nothing was written during that play.
        if (written && bounded.holds(*written) && (!last || *written > *last)) last = written;
    }
    return last;
}

fs::file_time_type session_start_instant() {
    // A file stamped now reads the file system's own clock, whatever the granularity of its timestamps.
    if (auto states = saves_states_dir()) {
        const auto marker = *states / ".session-start";
        std::error_code error;
        fs::create_directories(*states, error);
        // The stream is a temporary, closed at the end of this statement, so the byte has reached
        // the file before its time is read. Truncating and writing again refreshes the stamp of a
        // marker left by an earlier call.
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << '\n';
        const auto stamped = fs::last_write_time(marker, error);
        if (!error) return stamped;
    }
    // Reached when the data folder is unknown or the marker's time cannot be read. This clock may
    // be finer than the file system's stamps, so comparisons with file times are then less exact.
    return fs::file_time_type::clock::now();
}

}  // namespace korvane
