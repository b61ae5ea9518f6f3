/*
 * Stores one emulator choice per row of emulator_overrides and turns rows into EmulatorOverride
 * values for callers and for JSON. Each operation locks the shared connection and runs a single
 * statement. The two readers share one SELECT and one row function, while the two writes hand
 * their locking and error text to execute_locked.
 */
#include "library/emulator_overrides.h"

#include "library/database.h"
#include "support/row_list.h"

namespace korvane {
namespace {

// The same text as the default prefix of Database::lock, which the readers use; execute_locked has
// no default, so the two must stay alike for a poisoned lock to read the same everywhere.
constexpr const char* lock_prefix = "Erreur lock DB : ";
// The column order here is the one read_override indexes. It ends without a condition so that the
// single look-up can append its own.
constexpr const char* override_columns = "SELECT console_id, emulator_path, extra_args FROM emulator_overrides";

sqlite::result<EmulatorOverride> read_override(const sqlite::Statement& row) {
    sqlite::RowReader take;
    EmulatorOverride entry{take(row.text(0)), take(row.text(1)), take(row.text(2))};
    return take.finish(std::move(entry));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const EmulatorOverride& entry) {
    out = nlohmann::ordered_json{
        {"console_id", entry.console_id}, {"emulator_path", entry.emulator_path}, {"extra_args", entry.extra_args}};
}

std::expected<std::vector<EmulatorOverride>, std::string> list_emulator_overrides(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<EmulatorOverride>(**conn, override_columns, {"Erreur préparation : ", "", "Erreur collect : "},
                                          read_override);
}

std::expected<void, std::string> upsert_emulator_override(Database& db, const std::string& console_id,
                                                          const std::string& emulator_path,
                                                          const std::string& extra_args) {
    // On a conflict the old row is replaced whole, so a caller changing only the path must still
    // pass the existing arguments.
    return execute_locked(
        db, lock_prefix,
        "INSERT OR REPLACE INTO emulator_overrides (console_id, emulator_path, extra_args) VALUES (?1, ?2, ?3)",
        "Erreur upsert emulator_override : ", console_id, emulator_path, extra_args);
}

std::expected<void, std::string> delete_emulator_override_query(Database& db, const std::string& console_id) {
    // A console without a row deletes nothing and still succeeds.
    return execute_locked(db, lock_prefix, "DELETE FROM emulator_overrides WHERE console_id = ?1",
                          "Erreur delete emulator_override : ", console_id);
}

std::expected<std::optional<EmulatorOverride>, std::string> get_emulator_override(Database& db,
                                                                                  const std::string& console_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto entry = sqlite::query_row<EmulatorOverride>(**conn, std::string(override_columns) + " WHERE console_id = ?1",
                                                     read_override, console_id);
    if (!entry) return std::optional<EmulatorOverride>();
    return std::optional<EmulatorOverride>(std::move(*entry));
}

}  // namespace korvane
