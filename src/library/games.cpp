#include "library/games.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "covers/cover_files.h"
#include "library/database.h"
#include "support/file_queries.h"
#include "support/os_error.h"
#include "support/row_list.h"
#include "support/json.h"
#include "support/large_text.h"
#include "support/statements.h"
#include "support/text.h"
#include "support/time.h"

namespace korvane {
namespace fs = std::filesystem;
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

// What one row holds besides its file, folded into another row: the favourite and the plays add up, the
// dates and ids missing from the kept row are taken, so are the other row's sessions, its plays whose files are not
// indexed yet, its save states (per slot, the newer), its collections and the metadata fields the kept row lacks.
// ?1 kept row, ?2 folded row.
constexpr std::string_view fold_game_row_sql[] = {
    "UPDATE games AS k SET is_favorite = MAX(k.is_favorite, o.is_favorite), play_count = k.play_count + o.play_count, "
    "total_play_time = k.total_play_time + o.total_play_time, "
    "last_played_at = CASE WHEN k.last_played_at IS NULL OR o.last_played_at > k.last_played_at "
    "THEN o.last_played_at ELSE k.last_played_at END, added_at = MIN(k.added_at, o.added_at), "
    "screenscraper_id = COALESCE(k.screenscraper_id, o.screenscraper_id) FROM games AS o WHERE k.id = ?1 AND o.id = ?2",
    "UPDATE sessions SET game_id = ?1 WHERE game_id = ?2",
    "UPDATE unindexed_plays SET game_id = ?1 WHERE game_id = ?2",
    "DELETE FROM save_states WHERE game_id = ?1 AND slot IN (SELECT o.slot FROM save_states AS o WHERE o.game_id = ?2 "
    "AND COALESCE(o.updated_at, o.created_at) > COALESCE(save_states.updated_at, save_states.created_at))",
    "DELETE FROM save_states WHERE game_id = ?2 AND slot IN (SELECT slot FROM save_states WHERE game_id = ?1)",
    "UPDATE save_states SET game_id = ?1 WHERE game_id = ?2",
    "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) "
    "SELECT collection_id, ?1, added_at FROM collection_games WHERE game_id = ?2",
    "UPDATE metadata AS k SET title = COALESCE(k.title, o.title), "
    "description = COALESCE(k.description, o.description), year = COALESCE(k.year, o.year), "
    "genre = COALESCE(k.genre, o.genre), "
    "publisher = COALESCE(k.publisher, o.publisher), region = COALESCE(k.region, o.region), "
    "rating = COALESCE(k.rating, o.rating), artwork_path = COALESCE(k.artwork_path, o.artwork_path), "
    "has_multiplayer = MAX(k.has_multiplayer, o.has_multiplayer), max_players = MAX(k.max_players, o.max_players) "
    "FROM metadata AS o WHERE k.game_id = ?1 AND o.game_id = ?2",
    "UPDATE metadata SET game_id = ?1 WHERE game_id = ?2 AND NOT EXISTS (SELECT 1 FROM metadata WHERE game_id = ?1)",
    "DELETE FROM collection_games WHERE game_id = ?2",
    "DELETE FROM metadata WHERE game_id = ?2",
    "DELETE FROM games WHERE id = ?2",
};

// Runs steps inside a savepoint: every change they make, or none.
template <class Steps>
sqlite::result<void> all_or_nothing(sqlite::Connection& conn, Steps steps) {
    if (auto began = conn.exec("SAVEPOINT join_game_rows"); !began) return began;
    auto done = steps();
    if (done) done = conn.exec("RELEASE join_game_rows");
    if (!done) (void)conn.exec("ROLLBACK TO join_game_rows; RELEASE join_game_rows");
    return done;
}

// Folds each of rows but kept into kept (inside the caller's savepoint).
sqlite::result<void> fold_rows_into(sqlite::Connection& conn, std::int64_t kept,
                                    const std::vector<RecordedFile>& rows) {
    for (const auto& row : rows) {
        if (row.id == kept) continue;
        for (const auto sql : fold_game_row_sql) {
            if (auto done = sqlite::execute(conn, sql, kept, row.id); !done) return std::unexpected(done.error());
        }
    }
    return {};
}

// The cover files of a row that is gone: no game shows them any more.
void remove_cover_files(std::int64_t game_id) {
    for (const auto& path : {cover_webp_path(game_id), legacy_cover_png_path(game_id)}) {
        std::error_code error;
        if (path && !fs::remove(*path, error) && error) {
            cover_log()->warn("Jaquette du jeu {} non supprimée : {}", game_id, os_error_text(error));
        }
    }
}

// The folded row's cover goes to the kept row when that has none, the metadata path naming it following; when the
// kept row has its own, the folded row's goes.
void take_cover(sqlite::Connection& conn, std::int64_t from, std::int64_t to) {
    auto old_path = find_cover_file(from);
    if (!old_path || !entry_exists(*old_path)) return;
    if (has_cover_file(to)) return remove_cover_files(from);
    auto new_path = old_path->extension() == ".png" ? legacy_cover_png_path(to) : cover_webp_path(to);
    if (!new_path) return;
    std::error_code error;
    fs::rename(*old_path, *new_path, error);
    if (error) {
        cover_log()->warn("Jaquette du jeu {} non reprise par le jeu {} : {}", from, to, os_error_text(error));
        return;
    }
    (void)sqlite::execute(conn, "UPDATE metadata SET artwork_path = ?1 WHERE game_id = ?2 AND artwork_path = ?3",
                          path_to_text_lossy(*new_path), to, path_to_text_lossy(*old_path));
    remove_cover_files(from);  // a legacy picture left beside the one taken
}

void take_covers(sqlite::Connection& conn, std::int64_t kept, const std::vector<RecordedFile>& rows) {
    for (const auto& row : rows) {
        if (row.id != kept) take_cover(conn, row.id, kept);
    }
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
    to_json(out, entry.game);
    out["metadata"] = entry.metadata;
}

sqlite::result<void> insert_game(sqlite::Connection& conn, const NewGame& game) {
    auto inserted = sqlite::execute(
        conn, "INSERT INTO games (name, file_path, file_hash, console_id, added_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        game.name, game.file_path, game.file_hash, game.console_id, now_rfc3339_utc());
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

sqlite::result<void> move_game_file(sqlite::Connection& conn, std::int64_t id, std::string_view name,
                                    std::string_view file_path, std::optional<std::string_view> file_hash) {
    auto moved = sqlite::execute(
        conn, "UPDATE games SET name = ?2, file_path = ?3, file_hash = COALESCE(?4, file_hash) WHERE id = ?1", id, name,
        file_path, file_hash);
    if (!moved) return std::unexpected(std::move(moved.error()));
    return {};
}

bool fingerprint_identifies_file(std::string_view fingerprint) {
    return !fingerprint.empty() && fingerprint != empty_content_fingerprint;
}

sqlite::result<std::vector<RecordedFile>> recorded_files(sqlite::Connection& conn, std::string_view fingerprint) {
    if (!fingerprint_identifies_file(fingerprint)) return std::vector<RecordedFile>{};
    auto statement = conn.prepare("SELECT id, file_path FROM games WHERE file_hash = ?1 ORDER BY id");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(fingerprint); !bound) return std::unexpected(bound.error());
    std::vector<RecordedFile> rows;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        sqlite::RowReader take;
        RecordedFile file{take(statement->integer(0)), take(statement->text(1))};
        auto read = take.finish(std::move(file));
        if (!read) return std::unexpected(read.error());
        rows.push_back(std::move(*read));
    }
}

std::vector<RecordedFile> rows_found_at(const std::vector<RecordedFile>& rows, std::string_view path) {
    std::vector<RecordedFile> found;
    bool any_gone = false;
    for (const auto& row : rows) {
        const bool here = row.path == path;
        const bool gone = !here && !entry_exists(row.path);
        if (here || gone) found.push_back(row);
        any_gone = any_gone || gone;
    }
    if (!any_gone) return {};
    return found;
}

sqlite::result<std::optional<RecordedRow>> recorded_at(sqlite::Connection& conn, std::string_view path) {
    return sqlite::query_optional_row<RecordedRow>(
        conn, "SELECT id, console_id, file_hash FROM games WHERE file_path = ?1",
        [&](const sqlite::Statement& row) {
            sqlite::RowReader take;
            RecordedRow found{{take(row.integer(0)), std::string(path)}, take(row.text(1)), row.text_or_none(2)};
            return take.finish(std::move(found));
        },
        path);
}

sqlite::result<FileOnRecord> file_on_record(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            std::string_view path, std::string_view fingerprint) {
    FileOnRecord found{false, rows_found_at(rows, path)};
    if (std::any_of(rows.begin(), rows.end(), [&](const RecordedFile& row) { return row.path == path; })) {
        found.path_recorded = true;
        return found;
    }
    auto at_path = recorded_at(conn, path);
    if (!at_path) return std::unexpected(std::move(at_path.error()));
    if (!*at_path) return found;
    found.path_recorded = true;
    if ((*at_path)->file_hash != fingerprint) found.to_join.push_back((*at_path)->file);
    return found;
}

sqlite::result<std::int64_t> join_game_rows(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            std::string_view name, std::string_view file_path,
                                            std::optional<std::string_view> file_hash) {
    const auto oldest = std::min_element(rows.begin(), rows.end(),
                                         [](const RecordedFile& a, const RecordedFile& b) { return a.id < b.id; });
    if (oldest == rows.end()) return std::unexpected(sqlite::Error("Aucun jeu à déplacer", SQLITE_MISUSE));
    const std::int64_t kept = oldest->id;
    auto joined = all_or_nothing(conn, [&]() -> sqlite::result<void> {
        if (auto folded = fold_rows_into(conn, kept, rows); !folded) return folded;
        return move_game_file(conn, kept, name, file_path, file_hash);
    });
    if (!joined) return std::unexpected(std::move(joined.error()));
    take_covers(conn, kept, rows);
    return kept;
}

sqlite::result<std::vector<RecordedFile>> join_disc_tracks(sqlite::Connection& conn, std::string_view first_track,
                                                           const std::vector<std::string>& later_tracks,
                                                           std::string_view console_id) {
    auto first = recorded_at(conn, first_track);
    if (!first) return std::unexpected(std::move(first.error()));
    std::vector<RecordedFile> later;
    if (!*first) return later;
    for (const auto& track : later_tracks) {
        auto row = recorded_at(conn, track);
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row && (*row)->file.id != (*first)->file.id) later.push_back(std::move((*row)->file));
    }
    const std::int64_t kept = (*first)->file.id;
    if (later.empty() && (*first)->console_id == console_id) return later;
    auto joined = all_or_nothing(conn, [&]() -> sqlite::result<void> {
        auto console = sqlite::execute(conn, "UPDATE games SET console_id = ?2 WHERE id = ?1", kept, console_id);
        if (!console) return std::unexpected(std::move(console.error()));
        return fold_rows_into(conn, kept, later);
    });
    if (!joined) return std::unexpected(std::move(joined.error()));
    take_covers(conn, kept, later);
    return later;
}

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
