/*
 * Reads games with their optional metadata and writes them as JSON. The three public queries
 * differ only in the tail they add to one common SELECT; query_games locks the database, joins the
 * two texts and lets collect_rows build the list row by row. Reading is strict for the game and
 * lenient for its metadata, so a bad metadata value costs that value, while a bad game column
 * fails the whole list.
 */
#include "games.h"

#include <cmath>
#include <string_view>

#include "database.h"
#include "support/json.h"
#include "support/statements.h"

namespace korvane {
namespace {

// The readers below go by column position: 0 to 10 for the game, 11 to 22 for the metadata, so a
// column added in the middle shifts them all. The LEFT JOIN keeps games without metadata, with
// NULL in the second group. The closing space separates the tail.
constexpr std::string_view game_list_head =
    "SELECT g.id, g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite, g.play_count, "
    "g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id, "
    "m.id, m.game_id, m.title, m.description, m.year, m.genre, m.publisher, m.region, m.rating, "
    "m.artwork_path, m.has_multiplayer, m.max_players "
    "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ";

// Columns 0 to 10, each read strictly.
sqlite::result<Game> read_game(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Game game{take(row.integer(0)),        take(row.text(1)),          take(row.text(2)),
              take(row.optional_text(3)),  take(row.text(4)),          take(row.integer(5)) != 0,
              take(row.integer(6)),        take(row.integer(7)),       take(row.optional_text(8)),
              take(row.text(9)),           take(row.optional_text(10))};
    return take.finish(std::move(game));
}

// Columns 12 to 22, each read leniently with its fallback.
GameMetadata read_metadata(const sqlite::Statement& row, std::int64_t metadata_id) {
    // The values follow the field order of GameMetadata. Unreadable or NULL numbers without an
    // optional field fall back to 0 for game_id, false for has_multiplayer and 1 for max_players.
    return GameMetadata{
        metadata_id,
        row.integer_or_none(12).value_or(0),
        row.text_or_none(13),
        row.text_or_none(14),
        row.integer_or_none(15),
        row.text_or_none(16),
        row.text_or_none(17),
        row.text_or_none(18),
        row.real_or_none(19),
        row.text_or_none(20),
        row.integer_or_none(21).value_or(0) != 0,
        row.integer_or_none(22).value_or(1),
    };
}

sqlite::result<GameWithMetadata> read_game_with_metadata(const sqlite::Statement& row) {
    auto game = read_game(row);
    if (!game) return std::unexpected(game.error());
    // The metadata's own id tells whether the join found a row: NULL means none. It is read
    // strictly, unlike the columns after it, because a failed read must not pass for missing
    // metadata.
    auto metadata_id = row.optional_integer(11);
    if (!metadata_id) return std::unexpected(metadata_id.error());
    GameWithMetadata entry{std::move(*game), std::nullopt};
    if (*metadata_id) entry.metadata = read_metadata(row, **metadata_id);
    return entry;
}

// The params are bound to the placeholders of the tail in order. The word in what only serves the
// error texts, as in "Erreur prepare games : ...".
template <class... Params>
std::expected<std::vector<GameWithMetadata>, std::string> query_games(Database& db, std::string_view tail,
                                                                      std::string_view what,
                                                                      const Params&... params) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    const std::string sql = std::string(game_list_head) + std::string(tail);
    return collect_rows<GameWithMetadata>(**conn, sql, what, read_game_with_metadata, params...);
}

}  // namespace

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
    std::optional<double> rating = metadata.rating;
    // JSON has no NaN or infinity, so such a rating is sent as an empty one. The copy leaves the
    // metadata itself unchanged.
    if (rating && !std::isfinite(*rating)) rating.reset();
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
    // The game's keys stay at the top level, with "metadata" added last. This call must come
    // first, as it assigns the whole object and would wipe a key set before it.
    to_json(out, entry.game);
    out["metadata"] = entry.metadata;
}

std::expected<std::vector<GameWithMetadata>, std::string> query_all_games(Database& db) {
    return query_games(db, "ORDER BY g.name ASC", "games");
}

// The dates are read as text, so newest first holds only while they are stored in a format that
// sorts by time. In SQLite a limit of 0 gives no rows and a negative one removes the limit.
std::expected<std::vector<GameWithMetadata>, std::string> query_recent_games(Database& db, std::int64_t limit) {
    return query_games(db, "WHERE g.last_played_at IS NOT NULL ORDER BY g.last_played_at DESC LIMIT ?1",
                       "recent games", limit);
}

std::expected<std::vector<GameWithMetadata>, std::string> query_top_played_games(Database& db,
                                                                                 std::int64_t limit) {
    // Games with no recorded time are left out, so the list can be shorter than the limit. Equal
    // times come in no fixed order.
    return query_games(db, "WHERE g.total_play_time > 0 ORDER BY g.total_play_time DESC LIMIT ?1", "top played",
                       limit);
}

}  // namespace korvane
