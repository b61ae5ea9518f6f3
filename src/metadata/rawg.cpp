/*
 * Fills gaps in stored metadata from the RAWG service, for games whose row has no description.
 * enrich_with_rawg reads the key, lists the games and passes one rawg_run through enrich_game. For
 * each game, look_up cleans the title, searches, asks for the first hit's details and lets
 * store_values write what differs. Failures travel up as RawgError, whose flags decide whether a
 * game is counted as an error, left for a later run, or ends the run. The database lock is taken
 * for short steps only, not across requests.
 */
#include "metadata/rawg.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "consoles/consoles.h"
#include "library/database.h"
#include "events/event_table.h"
#include "support/http.h"
#include "support/log.h"
#include "support/row_list.h"
#include "support/text.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using json::field;

// Waited between games only. The search and the detail request of one game follow each other
// without a pause.
constexpr auto pause_between_games = 600ms;

// The inner join requires a metadata row, so games never looked up are not selected. Title-only
// rows are, since their description is null.
constexpr const char* games_without_description_sql =
    "SELECT g.id, g.name, g.console_id FROM games g INNER JOIN metadata m ON m.game_id = g.id "
    "WHERE m.description IS NULL ORDER BY g.name ASC";
// Compares without writing. A null parameter makes COALESCE fall back to the column, which never
// differs from itself, and IS NOT treats two nulls as equal where <> would give null. The answer
// is 1 or 0, or no row at all when the game has no metadata.
constexpr const char* differs_from_stored_sql =
    "SELECT description IS NOT COALESCE(?1, description) OR year IS NOT COALESCE(?2, year) OR "
    "genre IS NOT COALESCE(?3, genre) OR rating IS NOT COALESCE(?4, rating) OR "
    "publisher IS NOT COALESCE(?5, publisher) FROM metadata WHERE game_id = ?6";
// Takes the same six parameters in the same order as differs_from_stored_sql; the two must change
// together, or the comparison would no longer foretell what the update does.
constexpr const char* update_metadata_sql =
    "UPDATE metadata SET description = COALESCE(?1, description), year = COALESCE(?2, year), "
    "genre = COALESCE(?3, genre), rating = COALESCE(?4, rating), publisher = COALESCE(?5, publisher) "
    "WHERE game_id = ?6";

// Lower case, because they are searched in a lowered copy of the title. The dashed forms come
// first: " disc " also occurs in "Name - Disc 1" and would leave "Name -" behind.
constexpr std::array<std::string_view, 4> disc_patterns = {" - disc ", " - disk ", " disc ", " disk "};

const auto& metadata_log() { return log::logger(log::Target::Metadata); }

// The values RAWG gave for one game; absent ones keep what is stored.
struct RawgValues {
    std::optional<std::string> description;
    std::optional<std::int64_t> year;
    std::optional<std::string> genre;
    std::optional<double> rating;
    std::optional<std::string> publisher;

    // Tests presence, not value: a rating of 0 is still something to store.
    bool any() const { return description || year || genre || rating || publisher; }
};

// Why a request or the row's update failed: how RAWG took the request, whether it refused the key, whether the
// disk refused the update.
struct RawgError {
    std::string text;
    // The default suits failures that are not about the request, such as a parse or database
    // error: count_failed_game then counts an error and does not leave the game for later.
    ServiceOutcome outcome = ServiceOutcome::answered;
    bool key_refused = false;
    bool disk_refused = false;
};

// What became of one game. Only a row that changed counts as enriched; the values RAWG gave are kept for the log.
struct GameOutcome {
    // not_found is the default, so a plain "return {}" in look_up means that RAWG had nothing for
    // this game.
    enum Kind { enriched, unchanged, not_found, failed } kind = not_found;
    RawgValues values;
    RawgError error;
};

// True for an empty text as well, which is why year_of tests for emptiness itself.
bool all_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops bracketed parts at any depth without matching the kind of bracket: "Name (USA [b]) End"
// keeps "Name " and " End". An opening bracket that is never closed drops the rest of the name.
std::string without_brackets(std::string_view name) {
    std::string out;
    int depth = 0;
    for (char c : name) {
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            // Held at zero so that a stray closing bracket is dropped by itself. A negative depth
            // would suppress the text after it.
            depth = std::max(0, depth - 1);
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

std::string without_trailing_dashes(std::string_view text) {
    // Trimmed first because a trailing space would hide the dash, and again below because removing
    // the dash uncovers the space before it: "Name - " ends as "Name".
    std::string out = trim_unicode(text);
    while (!out.empty() && out.back() == '-') out.pop_back();
    return trim_unicode(out);
}

// What WHATWG URL parsing makes of an assembled address: tabs and line breaks removed, leading and
// trailing controls and spaces dropped, and the bytes a query may not hold percent-encoded.
std::string as_parsed_address(std::string_view address) {
    const auto is_edge = [](unsigned char c) { return c <= 0x20; };
    while (!address.empty() && is_edge(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
    while (!address.empty() && is_edge(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
    std::string out;
    for (char raw : address) {
        // Compared as unsigned: where char is signed, the bytes of accented letters are negative
        // and would pass for controls.
        const auto c = static_cast<unsigned char>(raw);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Works byte by byte, so "é" becomes "%C3%A9". The percent sign is not in the list, which
        // lets the escapes made by encode_rawg_query through without encoding them twice.
        if (c <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c >= 0x7F) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += raw;
        }
    }
    return out;
}

// The key never leaves the run: any echo of it in a text is masked.
std::string without_key(std::string text, const std::string& key) {
    // An empty key would match at each position, and a key of spaces would mask the spaces of the
    // message, so a blank key leaves the text alone.
    if (trim_unicode(key).empty()) return text;
    // The search resumes after the three asterisks just written. Starting again at the same place
    // would never end if the key itself were an asterisk.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
        text.replace(at, key.size(), "***");
    return text;
}

std::string optional_text_form(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

std::string optional_number_form(const std::optional<std::int64_t>& value) {
    return value ? fmt::format("Some({})", *value) : "None";
}

// Keeps what stands before the first dash: "2017-03-03" gives 2017, and so does "2017" alone. A
// text that opens with a dash, holds other characters there or overflows 64 bits gives no year.
std::optional<std::int64_t> year_of(const std::optional<std::string>& released) {
    if (!released) return std::nullopt;
    std::string_view part = std::string_view(*released).substr(0, released->find('-'));
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || !all_ascii_digits(part)) return std::nullopt;
    std::int64_t year = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), year);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return year;
}

// The year, genre and rating come from the search hit, the description and publisher from the
// detail answer. Of several genres or developers only the first is used, and an empty description
// counts as absent so that it cannot overwrite a null.
RawgValues values_of(const RawgSearchResult& hit, const RawgGameDetail& detail) {
    RawgValues values;
    if (detail.description_raw && !detail.description_raw->empty()) values.description = detail.description_raw;
    values.year = year_of(hit.released);
    if (hit.genres && !hit.genres->empty()) values.genre = hit.genres->front().name;
    values.rating = hit.rating;
    if (detail.developers && !detail.developers->empty()) values.publisher = detail.developers->front().name;
    return values;
}

// State shared by one pass. The services, client and key are references into enrich_with_rawg or
// its caller and must live as long as the run.
struct rawg_run {
    const shell::AppHandle& app;
    Database& db;
    const RawgServices& services;
    http::Client& client;
    const std::string& key;
    RawgSummary summary;
    ServiceWatch watch;
};

std::string search_address(const rawg_run& run, const RawgCandidate& game, const std::string& cleaned) {
    std::string address = fmt::format("{}/api/games?key={}&search={}&page_size=3&search_exact=false", run.services.base,
                                      run.key, encode_rawg_query(cleaned));
    // The filter is added only for a console with a known RAWG platform; for others the search
    // covers all platforms.
    if (const auto platform = rawg_platform_id(game.console_id)) address += fmt::format("&platforms={}", *platform);
    // Applied to the finished address, so the base and the key are normalised along with the
    // title.
    return as_parsed_address(address);
}

// The answer's body, or why there is none: the key refused (when refuses_key: the search answers so), the request
// limited, failed or unanswered.
std::expected<std::string, RawgError> answer_body(rawg_run& run, const std::string& address, std::string_view what,
                                                  bool refuses_key) {
    auto response = run.client.get(address);
    const ServiceOutcome outcome = outcome_of(response);
    // Noted before the answer is judged, so both requests of a game count towards stopping the
    // run.
    run.watch.note(outcome);
    if (!response)
        return std::unexpected(RawgError{fmt::format("Erreur réseau RAWG{} : {}", what, response.error()), outcome});
    // Must precede the general status test, which would turn a refused key into an ordinary HTTP
    // error of one game. Only the search asks for this reading, and as it is the first request for
    // a game, a bad key shows up there.
    if (refuses_key && (response->status == 401 || response->status == 403)) {
        return std::unexpected(RawgError{rawg_invalid_key_word, outcome, true});
    }
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(
            RawgError{fmt::format("RAWG{} HTTP {}", what, http::status_text(response->status)), outcome});
    }
    if (response->body_error) {
        return std::unexpected(
            RawgError{fmt::format("Erreur parse RAWG{} : {}", what, *response->body_error), outcome});
    }
    return std::move(response->body);
}

template <class Reading>
std::expected<Reading, RawgError> read_body(const std::expected<std::string, RawgError>& body, std::string_view what,
                                            std::expected<Reading, std::string> (*parse)(std::string_view)) {
    if (!body) return std::unexpected(body.error());
    auto parsed = parse(*body);
    // No outcome is given, so an answer that arrived but does not parse is counted as this game's
    // error. A failed request above keeps its own outcome.
    if (!parsed) return std::unexpected(RawgError{fmt::format("Erreur parse RAWG{} : {}", what, parsed.error())});
    return std::move(*parsed);
}

std::expected<RawgSearchResponse, RawgError> search(rawg_run& run, const RawgCandidate& game,
                                                    const std::string& cleaned) {
    return read_body(answer_body(run, search_address(run, game, cleaned), "", true), "", parse_rawg_search_response);
}

std::expected<RawgGameDetail, RawgError> detail(rawg_run& run, std::int64_t rawg_id) {
    const std::string address =
        as_parsed_address(fmt::format("{}/api/games/{}?key={}", run.services.base, rawg_id, run.key));
    return read_body(answer_body(run, address, " detail", false), " detail", parse_rawg_game_detail);
}

// The outcome is "answered" because RAWG did its part; the last member tells a disk that refuses
// writes from other database errors.
RawgError update_failure(const sqlite::Error& error) {
    return {"Erreur update RAWG metadata : " + error, ServiceOutcome::answered, false, is_disk_refusal(error.code())};
}

// True when the row changed; a row whose values already equal RAWG's is left as it is.
std::expected<bool, RawgError> store_values(Database& db, std::int64_t game_id, const RawgValues& values) {
    // One lock covers the comparison and the update, and it is released when the function returns.
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(RawgError{conn.error()});
    const auto missing_row = [game_id] {
        return std::unexpected(
            RawgError{fmt::format("Erreur update RAWG metadata : aucune ligne metadata pour game_id={}", game_id)});
    };
    // Three results to tell apart: a failed query, an empty optional when the row is missing, and
    // a number that is 0 when nothing would change.
    auto differs = sqlite::query_optional_row<std::int64_t>(
        **conn, differs_from_stored_sql, [](const sqlite::Statement& row) { return row.integer(0); },
        values.description, values.year, values.genre, values.rating, values.publisher, game_id);
    if (!differs) return std::unexpected(update_failure(differs.error()));
    // The row can be gone since the selection (the metadata cache cleared meanwhile): nothing was enriched.
    if (!*differs) return missing_row();
    if (**differs == 0) return false;
    auto updated = sqlite::execute(**conn, update_metadata_sql, values.description, values.year, values.genre,
                                   values.rating, values.publisher, game_id);
    if (!updated) return std::unexpected(update_failure(updated.error()));
    // The number of rows touched is checked too, so an update that matched nothing is not reported
    // as an enrichment.
    if (*updated == 0) return missing_row();
    return true;
}

GameOutcome failure(RawgError error) { return {GameOutcome::failed, {}, std::move(error)}; }

GameOutcome look_up(rawg_run& run, const RawgCandidate& game) {
    // Searched in composed form: a name copied from a Mac spells "é" as "e" and a combining accent.
    const std::string cleaned = clean_title_for_search(composed_text(game.name));
    // A name made only of bracketed parts, such as "(USA)", cleans to nothing and counts as not
    // found without a request.
    if (cleaned.empty()) return {};
    auto found = search(run, game, cleaned);
    if (!found) return failure(found.error());
    if (found->results.empty()) return {};
    // The first result is taken as the match; its name is not compared with the title.
    const RawgSearchResult& hit = found->results.front();
    auto about = detail(run, hit.id);
    if (!about) return failure(about.error());
    RawgValues values = values_of(hit, *about);
    // A hit without a single usable value is counted as not found, and the database is left alone.
    if (!values.any()) return {};
    auto changed = store_values(run.db, game.id, values);
    if (!changed) return failure(changed.error());
    return {*changed ? GameOutcome::enriched : GameOutcome::unchanged, std::move(values), {}};
}

// A game that failed: left for a later run when RAWG limited, failed or left unanswered a request of it, an error
// of that game otherwise. A refused update on a disk that refuses writes ends the run with its reason.
void count_failed_game(rawg_run& run, const RawgCandidate& game, const RawgError& error) {
    // Comes first because such an error has the outcome "answered" and would otherwise be counted
    // as an ordinary error. Setting save_error makes enrich_game stop the run.
    if (error.disk_refused) {
        run.summary.left.save_error = "Les métadonnées ne peuvent pas être enregistrées : " + error.text;
        metadata_log()->warn("{}", *run.summary.left.save_error);
        return;
    }
    if (error.outcome != ServiceOutcome::limited) {
        // The text may hold the request's address, and with it the key, so it is masked before it
        // is logged.
        metadata_log()->warn("Erreur RAWG '{}' : {}", game.name, without_key(error.text, run.key));
    }
    if (error.outcome != ServiceOutcome::answered) {
        ++run.summary.left.of(error.outcome);
    } else {
        ++run.summary.errors;
    }
}

// False when the run must stop: the key was refused (error text given), RAWG keeps limiting, failing or not
// answering the requests, or the disk refused the game's update.
std::expected<bool, std::string> enrich_game(rawg_run& run, const RawgCandidate& game, std::uint32_t position) {
    // Sent before the lookup: the position already includes this game, the enriched count does
    // not.
    emit_event(run.app, Event::RawgProgress,
               nlohmann::json{{"current_game", game.name},
                              {"enriched", run.summary.enriched},
                              {"processed", position},
                              {"total", run.summary.total}});
    const GameOutcome outcome = look_up(run, game);
    // A refused key would fail for each game that follows, so it ends the run as an error and not
    // as a count in the summary.
    if (outcome.kind == GameOutcome::failed && outcome.error.key_refused) {
        metadata_log()->error("Clé API RAWG invalide");
        return std::unexpected(std::string("Clé RAWG invalide — vérifiez vos paramètres"));
    }
    switch (outcome.kind) {
        case GameOutcome::enriched:
            metadata_log()->info("RAWG enrichi : '{}' → genre={}, année={}", game.name,
                                 optional_text_form(outcome.values.genre), optional_number_form(outcome.values.year));
            ++run.summary.enriched;
            break;
        case GameOutcome::unchanged:
            metadata_log()->debug("RAWG : rien de nouveau pour '{}'", game.name);
            ++run.summary.skipped;
            break;
        case GameOutcome::not_found: ++run.summary.not_found; break;
        case GameOutcome::failed: count_failed_game(run, game, outcome.error); break;
    }
    // Read after the counting above, because count_failed_game is what sets save_error.
    return !run.watch.must_stop() && !run.summary.left.save_error;
}

std::string read_rawg_key(sqlite::Connection& conn) {
    auto key = sqlite::query_row<std::string>(conn, "SELECT value FROM settings WHERE key = 'rawg_api_key'",
                                              [](const sqlite::Statement& row) { return row.text(0); });
    // A missing setting and a failed query both give an empty key, which enrich_with_rawg answers
    // as a key not configured.
    return key ? *key : std::string();
}

// Column numbers follow the SELECT list of games_without_description_sql.
sqlite::result<RawgCandidate> map_game_without_description_rows(const sqlite::Statement& row) {
    sqlite::RowReader take;
    RawgCandidate game{take(row.integer(0)), take(row.text(1)), take(row.text(2))};
    return take.finish(std::move(game));
}

}  // namespace

std::string rawg_base() { return environment_text_or(rawg_url_variable, rawg_default_base); }

void to_json(nlohmann::ordered_json& out, const RawgSummary& summary) {
    out = nlohmann::ordered_json{{"total", summary.total},
                                 {"enriched", summary.enriched},
                                 {"not_found", summary.not_found},
                                 {"skipped", summary.skipped},
                                 {"errors", summary.errors}};
    add_games_left(out, summary.left);
}

std::string serialize_rawg_summary(const RawgSummary& summary) { return json::dump(nlohmann::ordered_json(summary)); }

json::StrictReader::Result read_value(json::StrictReader& reader, RawgGenre& genre) {
    const std::array fields = {field("name", genre.name)};
    return reader.record("RawgGenre", fields);
}

// The quoted names are the keys looked for in RAWG's JSON. The id found here is what the detail
// request asks for.
json::StrictReader::Result read_value(json::StrictReader& reader, RawgSearchResult& result) {
    const std::array fields = {field("id", result.id), field("name", result.name), field("released", result.released),
                               field("rating", result.rating), field("genres", result.genres)};
    return reader.record("RawgSearchResult", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, RawgSearchResponse& response) {
    const std::array fields = {field("results", response.results)};
    return reader.record("RawgSearchResponse", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, RawgDeveloper& developer) {
    const std::array fields = {field("name", developer.name)};
    return reader.record("RawgDeveloper", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, RawgGameDetail& detail) {
    const std::array fields = {field("description_raw", detail.description_raw),
                               field("developers", detail.developers)};
    return reader.record("RawgGameDetail", fields);
}

// This and parse_rawg_game_detail are passed to read_body as function pointers, which also fixes
// the type it returns, so their signatures must stay alike.
std::expected<RawgSearchResponse, std::string> parse_rawg_search_response(std::string_view body) {
    return json::read_answer<RawgSearchResponse>(body);
}

std::expected<RawgGameDetail, std::string> parse_rawg_game_detail(std::string_view body) {
    return json::read_answer<RawgGameDetail>(body);
}

std::expected<std::vector<RawgCandidate>, std::string> query_games_without_description(Database& db) {
    auto conn = db.lock("Erreur lock DB : ");
    if (!conn) return std::unexpected(conn.error());
    const RowListTexts texts{"Erreur prepare RAWG query : ", "Erreur query : ", "Erreur collect : "};
    return collect_rows<RawgCandidate>(**conn, games_without_description_sql, texts, map_game_without_description_rows);
}

std::expected<RawgSummary, std::string> enrich_with_rawg(const shell::AppHandle& app, Database& db,
                                                         const RawgServices& services) {
    std::string key;
    {
        // The inner block gives the lock back before query_games_without_description takes its
        // own.
        auto conn = db.lock("Erreur lock DB : ");
        if (!conn) return std::unexpected(conn.error());
        key = read_rawg_key(**conn);
    }
    if (key.empty()) {
        return std::unexpected(
            fmt::format("Clé API RAWG non configurée. Obtenez-en une gratuitement sur {}", rawg_key_page));
    }
    auto games = query_games_without_description(db);
    if (!games) return std::unexpected(games.error());
    // Nothing to enrich: returns zero counts without creating a client or sending a completion
    // event.
    if (games->empty()) return RawgSummary{};
    const auto total = static_cast<std::uint32_t>(games->size());
    metadata_log()->info("{} jeux à enrichir via RAWG", total);
    auto client = http::Client::create(services.timeout);
    if (!client) return std::unexpected("Erreur client HTTP : " + client.error());
    rawg_run run{app, db, services, *client, key, RawgSummary{.total = total}, {}};
    for (std::uint32_t i = 0; i < total; ++i) {
        auto go_on = enrich_game(run, (*games)[i], i + 1);
        if (!go_on) return std::unexpected(go_on.error());
        if (!*go_on) {
            // Only a stop caused by the service reports the untried games, for example 7 when the
            // third of 10 stops the run. After a refused write this is passed over, and save_error
            // already holds the reason.
            if (const auto outcome = run.watch.stopped_by())
                end_stopped_run("RAWG", *outcome, total - (i + 1), run.summary.left);
            break;
        }
        if (i + 1 < total) services.sleep(pause_between_games);
    }
    // Also reached by a run that stopped early, with its partial counts. A refused key returns
    // above without this event.
    emit_event(app, Event::RawgComplete, nlohmann::ordered_json(run.summary));
    metadata_log()->info("RAWG enrichissement terminé : {}/{} enrichis, {} non trouvés, {} erreurs",
                         run.summary.enriched, total, run.summary.not_found, run.summary.errors);
    return run.summary;
}

std::string clean_title_for_search(std::string_view name) {
    const std::string text = without_trailing_dashes(without_brackets(name));
    // Lowering only ASCII letters keeps the byte positions, so an offset found in this copy is
    // valid in the original text, whose case is kept.
    const std::string lowered = ascii_lowercase(text);
    for (std::string_view pattern : disc_patterns) {
        // The last occurrence is tested, and only digits may follow it. "Name (USA) - Disc 2" ends
        // as "Name", while "Name disc two" stays as it is.
        const auto at = lowered.rfind(pattern);
        if (at == std::string::npos) continue;
        if (all_ascii_digits(std::string_view(text).substr(at + pattern.size()))) {
            return trim_unicode(std::string_view(text).substr(0, at));
        }
    }
    return text;
}

std::string encode_rawg_query(std::string_view text) {
    // Not the form encoding of http::Client: only what would end the search value or change it once decoded is
    // escaped here; the whole address then goes through as_parsed_address, which encodes the rest as a browser
    // does and leaves "%" as it is.
    static constexpr ByteReplacement escapes[] = {{' ', "+"}, {'#', "%23"}, {'&', "%26"}, {'+', "%2B"}};
    return replace_bytes(text, escapes);
}

// An unknown console and one without a RAWG platform both give nothing, and the search then goes
// out unfiltered.
std::optional<std::int64_t> rawg_platform_id(std::string_view console_id) {
    const Console* console = find_console(console_id);
    return console ? console->rawg_platform : std::nullopt;
}

}  // namespace korvane
