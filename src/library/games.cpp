// Game records: a game's row and its metadata written as JSON, and the one INSERT of a found file.
#include "library/games.h"

#include <cmath>

#include "support/json.h"
#include "support/statements.h"
#include "support/time.h"

namespace korvane {

// The key order is part of the output: ordered_json keeps insertion order, and write_game_row in
// game_lists.cpp writes the same keys by hand. A key added, renamed or moved here has to change
// there too, or the two forms differ.
void to_json(nlohmann::ordered_json& out, const Game& game) {
    out = nlohmann::ordered_json{
        {"id", game.id},
        {"name", game.name},
        {"file_path", game.file_path},
        {"file_hash", game.file_hash},
        {"console_id", game.console_id},
        {"is_favorite", game.is_favorite},
        {"play_count", game.play_count},
        {"total_play_time", game.total_play_time},
        {"last_played_at", game.last_played_at},
        {"added_at", game.added_at},
        {"screenscraper_id", game.screenscraper_id},
    };
}

void to_json(nlohmann::ordered_json& out, const GameMetadata& metadata) {
    // The optional is tested before it is dereferenced, so a missing rating ends as null just like
    // NaN or infinity, while 3.5 stays a number.
    const bool finite_rating = metadata.rating && std::isfinite(*metadata.rating);
    const nlohmann::ordered_json rating = finite_rating ? nlohmann::ordered_json(*metadata.rating) : nullptr;
    out = nlohmann::ordered_json{
        {"id", metadata.id},
        {"game_id", metadata.game_id},
        {"title", metadata.title},
        {"description", metadata.description},
        {"year", metadata.year},
        {"genre", metadata.genre},
        {"publisher", metadata.publisher},
        {"region", metadata.region},
        {"rating", rating},
        {"artwork_path", metadata.artwork_path},
        {"has_multiplayer", metadata.has_multiplayer},
        {"max_players", metadata.max_players},
    };
}

void to_json(nlohmann::ordered_json& out, const GameWithMetadata& entry) {
    // Has to come first: it assigns the whole of out, so a "metadata" key set earlier would be
    // lost. Added afterwards, that key comes last, as in write_game_row.
    to_json(out, entry.game);
    out["metadata"] = entry.metadata;
}

sqlite::result<void> insert_game(sqlite::Connection& conn, const NewGame& game) {
    // Columns not named here take the table's defaults. The arguments bind by position, ?1 to ?5.
    auto inserted = sqlite::execute_cached(
        conn, "INSERT INTO games (name, file_path, file_hash, console_id, added_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        game.name, game.file_path, game.file_hash, game.console_id, now_rfc3339_utc());
    // The error is handed on whole, so a caller can tell a duplicate path by its code.
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

}  // namespace korvane
