#include "library/game_lists.h"

#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "library/database.h"
#include "support/json.h"
#include "support/large_text.h"
#include "support/row_list.h"
#include "support/statements.h"

namespace korvane {
namespace {

constexpr std::string_view game_list_columns =
    "SELECT g.id, g.name, g.file_path, g.file_hash, g.console_id, g.is_favorite, g.play_count, "
    "g.total_play_time, g.last_played_at, g.added_at, g.screenscraper_id, "
    "m.id, m.game_id, m.title, m.description, m.year, m.genre, m.publisher, m.region, m.rating, "
    "m.artwork_path, m.has_multiplayer, m.max_players ";
constexpr std::string_view game_list_from = "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ";
constexpr std::string_view all_games_tail = "ORDER BY g.name ASC, g.id ASC";
// ?1: the ids as a JSON array; the rows come in its order, each game found by its key (CROSS JOIN keeps the
// ids as the outer loop).
constexpr std::string_view games_by_ids_from =
    "FROM json_each(?1) AS wanted CROSS JOIN games g ON g.id = wanted.value LEFT JOIN metadata m ON m.game_id = g.id "
    "ORDER BY wanted.key";
// The whole list's order and join, with only what the light list writes.
constexpr std::string_view game_index_sql =
    "SELECT g.id, g.console_id, g.name, m.id, m.title, g.is_favorite, m.has_multiplayer, m.genre, m.publisher "
    "FROM games g LEFT JOIN metadata m ON m.game_id = g.id ORDER BY g.name ASC, g.id ASC";

// Columns 0 to 10, each read strictly.
sqlite::result<Game> read_game(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Game game{
        take(row.integer(0)),       take(row.text(1)),         take(row.text(2)),           take(row.optional_text(3)),
        take(row.text(4)),          take(row.integer(5)) != 0, take(row.integer(6)),        take(row.integer(7)),
        take(row.optional_text(8)), take(row.text(9)),         take(row.optional_text(10)),
    };
    return take.finish(std::move(game));
}

// Columns 12 to 22, each read leniently with its fallback.
GameMetadata read_metadata(const sqlite::Statement& row, std::int64_t metadata_id) {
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
    auto metadata_id = row.optional_integer(11);
    if (!metadata_id) return std::unexpected(metadata_id.error());
    GameWithMetadata entry{std::move(*game), std::nullopt};
    if (*metadata_id) entry.metadata = read_metadata(row, **metadata_id);
    return entry;
}

// Appends JSON text in the same form as the record serialisers (and json::dump) give, without a JSON tree:
// the game lists are the largest answers.
class JsonText {
public:
    explicit JsonText(std::string& out) : out_(out) {}

    void key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        pending_value_ = true;  // the value follows without a comma
    }
    void value(std::int64_t number) {
        separate();
        const fmt::format_int digits(number);
        out_.append(digits.data(), digits.size());
    }
    void value(bool flag) {
        separate();
        out_ += flag ? "true" : "false";
    }
    void value(std::string_view text) {
        separate();
        append_string(text);
    }
    void value(const std::optional<std::string_view>& text) { text ? value(*text) : null(); }
    void value(const std::optional<std::int64_t>& number) { number ? value(*number) : null(); }
    // Not finite: null. A whole number keeps a ".0", as the record serialiser writes it.
    void value(const std::optional<double>& number) {
        if (!number || !std::isfinite(*number)) return null();
        separate();
        const std::size_t start = out_.size();
        fmt::format_to(std::back_inserter(out_), "{}", *number);
        if (out_.find_first_of(".e", start) == std::string::npos) out_ += ".0";
    }
    void null() {
        separate();
        out_ += "null";
    }
    void open(char bracket) {
        separate();
        out_ += bracket;
        first_ = true;
    }
    // A value already written as JSON.
    void raw(std::string_view json) {
        separate();
        out_ += json;
    }
    void close(char bracket) {
        out_ += bracket;
        first_ = false;
    }

private:
    void separate() {
        if (pending_value_) {
            pending_value_ = false;
            return;
        }
        if (!first_) out_ += ',';
        first_ = false;
    }
    // The text is valid UTF-8 (the row readers check it); only quotes, backslashes and controls are escaped,
    // the runs between them are copied whole.
    void append_string(std::string_view text) {
        out_ += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            out_.append(text, run, i - run);
            append_escape(byte);
            run = i + 1;
        }
        out_.append(text, run);
        out_ += '"';
    }
    void append_escape(unsigned char byte) {
        switch (byte) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", byte);
        }
    }

    std::string& out_;
    bool first_ = true;
    bool pending_value_ = false;
};

// Columns 12 to 22 as read_metadata reads them.
void write_metadata_columns(JsonText& json, const sqlite::Statement& row, std::int64_t metadata_id) {
    json.open('{');
    json.key("id"), json.value(metadata_id);
    json.key("game_id"), json.value(row.integer_or_none(12).value_or(0));
    json.key("title"), json.value(row.text_view_or_none(13));
    json.key("description"), json.value(row.text_view_or_none(14));
    json.key("year"), json.value(row.integer_or_none(15));
    json.key("genre"), json.value(row.text_view_or_none(16));
    json.key("publisher"), json.value(row.text_view_or_none(17));
    json.key("region"), json.value(row.text_view_or_none(18));
    json.key("rating"), json.value(row.real_or_none(19));
    json.key("artwork_path"), json.value(row.text_view_or_none(20));
    json.key("has_multiplayer"), json.value(row.integer_or_none(21).value_or(0) != 0);
    json.key("max_players"), json.value(row.integer_or_none(22).value_or(1));
    json.close('}');
}

// One row written straight from the statement, read as read_game_with_metadata reads it.
sqlite::result<void> write_game_row(JsonText& json, const sqlite::Statement& row) {
    sqlite::RowReader take;
    json.open('{');
    json.key("id"), json.value(take(row.integer(0)));
    json.key("name"), json.value(take(row.text_view(1)));
    json.key("file_path"), json.value(take(row.text_view(2)));
    json.key("file_hash"), json.value(take(row.optional_text_view(3)));
    json.key("console_id"), json.value(take(row.text_view(4)));
    json.key("is_favorite"), json.value(take(row.integer(5)) != 0);
    json.key("play_count"), json.value(take(row.integer(6)));
    json.key("total_play_time"), json.value(take(row.integer(7)));
    json.key("last_played_at"), json.value(take(row.optional_text_view(8)));
    json.key("added_at"), json.value(take(row.text_view(9)));
    json.key("screenscraper_id"), json.value(take(row.optional_text_view(10)));
    const auto metadata_id = take(row.optional_integer(11));
    json.key("metadata");
    if (metadata_id) {
        write_metadata_columns(json, row, *metadata_id);
    } else {
        json.null();
    }
    json.close('}');
    return take.finish();
}

constexpr std::size_t bytes_per_game = 1024;
constexpr std::size_t index_bytes_per_game = 96;

std::size_t game_count(sqlite::Connection& conn) {
    auto count = sqlite::query_row<std::int64_t>(conn, "SELECT count(*) FROM games",
                                                 [](const sqlite::Statement& row) { return row.integer(0); });
    return count ? static_cast<std::size_t>(std::max<std::int64_t>(*count, 0)) : 0;
}

// Room for the whole text at once: growing a text of tens of megabytes step by step copies it and touches
// fresh pages at each step, while room reserved and not written costs only address space.
std::string text_with_room(std::size_t games, std::size_t bytes_each) {
    std::string out;
    reserve_large_text(out, games * bytes_each + 64);
    return out;
}

std::string list_sql(std::string_view from, std::string_view tail = {}) {
    return std::string(game_list_columns) + std::string(from) + std::string(tail);
}

// The records of the rows that `from` and `tail` select, as a JSON array, with room for `expected_rows` records.
template <class... Params>
std::expected<std::string, std::string> games_json(sqlite::Connection& conn, std::size_t expected_rows,
                                                   std::string_view from, std::string_view tail, std::string_view what,
                                                   const Params&... params) {
    std::string out = text_with_room(expected_rows, bytes_per_game);
    JsonText json(out);
    json.open('[');
    auto written = visit_rows(
        conn, list_sql(from, tail), list_texts(what),
        [&](const sqlite::Statement& row) { return write_game_row(json, row); }, params...);
    if (!written) return std::unexpected(std::move(written.error()));
    json.close(']');
    return out;
}

// A list of the library's games: at most every game, so room is made for all of them.
template <class... Params>
std::expected<std::string, std::string> library_games_json(Database& db, std::string_view tail, std::string_view what,
                                                           const Params&... params) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return games_json(**conn, game_count(**conn), game_list_from, tail, what, params...);
}

// "{data_version}.{total_changes}": the first counts commits by other connections (the scan's, another
// program's), the second the rows changed through this one.
sqlite::result<std::string> revision_of(sqlite::Connection& conn) {
    auto version = sqlite::query_row<std::int64_t>(conn, "PRAGMA data_version",
                                                   [](const sqlite::Statement& row) { return row.integer(0); });
    if (!version) return std::unexpected(std::move(version.error()));
    return fmt::format("{}.{}", *version, conn.total_changes());
}

// Bits of a light list entry's flags.
constexpr std::int64_t index_favorite = 1, index_multiplayer = 2;

// The consoles, genres and publishers of the light list, each written once: the columns name them by their place.
class IndexTexts {
public:
    std::optional<std::int64_t> place(std::optional<std::string_view> text) {
        if (!text) return std::nullopt;
        auto [found, added] = places_.try_emplace(std::string(*text), static_cast<std::int64_t>(texts_.size()));
        if (added) texts_.push_back(&found->first);
        return found->second;
    }
    void write(JsonText& json) const {
        json.open('[');
        for (const auto* text : texts_) json.value(std::string_view(*text));
        json.close(']');
    }

private:
    std::unordered_map<std::string, std::int64_t> places_;
    std::vector<const std::string*> texts_;
};

// The light list by columns, one array each: id, console, shown title, flags, genre and publisher (console, genre
// and publisher by their place in the texts), and the name where it is not the title shown, else null. What the
// page orders, counts, filters and searches by, read as the whole list's records read it. Columns parse into far
// fewer values than one array per game.
class IndexColumns {
public:
    explicit IndexColumns(std::size_t games) {
        for (auto& column : columns_) {
            column.text.reserve(games * 8);
            column.json.open('[');
        }
    }
    IndexColumns(const IndexColumns&) = delete;
    IndexColumns& operator=(const IndexColumns&) = delete;

    sqlite::result<void> add(const sqlite::Statement& row) {
        sqlite::RowReader take;
        column(Id).value(take(row.integer(0)));
        column(Console).value(texts_.place(take(row.text_view(1))));
        const auto name = take(row.text_view(2));
        const auto metadata_id = take(row.optional_integer(3));
        const auto title = metadata_id ? row.text_view_or_none(4) : std::nullopt;
        const auto shown = title.value_or(name);
        column(Title).value(shown);
        const bool multiplayer = metadata_id && row.integer_or_none(6).value_or(0) != 0;
        column(Flags).value((take(row.integer(5)) != 0 ? index_favorite : 0) | (multiplayer ? index_multiplayer : 0));
        column(Genre).value(texts_.place(metadata_id ? row.text_view_or_none(7) : std::nullopt));
        column(Publisher).value(texts_.place(metadata_id ? row.text_view_or_none(8) : std::nullopt));
        column(Name).value(shown != name ? std::optional(name) : std::nullopt);
        return take.finish();
    }

    // Ends the columns and writes them with the texts; once, when every row is added.
    void write(JsonText& json) {
        for (std::size_t at = 0; at < columns_.size(); ++at) {
            columns_[at].json.close(']');
            json.key(names_[at]);
            json.raw(columns_[at].text);
        }
        json.key("texts");
        texts_.write(json);
    }

private:
    enum Field : std::size_t { Id, Console, Title, Flags, Genre, Publisher, Name, Count };
    struct Column {
        std::string text;
        JsonText json{text};
    };
    JsonText& column(Field field) { return columns_[field].json; }

    static constexpr std::array<std::string_view, Count> names_ = {"ids",    "consoles",   "titles", "flags",
                                                                   "genres", "publishers", "names"};
    std::array<Column, Count> columns_;
    IndexTexts texts_;
};

}  // namespace

std::expected<std::vector<GameWithMetadata>, std::string> query_all_games(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<GameWithMetadata>(**conn, list_sql(game_list_from, all_games_tail), list_texts("games"),
                                          read_game_with_metadata);
}

std::expected<std::string, std::string> all_games_json(Database& db) {
    std::string file;
    {
        auto conn = db.lock();
        if (!conn) return std::unexpected(conn.error());
        file = (*conn)->filename();
    }
    if (file.empty()) return library_games_json(db, all_games_tail, "games");
    // A connection of its own: the shared one goes on answering and writing meanwhile, and WAL lets this one read
    // the last commit.
    auto reader = open_library_connection(file);
    if (!reader) return std::unexpected(reader.error());
    return games_json(*reader, game_count(*reader), game_list_from, all_games_tail, "games");
}

std::expected<std::string, std::string> recent_games_json(Database& db, std::int64_t limit) {
    return library_games_json(db, "WHERE g.last_played_at IS NOT NULL ORDER BY g.last_played_at DESC LIMIT ?1",
                              "recent games", limit);
}

std::expected<std::string, std::string> top_played_games_json(Database& db, std::int64_t limit) {
    return library_games_json(db, "WHERE g.total_play_time > 0 ORDER BY g.total_play_time DESC LIMIT ?1", "top played",
                              limit);
}

std::expected<std::string, std::string> games_by_ids_json(Database& db, const std::vector<std::int64_t>& ids) {
    if (ids.size() > games_by_ids_limit) {
        return std::unexpected(fmt::format("Trop de jeux demandés : {} (au plus {})", ids.size(), games_by_ids_limit));
    }
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return games_json(**conn, ids.size(), games_by_ids_from, {}, "games by ids", nlohmann::json(ids).dump());
}

std::expected<std::string, std::string> game_index_json(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    const auto texts = list_texts("game index");
    auto revision = revision_of(**conn);
    if (!revision) return std::unexpected(texts.query_prefix + revision.error());
    auto& kept = db.kept_game_index(*conn);
    if (!kept.text.empty() && kept.revision == *revision) return kept.text;
    const auto games = game_count(**conn);
    IndexColumns columns(games);
    auto written =
        visit_rows(**conn, game_index_sql, texts, [&](const sqlite::Statement& row) { return columns.add(row); });
    if (!written) return std::unexpected(std::move(written.error()));
    std::string out = text_with_room(games, index_bytes_per_game);
    JsonText json(out);
    json.open('{');
    json.key("revision"), json.value(std::string_view(*revision));
    columns.write(json);
    json.close('}');
    kept = {std::move(*revision), out};
    return out;
}

std::expected<std::string, std::string> library_revision(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto revision = revision_of(**conn);
    if (!revision) return std::unexpected("Erreur révision bibliothèque : " + revision.error());
    return std::move(*revision);
}

}  // namespace korvane
