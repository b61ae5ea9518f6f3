#include "library/database.h"

#include <fmt/format.h>

#include "platform/data_dir.h"
#include "library/settings.h"
#include "library/stats.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace fs = std::filesystem;

// Run at each start, so each statement has to be harmless when repeated. IF NOT EXISTS looks at
// the name alone: a column added to a CREATE TABLE here doesn't reach a library that already has
// the table. The cascades work only on connections with foreign_keys on. game_file_deletions has
// no foreign key on purpose of its use: its rows must outlive the game's row, whose absence tells
// that the delete was committed.
const std::string_view schema_sql = R"sql(
CREATE TABLE IF NOT EXISTS games (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL UNIQUE,
    file_hash TEXT,
    console_id TEXT NOT NULL,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    play_count INTEGER NOT NULL DEFAULT 0,
    total_play_time INTEGER NOT NULL DEFAULT 0,
    last_played_at TEXT,
    added_at TEXT NOT NULL,
    screenscraper_id TEXT
);
CREATE TABLE IF NOT EXISTS metadata (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_id INTEGER NOT NULL UNIQUE,
    title TEXT,
    description TEXT,
    year INTEGER,
    genre TEXT,
    publisher TEXT,
    region TEXT,
    rating REAL,
    artwork_path TEXT,
    has_multiplayer INTEGER NOT NULL DEFAULT 0,
    max_players INTEGER NOT NULL DEFAULT 1,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS save_states (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_id INTEGER NOT NULL,
    slot INTEGER NOT NULL,
    file_path TEXT NOT NULL,
    screenshot_path TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_id INTEGER NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    duration INTEGER NOT NULL DEFAULT 0,
    core_used TEXT,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS unindexed_plays (
    session_id INTEGER PRIMARY KEY,
    game_id INTEGER NOT NULL,
    files_since INTEGER NOT NULL,
    files_until INTEGER,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
-- The order of the games' last cover searches: the highest attempt is the latest.
CREATE TABLE IF NOT EXISTS cover_searches (
    attempt INTEGER PRIMARY KEY,
    game_id INTEGER NOT NULL UNIQUE,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS controllers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    guid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'generic',
    mapping_json TEXT
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    icon TEXT NOT NULL DEFAULT '📁',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_games (
    collection_id INTEGER NOT NULL,
    game_id INTEGER NOT NULL,
    added_at TEXT NOT NULL,
    PRIMARY KEY (collection_id, game_id),
    FOREIGN KEY (collection_id) REFERENCES collections(id) ON DELETE CASCADE,
    FOREIGN KEY (game_id) REFERENCES games(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS emulator_overrides (
    console_id TEXT PRIMARY KEY,
    emulator_path TEXT NOT NULL,
    extra_args TEXT NOT NULL DEFAULT ''
);
-- The files a game's delete set aside until it is committed: put back at the next start when the game's row
-- stayed, removed when it went.
CREATE TABLE IF NOT EXISTS game_file_deletions (
    path TEXT PRIMARY KEY,
    game_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_games_console ON games(console_id);
CREATE INDEX IF NOT EXISTS idx_games_favorite ON games(is_favorite);
CREATE INDEX IF NOT EXISTS idx_games_last_played ON games(last_played_at);
CREATE INDEX IF NOT EXISTS idx_games_file_hash ON games(file_hash);
CREATE INDEX IF NOT EXISTS idx_metadata_game ON metadata(game_id);
-- A game's sessions, newest first: its history reads only the rows it answers, however long the game was played.
-- It serves the lookups by game alone as well, in place of the index on game_id alone of earlier versions.
CREATE INDEX IF NOT EXISTS idx_sessions_game_started ON sessions(game_id, started_at);
DROP INDEX IF EXISTS idx_sessions_game;
-- The sessions still open (a crash's, the one being played): found at start without reading every session.
CREATE INDEX IF NOT EXISTS idx_sessions_open ON sessions(id) WHERE ended_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_save_states_game ON save_states(game_id);
CREATE INDEX IF NOT EXISTS idx_collection_games_coll ON collection_games(collection_id);
CREATE INDEX IF NOT EXISTS idx_collection_games_game ON collection_games(game_id);
)sql";

namespace {

const auto& database_log() { return log::logger(log::Target::Database); }

// The database and its journal files hold the service passwords: owner only, whatever they had. Journal files
// left from an earlier run are fixed here; SQLite creates new ones with the database file's mode.
std::expected<void, std::string> make_private(const fs::path& database) {
    // The empty suffix stands for the database file itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = database.native() + suffix;
        std::error_code error;
        // Replace sets the mode to exactly 0600, so group and other permissions from before are
        // dropped rather than kept.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
        // A journal file may be absent, but the database file may not: for the empty suffix,
        // *suffix is the terminating zero, so this is false and a missing file is reported as an
        // error.
        const bool journal_absent = *suffix && error == std::errc::no_such_file_or_directory;
        if (error && !journal_absent) return std::unexpected(error.message());
    }
    return {};
}

}  // namespace

// The prefix is the caller's, so a failed lock reads as that caller's own error. On success the
// guard is moved out, and the connection stays locked for as long as the caller keeps it.
std::expected<Database::guard, std::string> Database::lock(std::string_view prefix) {
    auto guard = conn_.lock();
    if (!guard) return std::unexpected(std::string(prefix) + guard.error());
    return std::move(*guard);
}

// Besides working out the path, this creates the db folder, since SQLite creates a missing
// database file but not its folders.
std::expected<fs::path, std::string> database_path() {
    auto data_dir = platform::data_dir_path();
    if (!data_dir) return std::unexpected(data_dir.error());
    const fs::path folder = *data_dir / "db";
    if (auto made = platform::create_data_subdir(folder); !made) {
        return std::unexpected(fmt::format("Erreur création dossier DB : {}", made.error()));
    }
    return folder / "library.sqlite";
}

std::expected<sqlite::Connection, std::string> open_library_connection(const fs::path& path) {
    // The timeout is how long a statement waits for a lock held by another connection before it
    // fails as busy.
    auto connection = sqlite::Connection::open(path.native(), database_open_flags, database_busy_timeout_ms);
    if (!connection) return std::unexpected(fmt::format("Erreur ouverture SQLite : {}", connection.error()));
    return connection;
}

std::expected<sqlite::Connection, std::string> open_library_writer(const fs::path& path) {
    auto connection = open_library_connection(path);
    if (!connection) return connection;
    // Both settings belong to the connection, not to the file, so a new connection has to set them
    // again; without the first, deletes made through it would leave child rows behind. With a WAL
    // journal, NORMAL syncs at checkpoints rather than at each commit: a power cut can lose the
    // latest commits but doesn't corrupt the file.
    if (auto done = connection->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"); !done) {
        return std::unexpected(fmt::format("Erreur PRAGMA : {}", done.error()));
    }
    return connection;
}

std::expected<std::unique_ptr<Database>, std::string> database_new() {
    auto path = database_path();
    if (!path) return std::unexpected(path.error());
    // Logged before the open, so the path is in the log even when opening fails.
    database_log()->info("Base de données SQLite : {}", path_to_text_lossy(*path));

    auto connection = open_library_connection(*path);
    if (!connection) return std::unexpected(connection.error());
    if (auto made = make_private(*path); !made) {
        return std::unexpected(fmt::format("Erreur ouverture SQLite : {}", made.error()));
    }
    if (auto done = connection->exec("PRAGMA foreign_keys = ON;"); !done) {
        return std::unexpected(fmt::format("Erreur PRAGMA : {}", done.error()));
    }
    // WAL lets other connections read while one writes. The mode is stored in the file and holds
    // for connections opened later.
    if (auto done = connection->exec("PRAGMA journal_mode = WAL;"); !done) {
        return std::unexpected(fmt::format("Erreur PRAGMA WAL : {}", done.error()));
    }
    if (auto done = connection->exec(schema_sql); !done) {
        return std::unexpected(fmt::format("Erreur création des tables : {}", done.error()));
    }
    // Runs on the finished schema and shares its error prefix; the text after the prefix is what
    // tells the two failures apart.
    if (auto kept = keep_session_totals(*connection); !kept) {
        return std::unexpected(fmt::format("Erreur création des tables : {}", kept.error()));
    }
    database_log()->info("Tables SQLite créées ou déjà existantes");
    // The settings table comes from schema_sql, so this has to stay after it.
    if (auto done = insert_default_settings(*connection); !done) return std::unexpected(done.error());
    database_log()->info("Base de données initialisée avec succès");
    // The connection is handed over only once all steps have succeeded; an earlier return closes
    // it, so no caller gets a partly prepared Database.
    return std::make_unique<Database>(std::move(*connection));
}

}  // namespace korvane
