#pragma once
// The library database: where it lives, how it is opened, its schema, and the shared Database object.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/guarded.h"
#include "support/sqlite.h"
#include "support/statements.h"

namespace korvane {

// The shared state object: the one connection behind a poisonable mutex.
class Database {
public:
    using guard = guarded<sqlite::Connection>::guard;

    explicit Database(sqlite::Connection connection) : conn_(std::move(connection)) {}

    // Locks the connection; a poisoned lock answers prefix + "poisoned lock: another task failed inside".
    // Prefixes in use: "Erreur lock DB : ", "Lock DB : ", "Lock DB: ".
    std::expected<guard, std::string> lock(std::string_view prefix = "Erreur lock DB : ");
    guarded<sqlite::Connection>& conn() { return conn_; }

    // A text read from the library and the revision it was read at, so that a read at the same revision can
    // answer it again. Held with the connection's lock (the guard), the only time the revision is known.
    struct KeptRead {
        std::string revision;
        std::string text;
    };
    KeptRead& kept_game_index(const guard&) { return kept_game_index_; }

private:
    guarded<sqlite::Connection> conn_;
    KeptRead kept_game_index_;
};

// The lock prefix of the library, collection, saves, netplay, import and backup commands.
inline constexpr std::string_view lock_db_prefix = "Lock DB : ";

inline constexpr int database_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int database_busy_timeout_ms = 5000;

// Full path of library.sqlite, creating Korvane/db when missing.
std::expected<std::filesystem::path, std::string> database_path();
// Opens a connection to the library file with the flags, extended codes and busy timeout; no pragma run.
std::expected<sqlite::Connection, std::string> open_library_connection(const std::filesystem::path& path);
// A connection of its own for a run of writes beside the shared one: foreign keys on, and commits that do not wait
// for the disk (in WAL each stays whole if the program dies; a power cut may take back the last ones).
std::expected<sqlite::Connection, std::string> open_library_writer(const std::filesystem::path& path);
// Opens, configures, creates the schema and inserts the default settings.
std::expected<std::unique_ptr<Database>, std::string> database_new();

extern const std::string_view schema_sql;

// Locks the connection (a poisoned lock answers lock_prefix + the lock's text) and runs one statement; its
// failure reads failure_prefix + SQLite's text.
template <class... Params>
std::expected<void, std::string> execute_locked(Database& db, std::string_view lock_prefix, std::string_view sql,
                                                std::string_view failure_prefix, const Params&... params) {
    auto conn = db.lock(lock_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto done = sqlite::execute_prefixed(**conn, sql, failure_prefix, params...);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace korvane
