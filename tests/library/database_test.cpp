/*
 * Checks how the library database is created, reopened and upgraded on disk, and how SQLite errors
 * are reported. The Database tests work in a temporary data home, call database_new and inspect
 * the result through file modes, settings or SQL. The upgrade tests open the same home twice: the
 * first database is altered with raw SQL and closed at the end of its block, and the second
 * opening must bring it up to date. The count helper takes the database lock itself, so the tests
 * call it only where they hold no lock of their own. The SqliteErrors tests need no data home and
 * use an in-memory connection or plain text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "library/database.h"
#include "library/settings.h"
#include "support/row_list.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDataHome;

// The mask drops the file type bits, so the result compares directly with values such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Returns the first column of the first row. The query must yield a row, which a bare count(*)
// does even when nothing matches; the value must be an integer.
std::int64_t count(Database& db, const std::string& sql) {
    auto conn = db.lock();
    auto statement = (*conn)->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    EXPECT_TRUE(statement->step().value());
    return statement->integer(0).value();
}

TEST(Database, FirstStartCreatesFoldersFileSchemaAndDefaults) {
    TempDataHome home;
    LogCapture log;
    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();

    const fs::path file = home.data_dir() / "db" / "library.sqlite";
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(fs::is_directory(home.data_dir() / "saves"));

    // The whole list is compared, so a message that is missing, extra or out of order under this
    // log target fails the test.
    EXPECT_EQ(log.messages("korvane_lib::database"),
              (std::vector<std::string>{"Base de données SQLite : " + file.string(),
                                        "Tables SQLite créées ou déjà existantes", "Paramètres par défaut vérifiés",
                                        "Base de données initialisée avec succès"}));
    // Names starting with sqlite_ are reserved for SQLite's own tables, which are not part of the
    // library's schema.
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 13);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'sessions'"), 3);
    // The name filter leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY
    // constraints, which are named sqlite_autoindex_.
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 10);
    // SQLite keeps foreign key enforcement per connection, not in the file, so it has to be
    // checked on the connection that database_new opened. The cascades depend on it.
    EXPECT_EQ(count(**db, "SELECT count(*) FROM pragma_foreign_keys WHERE foreign_keys = 1"), 1);
    EXPECT_EQ(count(**db, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);

    auto settings = query_settings(**db);
    ASSERT_TRUE(settings.has_value());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : *settings) pairs.emplace_back(s.key, s.value);
    // The settings come back in key order. saves_folder is the one default here that depends on
    // the data home.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"bios_folder", ""},
                         {"default_shader", "none"},
                         {"fullscreen", "false"},
                         {"language", "fr"},
                         {"rawg_api_key", ""},
                         {"roms_folder", ""},
                         {"saves_folder", (home.data_dir() / "saves").string()},
                         {"startup_with_windows", "false"},
                         {"theme", "dark"},
                     }));
}

TEST(Database, AnExistingDataFolderAndDatabaseFilesAreMadePrivate) {
    TempDataHome home;
    const fs::path folder = home.data_dir() / "db";
    // The result is a temporary, so this first database is closed again at the end of the
    // statement, before its files are tampered with.
    ASSERT_TRUE(database_new().has_value());
    // Journal files left by a crash, and modes loosened since.
    for (const char* journal : {"library.sqlite-wal", "library.sqlite-shm"}) std::ofstream(folder / journal);
    for (const auto& path : {folder / "library.sqlite", folder / "library.sqlite-wal", folder / "library.sqlite-shm"}) {
        fs::permissions(path, fs::perms(0644));
    }
    fs::permissions(home.data_dir(), fs::perms(0755));

    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(mode_of(home.data_dir()), 0700u);
    // The modes are read while db is still open, because SQLite normally removes the -wal and -shm
    // files when the last connection closes.
    for (const char* name : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm"}) {
        EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    }
}

TEST(Database, SecondStartKeepsValuesAndRefillsMissingDefaults) {
    TempDataHome home;
    {
        auto db = database_new();
        ASSERT_TRUE(db.has_value());
        // Three kinds of change are left for the second start: a default with a new value, a key
        // that is not among the defaults, and below, a default that is deleted.
        ASSERT_TRUE(set_setting(**db, "theme", "light").has_value());
        ASSERT_TRUE(set_setting(**db, "retroarch_path", "/opt/ra").has_value());
        // Locked only after the two set_setting calls, which take the lock themselves. Being
        // declared after db, the guard is also released before the database is destroyed.
        auto conn = (*db)->lock();
        ASSERT_TRUE((*conn)->exec("DELETE FROM settings WHERE key = 'language'").has_value());
    }
    auto db = database_new();
    ASSERT_TRUE(db.has_value());
    auto settings = query_settings(**db).value();
    auto value_of = [&](const std::string& key) -> std::string {
        for (const auto& s : settings) {
            if (s.key == key) return s.value;
        }
        // A marker rather than an empty string, since empty is a real value for several settings.
        return "<missing>";
    };
    EXPECT_EQ(value_of("theme"), "light");
    EXPECT_EQ(value_of("retroarch_path"), "/opt/ra");
    EXPECT_EQ(value_of("language"), "fr");
    // The nine defaults, with language filled in again, plus retroarch_path.
    EXPECT_EQ(settings.size(), 10u);
}

TEST(Database, IdsAreNeverReusedAndDeletesCascade) {
    TempDataHome home;
    auto db = database_new();
    ASSERT_TRUE(db.has_value());
    {
        auto conn = (*db)->lock();
        // Raw SQL: the schema itself is under test (ids never reused, cascades, unique paths).
        ASSERT_TRUE((*conn)
                        ->exec(R"(
            INSERT INTO games (name, file_path, console_id, added_at) VALUES ('a', '/a', 'snes', 't');
            INSERT INTO games (name, file_path, console_id, added_at) VALUES ('b', '/b', 'snes', 't');
            INSERT INTO metadata (game_id, title) VALUES (2, 'B');
            INSERT INTO sessions (game_id, started_at) VALUES (2, 't');
            INSERT INTO save_states (game_id, slot, file_path, created_at) VALUES (2, 1, '/s', 't');
            INSERT INTO collections (name, created_at) VALUES ('c', 't');
            INSERT INTO collection_games (collection_id, game_id, added_at) VALUES (1, 2, 't');
            INSERT INTO cover_searches (game_id) VALUES (2);
            DELETE FROM games WHERE id = 2;
            INSERT INTO games (name, file_path, console_id, added_at) VALUES ('c', '/c', 'snes', 't');
        )")
                        .has_value());
        // Run apart from the batch above, which has to succeed as a whole. The path '/a' already
        // belongs to game 1.
        auto duplicate = (*conn)->exec(
            "INSERT INTO games (name, file_path, console_id, added_at) "
            "VALUES ('a', '/a', 'snes', 't')");
        ASSERT_FALSE(duplicate.has_value());
        EXPECT_NE(duplicate.error().find("UNIQUE"), std::string::npos);
    }
    // Game 2 had the highest id when it was deleted. A plain rowid table would hand out 2 again
    // for '/c'; here the new row must get 3.
    EXPECT_EQ(count(**db, "SELECT max(id) FROM games"), 3);
    // Game 2 had one row in each of these five tables. Counts cannot be negative, so a sum of 0
    // means that each table was emptied by the cascade.
    EXPECT_EQ(count(**db,
                    "SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM sessions) + "
                    "(SELECT count(*) FROM save_states) + (SELECT count(*) FROM collection_games) + "
                    "(SELECT count(*) FROM cover_searches)"),
              0);
    // The collection was inserted without an icon, so this reads the column's default. The
    // comparison yields 1 when it matches.
    EXPECT_EQ(count(**db, "SELECT icon = '📁' FROM collections"), 1);
}

TEST(Database, ALibraryMadeBeforeTheCoverSearchesAndTheOpenSessionsIndexGainsThem) {
    TempDataHome home;
    {
        auto older = database_new();
        ASSERT_TRUE(older.has_value());
        auto conn = (*older)->lock();
        // An older library is imitated by taking the newer parts out of a fresh one. The session
        // is inserted while the index is absent, so the next start has to build the index over
        // existing rows.
        ASSERT_TRUE(
            (*conn)
                ->exec("DROP TABLE cover_searches; DROP INDEX idx_sessions_open; "
                       "INSERT INTO games (name, file_path, console_id, added_at) VALUES ('a', '/a', 'snes', 't'); "
                       "INSERT INTO sessions (game_id, started_at) VALUES (1, 't')")
                .has_value());
    }
    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE name IN ('cover_searches', 'idx_sessions_open')"),
              2);
    // INDEXED BY makes SQLite refuse the statement unless it can use that index, so this also
    // proves that the index serves a search for sessions without an end. The one session inserted
    // above has none.
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sessions INDEXED BY idx_sessions_open WHERE ended_at IS NULL"), 1);
}

TEST(Database, ALibraryWithTheSessionsIndexedByGameAloneGetsThemIndexedByGameAndStart) {
    TempDataHome home;
    {
        auto older = database_new();
        ASSERT_TRUE(older.has_value());
        auto conn = (*older)->lock();
        ASSERT_TRUE((*conn)
                        ->exec("DROP INDEX idx_sessions_game_started; "
                               "CREATE INDEX idx_sessions_game ON sessions(game_id)")
                        .has_value());
    }
    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();
    // The former index must be dropped, not merely joined by the new one.
    EXPECT_EQ(count(**db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_sessions_game'"), 0);
    // A game's latest sessions are read from the index in order, without sorting the game's every session.
    auto conn = (*db)->lock();
    // EXPLAIN QUERY PLAN does not run the query; it returns one row per step of the plan, with the
    // readable description in column 3.
    auto plan = (*conn)->prepare(
        "EXPLAIN QUERY PLAN SELECT id FROM sessions WHERE game_id = 1 ORDER BY started_at DESC LIMIT 50");
    ASSERT_TRUE(plan);
    std::string steps;
    while (*plan->step()) steps += *plan->text(3) + "\n";
    EXPECT_NE(steps.find("INDEX idx_sessions_game_started"), std::string::npos) << steps;
    // SQLite reports a separate sorting step as a TEMP B-TREE, so its absence shows that the index
    // already delivers the rows in order of started_at.
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
}

TEST(Database, FailuresNameTheirStep) {
    {
        TempDataHome home;
        // Both variables have to go, or the data folder could still be derived from the one that
        // is left.
        unsetenv("XDG_DATA_HOME");
        // Copied into a string before unsetenv, since the pointer from getenv may not outlive the
        // change.
        const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        unsetenv("HOME");
        auto db = database_new();
        // Put back before the assertions, because a failing ASSERT returns from the test at once
        // and would leave HOME unset for the tests that follow.
        setenv("HOME", saved_home.c_str(), 1);
        ASSERT_FALSE(db.has_value());
        EXPECT_EQ(db.error(), "Impossible de trouver le dossier AppData");
    }
    {
        TempDataHome home;
        fs::create_directories(home.data_dir());
        // A regular file that holds the name "db" makes creating the folder fail.
        std::ofstream(home.data_dir() / "db") << "a file where the folder should be";
        auto db = database_new();
        ASSERT_FALSE(db.has_value());
        EXPECT_TRUE(db.error().starts_with("Erreur création dossier DB : ")) << db.error();
        EXPECT_NE(db.error().find("(os error "), std::string::npos);
    }
    {
        TempDataHome home;
        // A directory at the database's own path lets the folder step succeed, so that the failure
        // comes from SQLite's opening.
        fs::create_directories(home.data_dir() / "db" / "library.sqlite");
        LogCapture log;
        auto db = database_new();
        ASSERT_FALSE(db.has_value());
        EXPECT_TRUE(db.error().starts_with("Erreur ouverture SQLite : ")) << db.error();
        // Of the four messages a full start logs, just one was reached before the failure.
        EXPECT_EQ(log.messages("korvane_lib::database").size(), 1u);
    }
}

// Callers tell a duplicate key from other failures by the code the error carries, whatever step failed.
TEST(SqliteErrors, CarryTheirCodeThroughEveryStepAndPrefix) {
    auto conn = sqlite::Connection::open(":memory:", database_open_flags, database_busy_timeout_ms);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE TABLE t (k TEXT UNIQUE, n INTEGER); INSERT INTO t VALUES ('a', 1);"));

    // The trailing "a" is bound to ?1 and collides with the row inserted above.
    auto duplicate = sqlite::execute_prefixed(*conn, "INSERT INTO t VALUES (?1, 2)", "Erreur insertion : ", "a");
    ASSERT_FALSE(duplicate.has_value());
    // This is the extended code. The plain SQLITE_CONSTRAINT would not tell a duplicate key from,
    // say, a foreign key failure.
    EXPECT_EQ(duplicate.error().code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_TRUE(duplicate.error().starts_with("Erreur insertion : UNIQUE constraint failed")) << duplicate.error();

    // The same collision through exec, which takes no prefix, must carry the same code.
    auto in_batch = conn->exec("INSERT INTO t VALUES ('a', 3)");
    ASSERT_FALSE(in_batch.has_value());
    EXPECT_EQ(in_batch.error().code(), SQLITE_CONSTRAINT_UNIQUE);

    auto bad_sql = conn->prepare("SELECT nothing FROM nowhere");
    ASSERT_FALSE(bad_sql.has_value());
    EXPECT_EQ(bad_sql.error().code(), SQLITE_ERROR);

    // SQLite itself would convert the integer 1 to text on request. The row reader refuses the
    // mismatch instead, and names the column in its error.
    auto wrong_type = sqlite::query_row<std::string>(*conn, "SELECT n FROM t",
                                                     [](const sqlite::Statement& row) { return row.text(0); });
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(wrong_type.error().code(), SQLITE_ERROR);
    EXPECT_EQ(wrong_type.error(), "Invalid column type Integer at index: 0, name: n");

    auto none = sqlite::query_row<std::int64_t>(*conn, "SELECT n FROM t WHERE k = 'z'",
                                                [](const sqlite::Statement& row) { return row.integer(0); });
    ASSERT_FALSE(none.has_value());
    // An empty result is not an SQLite failure; SQLITE_DONE is the code by which a caller can tell
    // a missing row from a broken query.
    EXPECT_EQ(none.error().code(), SQLITE_DONE);
    EXPECT_EQ(none.error(), sqlite::no_rows_text);
}

TEST(SqliteErrors, ListTextsNameTheListOrStayBare) {
    const RowListTexts named = list_texts("sessions");
    EXPECT_EQ(named.prepare_prefix, "Erreur prepare sessions : ");
    EXPECT_EQ(named.query_prefix, "Erreur query sessions : ");
    EXPECT_EQ(named.collect_prefix, "Erreur collect sessions : ");
    // Without a name, the space that would precede it goes too: "Erreur prepare : ", with no
    // double space.
    const RowListTexts bare = list_texts();
    EXPECT_EQ(bare.prepare_prefix, "Erreur prepare : ");
    EXPECT_EQ(bare.collect_prefix, "Erreur collect : ");
}

TEST(Database, PoisonedLockAnswersItsText) {
    TempDataHome home;
    auto db = database_new();
    ASSERT_TRUE(db.has_value());
    (*db)->conn().poison();
    // A read and a write both hand back the poisoned lock as an error value with the same prefix.
    EXPECT_EQ(query_settings(**db).error(), test::poisoned_lock_error("Erreur lock DB : "));
    EXPECT_EQ(set_setting(**db, "a", "b").error(), test::poisoned_lock_error("Erreur lock DB : "));
}

}  // namespace
}  // namespace korvane
