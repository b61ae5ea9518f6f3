/*
 * Flips a game's favourite flag in SQL, then reads the stored value back before releasing the
 * shared connection's lock.
 */
#include "library/favorites.h"

#include <fmt/format.h>

#include "library/database.h"
#include "support/statements.h"

namespace korvane {
namespace {

sqlite::result<bool> read_flag(const sqlite::Statement& row) {
    auto flag = row.integer(0);
    if (!flag) return std::unexpected(flag.error());
    return *flag != 0;
}

}  // namespace

std::expected<bool, std::string> toggle_favorite_query(Database& db, std::int64_t game_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // NOT turns 0 into 1 and any other number into 0. An unknown id updates no row and still
    // succeeds here, so it is the read below that reports it.
    if (auto updated = sqlite::execute(**conn, "UPDATE games SET is_favorite = NOT is_favorite WHERE id = ?1", game_id);
        !updated) {
        return std::unexpected(fmt::format("Erreur toggle favori game {} : {}", game_id, updated.error()));
    }
    auto flag = sqlite::query_row<bool>(**conn, "SELECT is_favorite FROM games WHERE id = ?1", read_flag, game_id);
    if (!flag) return std::unexpected(fmt::format("Erreur lecture favori : {}", flag.error()));
    return *flag;
}

}  // namespace korvane
