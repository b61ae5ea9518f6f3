/*
 * Keeps a game's save states in step across emulator files, the program's own copies and the
 * save_states table. RetroArch files lie in the states folder under the ROM's stem and are copied
 * to a console subfolder under the game's fingerprint; PCSX2 files stay where they are and are
 * merely recorded. Creating, loading and indexing read the game's row first, then branch on the
 * console id "ps2". Files are dealt with before the row is written or deleted. Functions that take
 * a Database do their own locking, so a lock is released before another of them is called.
 */
#include "saves.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "favorites.h"
#include "platform/data_dir.h"
#include "support/json.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_app_data_text = "Impossible de trouver AppData";
constexpr const char* lock_prefix = "Lock DB : ";
constexpr const char* game_not_found_text = "Jeu introuvable en base de données";
// Shared head of the save state queries; callers append the FROM clause. map_save_state_rows reads
// these columns by position, 0 for id up to 6 for updated_at, so a change of order here needs the
// same change there.
constexpr std::string_view save_state_columns =
    "SELECT id, game_id, slot, file_path, screenshot_path, created_at, updated_at\n";

// The logger is made on the first call and reused afterwards; a function-local static is
// initialised once even when threads race for it.
const auto& saves_log() {
    static const auto logger = log::target("korvane_lib::saves");
    return logger;
}

// Any file system entry (links followed) can be queried at path.
bool readable(const fs::path& path) {
    // The overload with an error code does not throw on a denied or broken path. It returns false
    // there, so callers treat such a path as absent.
    std::error_code error;
    return fs::exists(path, error);
}

// file_size reports failure by returning the largest unsigned value, which would swamp any total
// it was added to. A missing file, or a folder where the size is refused, therefore counts as 0
// bytes.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Overwriting is needed because slots are reused: a second save in slot 3 has to replace the first
// copy. The error holds the system's reason without saying which step failed, so callers put their
// own prefix before it.
std::expected<void, std::string> copy_over(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(os_error_text(error));
    return {};
}

// The last component of a path, ignoring one trailing separator; none for "", "." and "..".
std::optional<fs::path> file_name_of(const fs::path& path) {
    fs::path name = path.filename();
    // With a trailing separator filename() is empty: "roms/disc/" gives "", its parent path is
    // "roms/disc", and the filename of that is "disc".
    if (name.empty() && path.has_parent_path()) name = path.parent_path().filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Drops the last extension only, so "Game.v1.iso" gives "Game.v1". The RetroArch state, resume and
// indexing paths are all built from this stem, and must keep using the same rule to find the same
// files. A path without a usable name gives an empty string.
std::string stem_text(const fs::path& path) {
    const auto name = file_name_of(path);
    return name ? path_to_text_lossy(name->stem()) : std::string();
}

// A console id ([a-z0-9]+) and an MD5 fingerprint (32 hex digits) from the database become path components only
// in these forms.
bool is_console_id(std::string_view text) {
    // all_of is true for an empty range, so emptiness needs its own test; otherwise an empty id
    // would name the states folder itself.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool is_md5_fingerprint(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
        // isxdigit is undefined for negative values, which a plain char holding a non-ASCII byte
        // can have; the cast prevents that. Upper and lower case digits are both accepted.
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Both values are checked before a path is built, even though the fingerprint is not used until
// slot_name makes the file name. Nothing is created here; app_slot_state_path does that.
std::expected<fs::path, std::string> console_dir(std::string_view console_id, std::string_view fingerprint) {
    if (!is_console_id(console_id) || !is_md5_fingerprint(fingerprint)) {
        return std::unexpected(fmt::format("Chemin de save state invalide : {}/{}", console_id, fingerprint));
    }
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    return *states / std::string(console_id);
}

// Fingerprint F, slot 3 and ".state" give "F_slot3.state". The state and its screenshot differ in
// the extension alone, which is what ties the two files together.
std::string slot_name(std::string_view fingerprint, std::int64_t slot, std::string_view extension) {
    return fmt::format("{}_slot{}{}", fingerprint, slot, extension);
}

// RetroArch's screenshot beside a state file it wrote.
fs::path retroarch_screenshot_of(fs::path state_file, std::int64_t slot) {
    // replace_extension swaps the last dotted part: "Game.state3" becomes "Game.state3.png". For
    // slot 0 both "Game.state0" and "Game.state" become "Game.state.png".
    state_file.replace_extension(slot == 0 ? ".state.png" : fmt::format(".state{}.png", slot));
    return state_file;
}

// Slot 0 looks for <stem>.state0 first; when indexing, <stem>.state0.png first too.
fs::path indexed_screenshot(const fs::path& states, const std::string& stem, std::int64_t slot) {
    // Slots 1 and up have a single spelling, so the path is returned without a look at the disk.
    // The result may name a missing file, which copy_screenshot turns into none.
    if (slot != 0) return states / fmt::format("{}.state{}.png", stem, slot);
    const auto numbered = states / (stem + ".state0.png");
    return readable(numbered) ? numbered : states / (stem + ".state.png");
}

// Unlike retroarch_state_path, which returns a path even when no file is there, this gives none
// for an empty slot. The indexing loop tries ten slots and expects most to be absent without that
// being an error.
std::optional<fs::path> indexed_state_file(const fs::path& states, const std::string& stem, std::int64_t slot) {
    if (slot != 0) {
        auto file = states / fmt::format("{}.state{}", stem, slot);
        return readable(file) ? std::optional(file) : std::nullopt;
    }
    // The order decides when both spellings exist: .state0 wins, the same preference as in
    // retroarch_state_path.
    for (const char* suffix : {".state0", ".state"}) {
        auto file = states / (stem + suffix);
        if (readable(file)) return file;
    }
    return std::nullopt;
}

// The copied screenshot's path, or none when RetroArch wrote none; a failed copy is not an error.
std::optional<std::string> copy_screenshot(const fs::path& from, const fs::path& to) {
    if (!readable(from)) return std::nullopt;
    (void)copy_over(from, to);
    return path_to_text_lossy(to);
}

// The query must select save_state_columns in their order and take the game id as its one
// parameter. The caller holds the database lock for the whole call, since the statement runs on
// the connection it passes in.
std::expected<std::vector<SaveState>, std::string> collect_save_states(sqlite::Connection& conn,
                                                                       std::string_view sql, std::int64_t game_id) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected("Erreur prepare : " + statement.error());
    if (auto bound = statement->bind_all(game_id); !bound) return std::unexpected("Erreur query : " + bound.error());
    auto rows = sqlite::collect_all<SaveState>(*statement, map_save_state_rows);
    if (!rows) return std::unexpected("Erreur collect : " + rows.error());
    return rows;
}

// Keeps one row per game and slot by looking for the row first, then updating or inserting. The
// lookup and the write are separate statements, so the caller's lock has to span both. The two
// value tuples are unpacked into SQL parameters, and their order must match the numbering in the
// SQL text.
std::expected<std::int64_t, UpsertFailure> write_slot_row(sqlite::Connection& conn, std::int64_t game_id,
                                                          std::int64_t slot, std::string_view update_sql,
                                                          const auto& update_values, std::string_view insert_sql,
                                                          const auto& insert_values) {
    auto found = sqlite::query_row<std::int64_t>(
        conn, "SELECT id FROM save_states WHERE game_id = ?1 AND slot = ?2",
        [](const sqlite::Statement& row) { return row.integer(0); }, game_id, slot);
    if (found) {
        // The row id is bound after the unpacked values, so it takes the last placeholder: with
        // three values it is ?4 in the UPDATE.
        auto updated = std::apply(
            [&](const auto&... values) { return sqlite::execute(conn, update_sql, values..., *found); }, update_values);
        if (!updated) return std::unexpected(UpsertFailure{true, updated.error()});
        return *found;
    }
    // Here the fixed values come first: game_id is ?1, slot is ?2, and the tuple starts at ?3. The
    // flag in UpsertFailure is false for a failed insert and true for a failed update, which lets
    // a caller word its message.
    auto inserted = std::apply(
        [&](const auto&... values) { return sqlite::execute(conn, insert_sql, game_id, slot, values...); },
        insert_values);
    if (!inserted) return std::unexpected(UpsertFailure{false, inserted.error()});
    // Has to be read while the caller still holds the lock, before another insert on this
    // connection changes it.
    return conn.last_insert_rowid();
}

// Full Unicode lower-casing, one code point at a time.
std::string to_lower_unicode(std::string_view text) {
    // Opened once and kept for the life of the process. The explicit C.UTF-8 locale makes the
    // result independent of the user's language settings. If it cannot be opened, the handle is
    // null and the text comes back with its case unchanged.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string valid = to_utf8_lossy(text);
    std::string lowered;
    lowered.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        // The first byte alone tells the length of a sequence: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, else four. This and the unchecked reads of the following bytes
        // hold because the text went through to_utf8_lossy first.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the first byte; each later byte adds six bits. For
        // "É", bytes C3 89: 0xC3 & 0x1F is 3, then (3 << 6) | 0x09 gives 0xC9. Lower-cased it is
        // 0xE9, written back as C3 A9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        if (utf8) code = static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), utf8));
        // The code point is encoded afresh instead of patched in place, because lower-casing can
        // change its length: the Kelvin sign takes three bytes and its lower case "k" takes one.
        if (code < 0x80) {
            lowered += static_cast<char>(code);
        } else if (code < 0x800) {
            lowered += static_cast<char>(0xC0 | (code >> 6));
            lowered += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            lowered += static_cast<char>(0xE0 | (code >> 12));
            lowered += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            lowered += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            lowered += static_cast<char>(0xF0 | (code >> 18));
            lowered += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            lowered += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            lowered += static_cast<char>(0x80 | (code & 0x3F));
        }
        i += length;
    }
    return lowered;
}

bool has_p2s_extension(const fs::path& path) {
    const std::string extension = path.extension().string();
    // The extension includes its dot, so ".p2s" is four characters; ".P2S" passes after
    // lower-casing, while ".p2s.backup" has the extension ".backup" and is refused.
    if (extension.size() != 4) return false;
    std::string lowered;
    for (char c : extension) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == ".p2s";
}

// The sstates folder beside the ps2 override's executable; none when there is nothing to index.
std::optional<fs::path> pcsx2_states_dir(Database& db) {
    auto emulator = get_emulator_override(db, "ps2");
    // A failed lookup and a missing override are treated alike: without a known executable there
    // is no folder to search, and indexing ends with a count of 0 instead of an error.
    if (!emulator || !*emulator) return std::nullopt;
    const fs::path executable = (*emulator)->emulator_path;
    // A bare file name has no parent path, and the folder would then be resolved against the
    // current directory.
    if (!executable.has_parent_path()) return std::nullopt;
    auto folder = executable.parent_path() / "sstates";
    if (!readable(folder)) return std::nullopt;
    return folder;
}

// Returns true when the file belongs to the game and its row was written. False covers a name
// without a stem, a file of another game and a failed write, so one such file does not stop the
// caller's loop; an error is returned when the lock cannot be had.
std::expected<bool, std::string> record_ps2_file(Database& db, std::int64_t game_id,
                                                 const fs::path& file, const std::string& rom_stem,
                                                 std::span<const std::string> words, const std::string& now) {
    const auto name = file_name_of(file);
    if (!name) return false;
    const std::string stem = path_to_text_lossy(name->stem());
    if (stem.empty()) return false;
    // stem() has removed ".p2s" and the slot number is still attached: "Okami.03.p2s" has the stem
    // "Okami.03", which splits into "Okami" and slot 3.
    const auto [base, slot] = split_ps2_state_stem(stem);
    if (!ps2_save_matches_game(base, rom_stem, words)) return false;
    const std::string path = path_to_text_lossy(file);
    // The lock is taken per file and after the name test, so it is not held while names are
    // compared.
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    return upsert_ps2_save_state(**conn, game_id, slot, path, now).has_value();
}

// The resume state a session started from has served once it is over; one written after the start is left alone.
void discard_resume_state(const fs::path& states, const std::string& stem, fs::file_time_type session_start) {
    // The name must match the one built by retroarch_resume_state_path, since that is the file
    // restore_retroarch_slot leaves behind.
    const auto resume = states / (stem + ".state.auto");
    std::error_code error;
    const auto written = fs::last_write_time(resume, error);
    // If the time cannot be read, usually because no such file exists, nothing is removed. With a
    // start at 10:00, a file from 09:58 goes, while one RetroArch wrote at 10:30 stays. A failed
    // removal is ignored.
    if (!error && written <= session_start) fs::remove(resume, error);
}

// A RetroArch file written during the session (at or after its start) and newer than the program's copy.
bool written_during_session(const fs::path& source, const fs::path& copy, fs::file_time_type session_start) {
    std::error_code source_error;
    const auto source_time = fs::last_write_time(source, source_error);
    // The source needs a readable time, as without one nothing shows that it belongs to this
    // session.
    if (source_error || source_time < session_start) return false;
    if (!readable(copy)) return true;
    std::error_code copy_error;
    const auto copy_time = fs::last_write_time(copy, copy_error);
    // Strictly newer, so an unchanged file is not copied twice. With a start at 10:00 and a source
    // from 10:05, a copy from 10:07 is kept and one from 09:00 is replaced. A copy whose time
    // cannot be read is replaced too.
    return copy_error || source_time > copy_time;
}

// Copies one RetroArch slot written during the session; true when its row was written.
std::expected<bool, std::string> index_retroarch_slot(Database& db, const GameForSaves& game, std::int64_t game_id,
                                                      const fs::path& states, const std::string& stem,
                                                      std::int64_t slot, fs::file_time_type session_start) {
    const auto source = indexed_state_file(states, stem, slot);
    if (!source) return false;
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    // This test must come before the copy, which renews the time it compares. Its false result is
    // the normal outcome for a slot left alone during the session.
    if (!written_during_session(*source, *copy, session_start)) return false;
    if (auto copied = copy_over(*source, *copy); !copied) {
        return std::unexpected(fmt::format("Erreur copie state slot {} : {}", slot, copied.error()));
    }
    // The screenshot path function does not create the folder; the earlier call to
    // app_slot_state_path has done so.
    auto app_screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!app_screenshot) return std::unexpected(app_screenshot.error());
    const auto screenshot = copy_screenshot(indexed_screenshot(states, stem, slot), *app_screenshot);
    const std::string now = now_rfc3339_utc();
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    // The row is written last, once the file it points to is in place. A failed write yields
    // false, so the slot is left out of the count and the remaining slots are still tried.
    return upsert_save_state(**conn, game_id, slot, path_to_text_lossy(*copy), screenshot, now).has_value();
}

// The program does not make PCSX2 states itself. It indexes the folder first, so that a state just
// saved in the emulator gets its row, then reads that row back. Indexing takes the database lock
// on its own and must finish before the lock below is taken.
std::expected<SaveState, std::string> find_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    if (auto indexed = index_ps2_saves(db, game_id); !indexed) return std::unexpected(indexed.error());
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto row = sqlite::query_row<SaveState>(
        **conn, fmt::format("{}                 FROM save_states WHERE game_id = ?1 AND slot = ?2", save_state_columns),
        map_save_state_rows, game_id, slot);
    if (!row) {
        return std::unexpected(
            fmt::format("Slot {} non trouvé — créez d'abord le save state dans PCSX2 avec F1", slot));
    }
    return row;
}

// Copies the file RetroArch already wrote for the slot, then records the copy. Unlike
// index_retroarch_slot it does not compare times: the user asked for this slot, so the existing
// copy is replaced, and a missing source is an error.
std::expected<SaveState, std::string> create_retroarch_slot(Database& db, const GameForSaves& game,
                                                            std::int64_t game_id, std::int64_t slot) {
    auto source = retroarch_state_path(game.file_path, slot);
    if (!source) return std::unexpected(source.error());
    if (!readable(*source)) {
        return std::unexpected(fmt::format("Aucun save state RetroArch trouvé pour le slot {}", slot));
    }
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    if (auto copied = copy_over(*source, *copy); !copied) {
        return std::unexpected("Erreur copie state : " + copied.error());
    }
    auto app_screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!app_screenshot) return std::unexpected(app_screenshot.error());
    const auto screenshot = copy_screenshot(retroarch_screenshot_of(*source, slot), *app_screenshot);
    // Measured before the lock is taken, like the copying above, so that other database users do
    // not wait for disk work.
    const std::uint64_t file_size = size_or_zero(*copy);
    const std::string now = now_rfc3339_utc();
    const std::string copy_text = path_to_text_lossy(*copy);

    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto id = upsert_save_state(**conn, game_id, slot, copy_text, screenshot, now);
    if (!id) {
        // The flag tells which of the two statements in write_slot_row failed, and so which
        // message fits.
        return std::unexpected((id.error().update ? "Erreur mise à jour state : " : "Erreur insertion state : ") +
                               id.error().text);
    }
    saves_log()->info("Save state créé — jeu {} slot {} → {}", game_id, slot, copy_text);
    return SaveState{*id, game_id, slot, copy_text, screenshot, file_size, now, now};
}

// Loading a PCSX2 state amounts to confirming that it is there: the row must exist and so must the
// file it names. Nothing is copied, because the emulator reads its own sstates folder.
std::expected<void, std::string> check_ps2_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    std::string path;
    {
        // The inner scope limits the lock to the query; the file test and the logging run without
        // it.
        auto conn = db.lock(lock_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto found = sqlite::query_row<std::string>(
            **conn, "SELECT file_path FROM save_states WHERE game_id = ?1 AND slot = ?2",
            [](const sqlite::Statement& row) { return row.text(0); }, game_id, slot);
        if (!found) return std::unexpected(fmt::format("Save state PS2 slot {} introuvable", slot));
        path = std::move(*found);
    }
    if (!readable(path)) return std::unexpected("Fichier .p2s introuvable : " + path);
    saves_log()->info("Save state PS2 prêt — slot {} : {}", slot, path);
    return {};
}

// The slot's copy becomes RetroArch's auto-load state: the next start resumes from it, and none of RetroArch's
// numbered slot files is written over.
std::expected<void, std::string> restore_retroarch_slot(const GameForSaves& game, std::int64_t game_id,
                                                        std::int64_t slot) {
    // This call creates the console folder if needed, even though the copy is only read here; a
    // slot without a copy is caught by the next test.
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    if (!readable(*copy)) return std::unexpected(fmt::format("Save state slot {} introuvable", slot));
    auto target = retroarch_resume_state_path(game.file_path);
    if (!target) return std::unexpected(target.error());
    std::error_code error;
    // No error is set when the folder already exists, so this can run on each load.
    fs::create_directories(target->parent_path(), error);
    if (error) return std::unexpected("Erreur création dossier : " + os_error_text(error));
    if (auto copied = copy_over(*copy, *target); !copied) {
        return std::unexpected("Erreur copie state vers RetroArch : " + copied.error());
    }
    saves_log()->info("Save state chargé — jeu {} slot {} → slot 0 RetroArch", game_id, slot);
    return {};
}

// The program's copy of a slot and its screenshot; a screenshot that cannot be removed is no error.
std::expected<void, std::string> remove_slot_copy(const GameForSaves& game, std::int64_t slot) {
    // A copy that is already gone is not an error, so deletion can be repeated and a row whose
    // file was lost can still be removed.
    auto copy = app_slot_state_path(game.console_id, game.fingerprint, slot);
    if (!copy) return std::unexpected(copy.error());
    if (readable(*copy)) {
        std::error_code error;
        fs::remove(*copy, error);
        if (error) return std::unexpected("Erreur suppression state : " + os_error_text(error));
    }
    auto screenshot = app_slot_screenshot_path(game.console_id, game.fingerprint, slot);
    if (!screenshot) return std::unexpected(screenshot.error());
    if (readable(*screenshot)) {
        std::error_code ignored;
        fs::remove(*screenshot, ignored);
    }
    return {};
}

sqlite::result<GameWithSaves> map_game_with_saves_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    // The total size starts at 0 because the query does not supply it; query_games_with_saves adds
    // it up afterwards. Braces evaluate their items from left to right, so the columns are read in
    // order.
    GameWithSaves game{take(row.integer(0)), take(row.text(1)), take(row.text(2)), take(row.integer(3)), 0};
    return take.finish(std::move(game));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SaveState& state) {
    // Starting from a new object discards whatever the target held. An ordered_json object keeps
    // its keys in the order in which they are added below.
    out = nlohmann::ordered_json::object();
    out["id"] = state.id;
    out["game_id"] = state.game_id;
    out["slot"] = state.slot;
    out["file_path"] = state.file_path;
    out["screenshot_path"] = state.screenshot_path;
    out["file_size"] = state.file_size;
    out["created_at"] = state.created_at;
    out["updated_at"] = state.updated_at;
}

void to_json(nlohmann::ordered_json& out, const GameWithSaves& game) {
    out = nlohmann::ordered_json{{"game_id", game.game_id},
                                 {"title", game.title},
                                 {"console_id", game.console_id},
                                 {"state_count", game.state_count},
                                 {"total_size", game.total_size}};
}

std::expected<fs::path, std::string> saves_states_dir() {
    auto data = platform::data_dir_path();
    if (!data) return std::unexpected(std::string(no_app_data_text));
    return *data / "states";
}

// Gives the place where RetroArch keeps a slot, without promising that a file is there. For slot 0
// it returns <stem>.state0 if that exists and <stem>.state otherwise; slot 3 of "Game.iso" is
// "Game.state3". Callers test the result themselves.
std::expected<fs::path, std::string> retroarch_state_path(const fs::path& rom, std::int64_t slot) {
    if (!file_name_of(rom)) return std::unexpected(std::string("Nom de ROM invalide"));
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    const std::string stem = stem_text(rom);
    if (slot != 0) return *states / fmt::format("{}.state{}", stem, slot);
    const auto numbered = *states / (stem + ".state0");
    return readable(numbered) ? numbered : *states / (stem + ".state");
}

// The auto-load state has one name per ROM stem, so restoring another slot replaces the one
// waiting to be resumed. discard_resume_state builds the same name and has to change with this
// one.
std::expected<fs::path, std::string> retroarch_resume_state_path(const fs::path& rom) {
    if (!file_name_of(rom)) return std::unexpected(std::string("Nom de ROM invalide"));
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    return *states / (stem_text(rom) + ".state.auto");
}

// Besides building the path it creates the console folder, so a copy can be written straight away.
// The file name comes from the fingerprint, not the ROM name, so renaming a ROM does not lose its
// copies.
std::expected<fs::path, std::string> app_slot_state_path(std::string_view console_id, std::string_view fingerprint,
                                                         std::int64_t slot) {
    auto folder = console_dir(console_id, fingerprint);
    if (!folder) return std::unexpected(folder.error());
    if (auto created = platform::create_data_subdir(*folder); !created) {
        return std::unexpected(fmt::format("Erreur création dossier states/{} : {}", console_id, created.error()));
    }
    return *folder / slot_name(fingerprint, slot, ".state");
}

// Creates no folder, unlike app_slot_state_path. Code that writes a screenshot must call that
// function first.
std::expected<fs::path, std::string> app_slot_screenshot_path(std::string_view console_id,
                                                              std::string_view fingerprint, std::int64_t slot) {
    auto folder = console_dir(console_id, fingerprint);
    if (!folder) return std::unexpected(folder.error());
    return *folder / slot_name(fingerprint, slot, ".png");
}

// A missing hash is read as an empty string, which callers test before they build a copy path. A
// query that fails for any reason is reported as a game that was not found.
std::expected<GameForSaves, std::string> load_game_for_saves(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto game = sqlite::query_row<GameForSaves>(
        **conn, "SELECT COALESCE(file_hash, ''), console_id, name, file_path FROM games WHERE id = ?1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            GameForSaves read{take(row.text(0)), take(row.text(1)), take(row.text(2)), take(row.text(3))};
            return take.finish(std::move(read));
        },
        game_id);
    if (!game) return std::unexpected(std::string(game_not_found_text));
    return game;
}

sqlite::result<SaveState> map_save_state_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    SaveState state;
    state.id = take(row.integer(0));
    state.game_id = take(row.integer(1));
    state.slot = take(row.integer(2));
    state.file_path = take(row.text(3));
    state.screenshot_path = take(row.optional_text(4));
    state.created_at = take(row.text(5));
    state.updated_at = take(row.optional_text(6));
    // The size is not stored in the table but read from disk each time a row is mapped. It follows
    // later changes to the file, and is 0 when the file has gone.
    state.file_size = size_or_zero(state.file_path);
    return take.finish(std::move(state));
}

// The same three values serve both statements, but the time lands in updated_at on an update and
// in created_at on an insert. A save without a screenshot also replaces the path stored earlier,
// so the row does not keep an image of the previous state.
std::expected<std::int64_t, UpsertFailure> upsert_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                             std::int64_t slot, const std::string& file_path,
                                                             const std::optional<std::string>& screenshot_path,
                                                             const std::string& now) {
    return write_slot_row(
        conn, game_id, slot, "UPDATE save_states SET file_path = ?1, screenshot_path = ?2, updated_at = ?3 WHERE id = ?4",
        std::tie(file_path, screenshot_path, now),
        "INSERT INTO save_states (game_id, slot, file_path, screenshot_path, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        std::tie(file_path, screenshot_path, now));
}

// Leaves screenshot_path alone on an update and sets it to NULL on an insert, as the PCSX2
// indexing has no screenshot to give.
std::expected<std::int64_t, UpsertFailure> upsert_ps2_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                                 std::int64_t slot, const std::string& file_path,
                                                                 const std::string& now) {
    return write_slot_row(
        conn, game_id, slot, "UPDATE save_states SET file_path = ?1, updated_at = ?2 WHERE id = ?3",
        std::tie(file_path, now),
        "INSERT INTO save_states (game_id, slot, file_path, screenshot_path, created_at) VALUES (?1, ?2, ?3, NULL, ?4)",
        std::tie(file_path, now));
}

std::expected<SaveState, std::string> create_save_state(Database& db, std::int64_t game_id, std::int64_t slot) {
    // The range matches the ten slots that index_save_states_after_session scans, so a slot
    // accepted here is also picked up after a session.
    if (slot < 0 || slot > 9) return std::unexpected(std::string("Slot invalide (0-9 uniquement)"));
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    // This branch comes before the fingerprint test because PCSX2 files are matched by name; a PS2
    // game without a hash can still be indexed.
    if (game->console_id == "ps2") return find_ps2_slot(db, game_id, slot);
    if (game->fingerprint.empty()) {
        return std::unexpected(std::string("Hash du jeu manquant — impossible de créer le save state"));
    }
    return create_retroarch_slot(db, *game, game_id, slot);
}

// Needs no range test: a slot that was never stored fails in either branch, for want of a row or
// of a copy.
std::expected<void, std::string> load_save_state(Database& db, std::int64_t game_id, std::int64_t slot) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (game->console_id == "ps2") return check_ps2_slot(db, game_id, slot);
    return restore_retroarch_slot(*game, game_id, slot);
}

// The sizes in the result are read from disk while the lock is held, because map_save_state_rows
// runs for each row.
std::expected<std::vector<SaveState>, std::string> query_save_states(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    return collect_save_states(
        **conn, fmt::format("{}             FROM save_states WHERE game_id = ?1 ORDER BY slot ASC", save_state_columns),
        game_id);
}

std::expected<void, std::string> delete_save_state_by_id(Database& db, std::int64_t id) {
    // The row gives the game and slot, and deletion then goes through delete_save_state_slot so
    // that the copies go along with the row. The inner scope releases the lock first, since that
    // function takes it again.
    std::pair<std::int64_t, std::int64_t> slot;
    {
        auto conn = db.lock(lock_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto found = sqlite::query_row<std::pair<std::int64_t, std::int64_t>>(
            **conn, "SELECT game_id, slot FROM save_states WHERE id = ?1",
            [](const sqlite::Statement& row) -> sqlite::result<std::pair<std::int64_t, std::int64_t>> {
                sqlite::RowReader take;
                return take.finish(std::pair{take(row.integer(0)), take(row.integer(1))});
            },
            id);
        if (!found) return std::unexpected(fmt::format("Save state ID {} introuvable", id));
        slot = *found;
    }
    return delete_save_state_slot(db, slot.first, slot.second);
}

std::expected<void, std::string> delete_save_state_slot(Database& db, std::int64_t game_id, std::int64_t slot) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    // A game without a fingerprint has no copies (PCSX2 rows, say): only its rows go.
    if (!game->fingerprint.empty()) {
        // Files go before the row. If the copy cannot be removed, the row stays and the deletion
        // can be tried again; in the other order the file would remain with nothing pointing to
        // it. A PCSX2 file is not touched here.
        if (auto removed = remove_slot_copy(*game, slot); !removed) return removed;
    }
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto deleted = sqlite::execute(**conn, "DELETE FROM save_states WHERE game_id = ?1 AND slot = ?2", game_id, slot);
    if (!deleted) return std::unexpected("Erreur suppression DB : " + deleted.error());
    saves_log()->info("Save state supprimé — jeu {} slot {}", game_id, slot);
    return {};
}

std::expected<std::int32_t, std::string> delete_all_save_states(Database& db, std::int64_t game_id) {
    // The list is complete and the lock released before the first deletion, so rows are not
    // removed under a running query. The loop stops at the first failure, and slots deleted until
    // then stay deleted.
    auto slots = query_save_states(db, game_id);
    if (!slots) return std::unexpected(slots.error());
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
    if (game->console_id == "ps2") return index_ps2_saves(db, game_id);
    // Copies are named by fingerprint, so without one there is nowhere to put them and the count
    // is 0.
    if (game->fingerprint.empty()) return 0;
    const std::string stem = stem_text(game->file_path);
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    // The stem and start time used here must be those of the session that has just ended: the
    // resume file is judged by its time, as the slots below are.
    discard_resume_state(*states, stem, session_start);
    std::int32_t count = 0;
    for (std::int64_t slot = 0; slot <= 9; ++slot) {
        auto indexed = index_retroarch_slot(db, *game, game_id, *states, stem, slot, session_start);
        // An error ends the pass, but slots indexed before it keep their copies and rows. A slot
        // that was skipped yields false and merely does not count.
        if (!indexed) return std::unexpected(indexed.error());
        if (*indexed) ++count;
    }
    if (count > 0) saves_log()->info("{} save state(s) indexé(s) pour le jeu {}", count, game_id);
    return count;
}

fs::file_time_type session_start_instant() {
    // A file stamped now reads the file system's own clock, whatever the granularity of its timestamps.
    if (auto states = saves_states_dir()) {
        const auto marker = *states / ".session-start";
        std::error_code error;
        fs::create_directories(*states, error);
        // The temporary stream is closed at the end of this statement, so the byte has reached the
        // file before its time is read. The result is compared with state file times in
        // written_during_session, which is why both should come from the same file system.
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << '\n';
        const auto stamped = fs::last_write_time(marker, error);
        if (!error) return stamped;
    }
    // Used when the folder or the marker's time is unavailable; the comparisons then rest on the
    // program's clock.
    return fs::file_time_type::clock::now();
}

// The game is loaded before the folder is looked up, so an unknown id is an error even when PCSX2
// is not set up. Each state file is then matched against this one game by name. The stem, the
// words and the time are worked out once for the whole pass.
std::expected<std::int32_t, std::string> index_ps2_saves(Database& db, std::int64_t game_id) {
    auto game = load_game_for_saves(db, game_id);
    if (!game) return std::unexpected(game.error());
    const auto folder = pcsx2_states_dir(db);
    if (!folder) return 0;
    const std::string rom_stem = stem_text(game->file_path);
    auto files = collect_ps2_state_files(*folder);
    if (!files) return std::unexpected(files.error());
    if (files->empty()) return 0;
    const std::string now = now_rfc3339_utc();
    const auto words = game_name_words(game->name);
    std::int32_t count = 0;
    for (const auto& file : *files) {
        auto recorded = record_ps2_file(db, game_id, file, rom_stem, words, now);
        if (!recorded) return std::unexpected(recorded.error());
        if (*recorded) ++count;
    }
    if (count > 0) saves_log()->info("{} save(s) PS2 indexé(s) pour le jeu {}", count, game_id);
    return count;
}

std::expected<std::int32_t, std::string> auto_index_all_ps2_saves(Database& db) {
    // The ids are gathered first and the lock dropped, because index_ps2_saves locks the database
    // several times on its own.
    std::vector<std::int64_t> ids;
    {
        auto conn = db.lock(lock_prefix);
        if (!conn) return std::unexpected(conn.error());
        auto statement = (**conn).prepare("SELECT id FROM games WHERE console_id = 'ps2'");
        if (!statement) return std::unexpected("Erreur prepare : " + statement.error());
        for (auto row = statement->step(); row && *row; row = statement->step()) {
            if (auto id = statement->integer_or_none(0)) ids.push_back(*id);
        }
    }
    std::int32_t total = 0;
    for (const auto id : ids) {
        // A game that fails is skipped and adds nothing, so one bad entry does not keep the others
        // from being indexed.
        if (auto indexed = index_ps2_saves(db, id)) total += *indexed;
    }
    if (total > 0) saves_log()->info("{} save(s) PS2 indexé(s) au total", total);
    return total;
}

std::expected<std::vector<fs::path>, std::string> collect_ps2_state_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::unexpected("Erreur lecture sstates : " + os_error_text(error));
    std::vector<fs::path> files;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        // An error partway ends the listing and keeps the files found so far; only a folder that
        // cannot be opened is reported.
        if (error) break;
        if (has_p2s_extension(it->path())) files.push_back(it->path());
    }
    return files;
}

// Splits "Okami.03" into "Okami" and 3. Where the part after the last dot is not a whole number,
// as in "Okami.final", or there is no dot, the entire stem is the base and the slot is 0.
std::pair<std::string, std::int64_t> split_ps2_state_stem(std::string_view stem) {
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos) return {std::string(stem), 0};
    const std::string_view suffix = stem.substr(dot + 1);
    const bool signed_suffix = suffix.starts_with('+') || suffix.starts_with('-');
    // One sign is set aside before the digit test, so "-1" and "+5" pass while "+-5" and a lone
    // "-" do not.
    const std::string_view digits = signed_suffix ? suffix.substr(1) : suffix;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {std::string(stem), 0};
    }
    const std::string_view number = suffix.starts_with('+') ? digits : suffix;  // from_chars takes no '+'
    std::int64_t slot = 0;
    const auto [end, outcome] = std::from_chars(number.data(), number.data() + number.size(), slot);
    // The digits are known to be good by now, so a failure means the number does not fit in 64
    // bits; the stem is then kept whole.
    if (outcome != std::errc() || end != number.data() + number.size()) return {std::string(stem), 0};
    return {std::string(stem.substr(0, dot)), slot};
}

std::vector<std::string> game_name_words(std::string_view name) {
    std::vector<std::string> words;
    for (auto& word : split_unicode_whitespace(name)) {
        // Short words such as "of" or "the" occur in too many titles to tell games apart. The
        // length is counted in UTF-8 bytes, so "Ico" is dropped, while "Été" has five bytes and is
        // kept.
        if (word.size() >= 4) words.push_back(to_lower_unicode(word));
    }
    return words;
}

// Accepts a file when one name contains the other, ignoring case, and otherwise counts shared
// words. The words must already be lower-cased, as game_name_words leaves them, because only the
// two names are converted here.
bool ps2_save_matches_game(std::string_view base, std::string_view rom_stem, std::span<const std::string> words) {
    const std::string lower_base = to_lower_unicode(base);
    const std::string lower_stem = to_lower_unicode(rom_stem);
    if (lower_base.find(lower_stem) != std::string::npos || lower_stem.find(lower_base) != std::string::npos) {
        return true;
    }
    std::size_t found = 0;
    for (const auto& word : words) {
        if (lower_base.find(word) != std::string::npos) ++found;
    }
    // Two words must agree unless the title has just one. "Final Fantasy X" gives "final" and
    // "fantasy", so a file naming only "final" is refused; "Okami" has one word, and finding it is
    // enough.
    return found >= 2 || (words.size() == 1 && found == 1);
}

std::expected<std::vector<GameWithSaves>, std::string> query_games_with_saves(Database& db) {
    std::vector<GameWithSaves> games;
    {
        auto conn = db.lock(lock_prefix);
        if (!conn) return std::unexpected(conn.error());
        // The inner join leaves out games without save states; the left join keeps those without
        // metadata, whose title falls back to the name in games.
        auto statement = (**conn).prepare(
            "SELECT g.id, COALESCE(m.title, g.name) as title, g.console_id,\n"
            "                        COUNT(ss.id) as state_count\n"
            "                 FROM games g\n"
            "                 LEFT JOIN metadata m ON m.game_id = g.id\n"
            "                 INNER JOIN save_states ss ON ss.game_id = g.id\n"
            "                 GROUP BY g.id\n"
            "                 ORDER BY title ASC");
        if (!statement) return std::unexpected("Erreur prepare : " + statement.error());
        auto rows = sqlite::collect_all<GameWithSaves>(*statement, map_game_with_saves_rows);
        if (!rows) return std::unexpected("Erreur collect : " + rows.error());
        games = std::move(*rows);
    }
    for (auto& game : games) {
        auto slots = query_save_states(db, game.game_id);
        // A game whose slots cannot be read stays in the list with a total of 0. This loop runs
        // after the lock above is released, since query_save_states takes its own.
        if (!slots) continue;
        for (const auto& slot : *slots) game.total_size += slot.file_size;
    }
    return games;
}

// Links to folders are not followed: what they lead to lies outside the measured folder.
std::uint64_t directory_size_bytes(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return 0;
    std::uint64_t total = 0;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code kind_error;
        // is_directory follows links, so both tests are needed to spot a link to a folder. A link
        // to a file passes and counts with the size of its target.
        if (it->is_symlink(kind_error) && it->is_directory(kind_error)) continue;
        // A subfolder that cannot be read adds 0, so the result is the sum of what could be
        // measured.
        total += it->is_directory(kind_error) ? directory_size_bytes(it->path()) : size_or_zero(it->path());
    }
    return total;
}

double mebibytes_two_decimals(std::uint64_t bytes) {
    // The factor is 1 / 1048576. For 5000000 bytes the quotient is about 4.7684; times 100 it
    // rounds to 477, which gives 4.77.
    return std::round(static_cast<double>(bytes) * 9.5367431640625e-7 * 100.0) / 100.0;
}

std::expected<double, std::string> saves_folder_size() {
    auto data = platform::data_dir_path();
    if (!data) return std::unexpected(std::string(no_app_data_text));
    const std::uint64_t saves = directory_size_bytes(*data / "saves");
    auto states = saves_states_dir();
    if (!states) return std::unexpected(states.error());
    // The two folders are added in bytes and rounded once, as rounding each part first could shift
    // the last decimal.
    return mebibytes_two_decimals(saves + directory_size_bytes(*states));
}

}  // namespace korvane
