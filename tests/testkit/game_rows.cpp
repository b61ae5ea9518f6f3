/*
 * Puts games into the library table and reads them back over the program's own database
 * connection, held for the length of each call.
 */
#include "testkit/game_rows.h"

#include <stdexcept>

#include "testkit/test_env.h"

namespace korvane::test {

std::int64_t add_game(TestApp& app, const GameRow& game) {
    auto conn = app.db().lock();
    if (!conn) throw std::runtime_error(conn.error());
    auto inserted = sqlite::execute(
        **conn,
        "INSERT INTO games (id, name, file_path, file_hash, console_id, is_favorite, play_count, total_play_time, "
        "last_played_at, added_at, screenscraper_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        game.id, game.name, game.file_path, game.file_hash, game.console_id, game.is_favorite, game.play_count,
        game.total_play_time, game.last_played_at, game.added_at, game.screenscraper_id);
    if (!inserted) throw std::runtime_error("add_game " + game.file_path + ": " + inserted.error());
    // Read while conn is still held, so the id is that of the insert above.
    return (**conn).last_insert_rowid();
}

std::vector<std::vector<std::string>> game_rows(Database& db, const std::string& order_by) {
    auto conn = db.lock();
    // The order is pasted into the statement because SQL cannot bind a sort expression as a value.
    // It may hold several terms, such as "console_id, name DESC".
    auto statement = (*conn)->prepare("SELECT file_path, name, console_id, file_hash FROM games ORDER BY " + order_by);
    std::vector<std::vector<std::string>> rows;
    while (*statement->step()) {
        rows.push_back({*statement->text(0), *statement->text(1), *statement->text(2), *statement->text(3)});
    }
    return rows;
}

}  // namespace korvane::test
