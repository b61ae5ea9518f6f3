/*
 * Reads and writes the save_states rows and the parts of the games table that the save code needs.
 * Functions that take a Database lock it themselves; those that take a sqlite::Connection leave
 * the lock to their caller, who can then chain several of them under one hold. Rows become structs
 * through the map functions, which count on the column order of their SELECT, and file sizes come
 * from the disk while a slot row is mapped, not from the database. Both upserts hand their own SQL
 * to one shared lookup-then-write helper.
 */
#include "saves/saves.h"

#include <tuple>

#include <fmt/format.h>

#include "support/file_queries.h"
#include "support/json.h"
#include "support/log.h"
#include "support/row_list.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* game_not_found_text = "Jeu introuvable en base de données";

// The order is fixed by map_save_state_rows, which reads these as columns 0 to 6. Callers append
// the FROM clause, which the closing newline keeps apart from updated_at.
constexpr std::string_view save_state_columns =
    "SELECT id, game_id, slot, file_path, screenshot_path, created_at, updated_at\n";

std::expected<std::vector<SaveState>, std::string> collect_save_states(sqlite::Connection& conn, std::string_view sql,
                                                                       std::int64_t game_id) {
    return collect_rows<SaveState>(conn, sql, list_texts(), map_save_state_rows, game_id);
}

// Looks the slot up, then updates its row or inserts one. The tuples are unpacked into the bound
// values, so the SQL must number its parameters to suit: an update takes its values first and the
// row id last, an insert takes game_id as ?1, slot as ?2 and its values from ?3 on. With three
// update values the id is therefore ?4, with two it is ?3.
std::expected<std::int64_t, UpsertFailure> write_slot_row(sqlite::Connection& conn, std::int64_t game_id,
                                                          std::int64_t slot, std::string_view update_sql,
                                                          const auto& update_values, std::string_view insert_sql,
                                                          const auto& insert_values) {
    auto found = sqlite::query_optional_row<std::int64_t>(
        conn, "SELECT id FROM save_states WHERE game_id = ?1 AND slot = ?2",
        [](const sqlite::Statement& row) { return row.integer(0); }, game_id, slot);
    if (!found) return std::unexpected(UpsertFailure{UpsertFailure::Lookup, found.error()});
    // The lookup itself has succeeded by now; an empty optional inside it means the slot has no
    // row yet, which leads on to the insert.
    if (*found) {
        const std::int64_t id = **found;
        auto updated = std::apply(
            [&](const auto&... values) { return sqlite::execute(conn, update_sql, values..., id); }, update_values);
        if (!updated) return std::unexpected(UpsertFailure{UpsertFailure::Update, updated.error()});
        return id;
    }
    auto inserted =
        std::apply([&](const auto&... values) { return sqlite::execute(conn, insert_sql, game_id, slot, values...); },
                   insert_values);
    if (!inserted) return std::unexpected(UpsertFailure{UpsertFailure::Insert, inserted.error()});
    // SQLite keeps this value per connection, so it has to be read before anything else inserts on
    // conn.
    return conn.last_insert_rowid();
}

// Columns follow the SELECT in query_games_with_saves. total_size starts at 0, since the sum needs
// the files on disk and is added there once the rows are in.
sqlite::result<GameWithSaves> map_game_with_saves_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    GameWithSaves game{take(row.integer(0)), take(row.text(1)), take(row.text(2)), take(row.integer(3)), 0};
    return take.finish(std::move(game));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SaveState& state) {
    // Starts from an empty object, dropping whatever out held; ordered_json then keeps the keys in
    // the order they are assigned here.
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

std::expected<GameForSaves, std::string> load_game_for_saves(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // A NULL file_hash becomes the empty text by which GameForSaves marks a game without a
    // fingerprint.
    auto game = sqlite::query_optional_row<GameForSaves>(
        **conn, "SELECT COALESCE(file_hash, ''), console_id, name, file_path FROM games WHERE id = ?1",
        [](const sqlite::Statement& row) {
            sqlite::RowReader take;
            GameForSaves read{take(row.text(0)), take(row.text(1)), take(row.text(2)), take(row.text(3))};
            return take.finish(std::move(read));
        },
        game_id);
    if (!game) return std::unexpected(fmt::format("Erreur lecture jeu : {}", game.error()));
    if (!*game) return std::unexpected(std::string(game_not_found_text));
    return std::move(**game);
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
    // Asks the disk about the path just read, so file_path has to be filled in first. Listing
    // slots thus costs a file lookup per row, made while the database lock is still held.
    state.file_size = file_size_or_zero(state.file_path);
    return take.finish(std::move(state));
}

// created_at is written on insert only and updated_at on update only, so now lands in a different
// column depending on whether the slot had a row. An update replaces the stored screenshot path
// with the given one, even when that is none. std::tie only refers to the arguments, which outlive
// the call.
std::expected<std::int64_t, UpsertFailure> upsert_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                             std::int64_t slot, const std::string& file_path,
                                                             const std::optional<std::string>& screenshot_path,
                                                             const std::string& now) {
    return write_slot_row(
        conn, game_id, slot,
        "UPDATE save_states SET file_path = ?1, screenshot_path = ?2, updated_at = ?3 WHERE id = ?4",
        std::tie(file_path, screenshot_path, now),
        "INSERT INTO save_states (game_id, slot, file_path, screenshot_path, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        std::tie(file_path, screenshot_path, now));
}

// With no screenshot to bind, now becomes ?4 of the insert instead of ?5, and the row id becomes
// ?3 of the update instead of ?4.
std::expected<std::int64_t, UpsertFailure> upsert_ps2_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                                 std::int64_t slot, const std::string& file_path,
                                                                 const std::string& now) {
    return write_slot_row(
        conn, game_id, slot, "UPDATE save_states SET file_path = ?1, updated_at = ?2 WHERE id = ?3",
        std::tie(file_path, now),
        "INSERT INTO save_states (game_id, slot, file_path, screenshot_path, created_at) VALUES (?1, ?2, ?3, NULL, ?4)",
        std::tie(file_path, now));
}

std::expected<std::vector<SaveState>, std::string> query_save_states(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // Ascending order puts the Auto slot, -1, ahead of slot 0.
    return collect_save_states(
        **conn, fmt::format("{}             FROM save_states WHERE game_id = ?1 ORDER BY slot ASC", save_state_columns),
        game_id);
}

sqlite::result<std::optional<SaveState>> query_save_state(sqlite::Connection& conn, std::int64_t game_id,
                                                          std::int64_t slot) {
    return sqlite::query_optional_row<SaveState>(
        conn, fmt::format("{}                 FROM save_states WHERE game_id = ?1 AND slot = ?2", save_state_columns),
        map_save_state_rows, game_id, slot);
}

std::expected<std::vector<GameWithSaves>, std::string> query_games_with_saves(Database& db) {
    std::vector<GameWithSaves> games;
    {
        // The lock lasts to the end of this block only, because query_save_states in the loop
        // below takes it itself.
        auto conn = db.lock(lock_db_prefix);
        if (!conn) return std::unexpected(conn.error());
        // The inner join drops games with no slot, while the left join keeps those without
        // metadata, titled by games.name. COUNT counts joined rows, so state_count is the number
        // of slots as long as metadata holds at most one row per game.
        auto rows = collect_rows<GameWithSaves>(**conn,
                                                "SELECT g.id, COALESCE(m.title, g.name) as title, g.console_id,\n"
                                                "                        COUNT(ss.id) as state_count\n"
                                                "                 FROM games g\n"
                                                "                 LEFT JOIN metadata m ON m.game_id = g.id\n"
                                                "                 INNER JOIN save_states ss ON ss.game_id = g.id\n"
                                                "                 GROUP BY g.id\n"
                                                "                 ORDER BY title ASC",
                                                list_texts(), map_game_with_saves_rows);
        if (!rows) return std::unexpected(rows.error());
        games = std::move(*rows);
    }
    for (auto& game : games) {
        auto slots = query_save_states(db, game.game_id);
        // A game whose slots cannot be read stays in the list with total_size 0 instead of failing
        // the whole query.
        if (!slots) continue;
        // An unreadable file adds 0: slots of 300, 0 and 200 bytes give a total of 500, while
        // state_count still says 3.
        for (const auto& slot : *slots) game.total_size += slot.file_size;
    }
    return games;
}

}  // namespace korvane
