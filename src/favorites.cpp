/*
 * Reads and writes the favourite flag of games and the emulator overrides in the library database.
 * Each query function locks the shared connection first and holds the guard until it returns, so
 * its statements run as one unit among users of that lock. SQL failures are wrapped in a text
 * naming the operation, except in get_emulator_override, which answers them as no override.
 */
#include "favorites.h"

#include <fmt/format.h>

#include "database.h"
#include "support/statements.h"

namespace korvane {
namespace {

// Shared by the list and the single look-up, which appends its own WHERE clause, so it must end
// after the table name. The column order is the one read_override counts on.
constexpr const char* override_columns = "SELECT console_id, emulator_path, extra_args FROM emulator_overrides";

sqlite::result<EmulatorOverride> read_override(const sqlite::Statement& row) {
    sqlite::RowReader take;
    // The braces fix the order of the reads, and columns 0 to 2 match the field order of
    // EmulatorOverride.
    EmulatorOverride entry{take(row.text(0)), take(row.text(1)), take(row.text(2))};
    return take.finish(std::move(entry));
}

sqlite::result<bool> read_flag(const sqlite::Statement& row) {
    auto flag = row.integer(0);
    if (!flag) return std::unexpected(flag.error());
    return *flag != 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const EmulatorOverride& entry) {
    out = nlohmann::ordered_json{
        {"console_id", entry.console_id}, {"emulator_path", entry.emulator_path}, {"extra_args", entry.extra_args}};
}

// The flag is flipped in SQL and then read back. An unknown id changes no row and raises no error
// in the UPDATE; it is the SELECT that fails, with the reading error.
std::expected<bool, std::string> toggle_favorite_query(Database& db, std::int64_t game_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    if (auto updated = sqlite::execute(**conn, "UPDATE games SET is_favorite = NOT is_favorite WHERE id = ?1", game_id);
        !updated) {
        return std::unexpected(fmt::format("Erreur toggle favori game {} : {}", game_id, updated.error()));
    }
    auto flag = sqlite::query_row<bool>(**conn, "SELECT is_favorite FROM games WHERE id = ?1", read_flag, game_id);
    if (!flag) return std::unexpected(fmt::format("Erreur lecture favori : {}", flag.error()));
    return *flag;
}

std::expected<std::vector<EmulatorOverride>, std::string> list_emulator_overrides(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto statement = (*conn)->prepare(override_columns);
    if (!statement) return std::unexpected(fmt::format("Erreur préparation : {}", statement.error()));
    // No ORDER BY is given, so callers must not count on the order of the rows.
    auto overrides = sqlite::collect_all<EmulatorOverride>(*statement, read_override);
    if (!overrides) return std::unexpected(fmt::format("Erreur collect : {}", overrides.error()));
    return overrides;
}

std::expected<void, std::string> upsert_emulator_override(Database& db, const std::string& console_id,
                                                          const std::string& emulator_path,
                                                          const std::string& extra_args) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // OR REPLACE removes the row that conflicts on a unique key and inserts a new one, rather than
    // updating it. A column added to the table but not listed here would fall back to its default
    // on each save.
    auto done = sqlite::execute(
        **conn,
        "INSERT OR REPLACE INTO emulator_overrides (console_id, emulator_path, extra_args) VALUES (?1, ?2, ?3)",
        console_id, emulator_path, extra_args);
    if (!done) return std::unexpected(fmt::format("Erreur upsert emulator_override : {}", done.error()));
    return {};
}

// Deleting an override that does not exist matches no row and still succeeds.
std::expected<void, std::string> delete_emulator_override_query(Database& db, const std::string& console_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto done = sqlite::execute(**conn, "DELETE FROM emulator_overrides WHERE console_id = ?1", console_id);
    if (!done) return std::unexpected(fmt::format("Erreur delete emulator_override : {}", done.error()));
    return {};
}

std::expected<std::optional<EmulatorOverride>, std::string> get_emulator_override(Database& db,
                                                                                  const std::string& console_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // The space before WHERE is needed, since the text is appended directly to the table name.
    auto entry = sqlite::query_row<EmulatorOverride>(**conn, std::string(override_columns) + " WHERE console_id = ?1",
                                                     read_override, console_id);
    if (!entry) return std::optional<EmulatorOverride>();
    return std::optional<EmulatorOverride>(std::move(*entry));
}

}  // namespace korvane
