/*
 * Keeps the settings table: lists it, reads one value, writes one value and fills in missing
 * defaults. update_setting stands in front of set_setting and ties the startup key to the
 * platform's autostart entry, so that the two change together or not at all. Functions that take a
 * Database lock it themselves, while those that take a Connection expect the caller to hold the
 * lock already.
 */
#include "library/settings.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "library/database.h"
#include "support/row_list.h"
#include "platform/autostart.h"
#include "platform/data_dir.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

namespace {

// saves_folder is not in this list because its default depends on the data folder and is worked
// out at run time.
constexpr std::array<std::pair<const char*, const char*>, 8> default_settings = {{
    {"language", "fr"},
    {"theme", "dark"},
    {"fullscreen", "false"},
    {"roms_folder", ""},
    {"bios_folder", ""},
    {"default_shader", "none"},
    {startup_setting_key, "false"},
    {"rawg_api_key", ""},
}};

// A key that is already there keeps its value, which is what lets the defaults be inserted again
// over a user's choices. This relies on key being unique in the table.
constexpr const char* insert_or_ignore_sql = "INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)";

// Data folder/saves as text, created on a best-effort basis; empty when there is no data folder.
std::string default_saves_folder() {
    auto data_dir = platform::data_dir_path();
    if (!data_dir) return "";
    const fs::path folder = *data_dir / "saves";
    std::error_code ignored;
    // A failed existence check answers false, so creation is tried then too. Its result is
    // dropped, and the path is returned even when the folder could not be made.
    if (!fs::exists(folder, ignored)) (void)platform::create_data_subdir(folder);
    return path_to_text_lossy(folder);
}

std::expected<void, std::string> insert_or_ignore(sqlite::Connection& conn, std::string_view key,
                                                  std::string_view value) {
    auto done = sqlite::execute(conn, insert_or_ignore_sql, key, value);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Setting& setting) {
    out = nlohmann::ordered_json{{"key", setting.key}, {"value", setting.value}};
}

std::expected<std::vector<Setting>, std::string> query_settings(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<Setting>(**conn, "SELECT key, value FROM settings ORDER BY key", list_texts("settings"),
                                 [](const sqlite::Statement& row) -> sqlite::result<Setting> {
                                     auto key = row.text(0);
                                     if (!key) return std::unexpected(key.error());
                                     auto value = row.text(1);
                                     if (!value) return std::unexpected(value.error());
                                     return Setting{std::move(*key), std::move(*value)};
                                 });
}

// Updates first and inserts only when no row had the key, both under one lock so that no other
// user of the shared connection can add the key in between.
std::expected<void, std::string> set_setting(Database& db, const std::string& key, const std::string& value) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto update = sqlite::execute(**conn, "UPDATE settings SET value = ?1 WHERE key = ?2", value, key);
    if (!update) return std::unexpected(fmt::format("Erreur update setting '{}' : {}", key, update.error()));
    // SQLite counts the rows matched, not those whose text differs, so storing the same value
    // again gives 1 and ends here.
    if (*update > 0) return {};
    auto insert = sqlite::execute(**conn, "INSERT INTO settings (key, value) VALUES (?1, ?2)", key, value);
    if (!insert) return std::unexpected(fmt::format("Erreur insert setting '{}' : {}", key, insert.error()));
    return {};
}

std::expected<void, std::string> update_setting(Database& db, const std::string& key, const std::string& value) {
    // Other keys have no effect outside the table and go straight to the store.
    if (key != startup_setting_key) return set_setting(db, key, value);
    // A value that cannot be stored puts back the entry there was, byte for byte.
    auto change = platform::AutostartChange::apply(value == "true");
    if (!change) return std::unexpected(change.error());
    auto stored = set_setting(db, key, value);
    // Only keep makes the new entry final. It must come after the value is stored, otherwise a
    // failed write would leave the entry and the table in disagreement.
    if (stored) change->keep();
    return stored;
}

// Opens no transaction of its own: when one insert fails, whether the earlier ones stay is up to
// the caller's transaction.
std::expected<void, std::string> insert_default_settings(sqlite::Connection& conn) {
    // Runs even when saves_folder is already recorded, so a missing default folder is created
    // again although the stored value does not change.
    const std::string saves_folder = default_saves_folder();
    for (const auto& [key, value] : default_settings) {
        if (auto done = insert_or_ignore(conn, key, value); !done) {
            return std::unexpected(fmt::format("Erreur insertion setting '{}' : {}", key, done.error()));
        }
    }
    if (auto done = insert_or_ignore(conn, "saves_folder", saves_folder); !done) {
        return std::unexpected(fmt::format("Erreur insertion saves_folder : {}", done.error()));
    }
    log::logger(log::Target::Database)->info("Paramètres par défaut vérifiés");
    return {};
}

std::optional<std::string> read_setting(sqlite::Connection& conn, const std::string& key) {
    // No row, a NULL and a failure all read as no value.
    auto value = sqlite::query_row<std::string>(
        conn, "SELECT value FROM settings WHERE key = ?1", [](const sqlite::Statement& row) { return row.text(0); },
        key);
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

}  // namespace korvane
