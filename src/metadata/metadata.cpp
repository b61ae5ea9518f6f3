/*
 * Looks games up on ScreenScraper and stores what comes back as metadata rows, with a cover when
 * the reading names one. fetch_all_metadata walks the games that have no row, passing one
 * metadata_run through look_up_game, store_reading and the two counting functions; its summary and
 * watch decide whether the run goes on. fetch_metadata_for_game takes the same path once, without
 * retries or events, and hands failures back as text. The database helpers each take the lock for
 * their own statements, so this code does not hold it during a request or a pause.
 */
#include "metadata/metadata.h"

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "library/database.h"
#include "events/event_table.h"
#include "covers/cover_files.h"
#include "covers/cover_webp.h"
#include "support/log.h"
#include "support/row_list.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

const auto& metadata_log() { return log::logger(log::Target::Metadata); }

// A game still limited after its retries has met as many limited answers in a row as end a run.
constexpr int rate_limit_retries = limited_answers_before_stop - 1;
constexpr auto rate_limit_pause = 2s;
constexpr auto pause_between_games = 1s;

// The left join leaves m.id null just for games without a metadata row. Storing a row, even a
// title-only one, therefore takes the game out of later runs.
constexpr const char* games_without_metadata_sql =
    "SELECT g.id, g.name, g.file_hash, g.file_path, g.console_id FROM games g LEFT JOIN metadata m ON m.game_id = "
    "g.id WHERE m.id IS NULL ORDER BY g.name ASC";
constexpr const char* game_for_metadata_sql =
    "SELECT id, name, file_hash, file_path, console_id FROM games WHERE id = ?1";
// Where the insert conflicts with an existing row, SQLite replaces that row whole, so a value
// absent from the new reading is written as null and the old one is not kept.
constexpr const char* save_metadata_sql =
    "INSERT OR REPLACE INTO metadata (game_id, title, description, year, genre, publisher, region, rating, "
    "artwork_path, has_multiplayer, max_players) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// Starts after the verb, with a leading space, because insert_fallback_metadata puts "INSERT OR
// REPLACE" or "INSERT OR IGNORE" in front. The null description is also what makes such a game
// eligible for the RAWG enrichment.
constexpr const char* fallback_columns =
    " INTO metadata (game_id, title, description, year, genre, publisher, region, rating, artwork_path, "
    "has_multiplayer, max_players) VALUES (?1, ?2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 1)";

// The column numbers follow the SELECT lists of both game queries, which must name the same five
// columns in the same order.
sqlite::result<GameLookup> read_lookup(const sqlite::Statement& row) {
    sqlite::RowReader take;
    GameLookup game{take(row.integer(0)), take(row.text(1)), take(row.optional_text(2)), take(row.text(3)),
                    take(row.text(4))};
    return take.finish(std::move(game));
}

template <class... Params>
sqlite::result<void> run_statement(sqlite::Connection& conn, std::string_view sql, const std::string& prefix,
                                   const Params&... params) {
    // The value execute_prefixed gives on success is dropped, so callers learn of success or of
    // the error and nothing else.
    auto done = sqlite::execute_prefixed(conn, sql, prefix, params...);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

sqlite::result<void> insert_metadata_row(sqlite::Connection& conn, std::int64_t game_id, const FetchedMetadata& reading,
                                         const std::optional<std::string>& cover_path) {
    // The arguments must keep the order of the columns in save_metadata_sql, since they are bound
    // by position: the cover path is ?9 and the multiplayer flag, turned into 1 or 0, is ?10.
    return run_statement(conn, save_metadata_sql, fmt::format("Erreur insertion metadata game_id={} : ", game_id),
                         game_id, reading.title, reading.description, reading.year, reading.genre, reading.publisher,
                         reading.region, reading.rating, cover_path, std::int64_t{reading.has_multiplayer ? 1 : 0},
                         reading.max_players);
}

// Why the reading of a game was not stored; disk_refusal, why the disk refused its cover or its row.
struct NotStored {
    std::string text;
    std::optional<std::string> disk_refusal;
};

// The reading stored with its cover, fetched first when the reading names one. A cover the cover folder refuses
// stores nothing: the game is left as it was.
std::expected<void, NotStored> store_reading(Database& db, CoverDataUrlCache& cache, http::Client& client,
                                             const GameLookup& game, const nlohmann::json& document,
                                             const std::string& cover_warning) {
    const FetchedMetadata reading = parse_screenscraper_game(document);
    std::optional<std::string> cover_path;
    if (reading.cover_url) {
        // The cover is fetched before the row is written so that its path can go into that row.
        // Only a cover that could not be saved aborts the store; after another failure, such as a
        // download that went wrong, the reading is stored with a null path and a warning.
        auto cover = ensure_cover_webp(client, *reading.cover_url, game.id, cache);
        if (cover) {
            cover_path = std::move(*cover);
        } else if (cover.error().kind == CoverFailure::not_saved) {
            return std::unexpected(NotStored{cover.error().text, cover.error().text});
        } else {
            metadata_log()->warn("{} : {}", cover_warning, cover.error().text);
        }
    }
    auto saved = save_game_metadata(db, game.id, reading, cover_path);
    // The second member is filled for a disk refusal alone. count_stored reads it to choose
    // between ending the run and counting one error for this game.
    if (!saved && is_disk_refusal(saved.error().code()))
        return std::unexpected(NotStored{saved.error(), saved.error()});
    if (!saved) return std::unexpected(NotStored{saved.error()});
    return {};
}

// State shared by one pass over the games. It holds references to the caller's objects and to the
// settings local to fetch_all_metadata, so it must not outlive that call.
struct metadata_run {
    const shell::AppHandle& app;
    Database& db;
    CoverDataUrlCache& cache;
    const MetadataServices& services;
    ScreenScraperService service;
    const ScreenScraperSettings& settings;
    MetadataSummary summary;
    ServiceWatch watch;
    bool credentials_refused = false;

    // The service keeps limiting, failing or not answering, refused the credentials, or the disk refused what
    // the run writes: no game after this one.
    bool must_stop() const { return watch.must_stop() || credentials_refused || summary.left.save_error; }
};

// One lookup with up to three retries, two seconds apart, while the service says it is rate limited.
std::expected<nlohmann::json, FetchError> fetch_with_retries(metadata_run& run, const GameLookup& game) {
    // Counts retries, not requests: with three retries a game that stays limited costs four
    // requests and three pauses, six seconds in all.
    int attempt = 0;
    for (;;) {
        auto document = screenscraper_fetch_game(run.service, run.settings, game);
        // Noted for each request, retries included. That is how one game that stays limited to the
        // end can stop the whole run.
        run.watch.note(document ? ServiceOutcome::answered : document.error().outcome());
        // Only a limited answer is tried again. Success, an unknown game, a server failure or a
        // timeout goes back to the caller at once.
        if (document || document.error().outcome() != ServiceOutcome::limited || attempt >= rate_limit_retries) {
            return document;
        }
        ++attempt;
        metadata_log()->warn("Rate limited, retry {}/{} dans 2s pour '{}'", attempt, rate_limit_retries, game.name);
        run.services.sleep(rate_limit_pause);
    }
}

void count_stored(metadata_run& run, const GameLookup& game, const std::expected<void, NotStored>& stored) {
    if (stored) {
        ++run.summary.success;
        metadata_log()->info("✓ Métadonnées : '{}'", game.name);
    } else if (stored.error().disk_refusal) {
        // Setting save_error is what makes must_stop true. The game is not added to errors,
        // because the reason lies with the disk and would meet the next game as well.
        run.summary.left.save_error =
            "Les métadonnées ne peuvent pas être enregistrées : " + *stored.error().disk_refusal;
        metadata_log()->warn("{}", *run.summary.left.save_error);
    } else {
        metadata_log()->error("Erreur insert metadata '{}' : {}", game.name, stored.error().text);
        ++run.summary.errors;
    }
}

// A game the service gave no reading of: left for a later run when the service limited, failed or left the
// request unanswered; not found, with a title-only row, when it does not know the game; an error otherwise.
void count_failed(metadata_run& run, const GameLookup& game, const FetchError& error) {
    // Tested first and left out of the counts: fetch_all_metadata answers refused credentials with
    // an error text and gives no summary.
    if (error.credentials_refused()) {
        metadata_log()->error("Identifiants ScreenScraper refusés : {}", error);
        run.credentials_refused = true;
        return;
    }
    if (error.outcome() != ServiceOutcome::answered) {
        // Limited answers were already logged by fetch_with_retries, so only failures and timeouts
        // are logged here.
        if (error.outcome() != ServiceOutcome::limited) metadata_log()->error("Erreur '{}' : {}", game.name, error);
        ++run.summary.left.of(error.outcome());
        return;
    }
    if (error == game_not_found_word) {
        metadata_log()->warn("Non trouvé : '{}'", game.name);
        ++run.summary.not_found;
    } else {
        metadata_log()->error("Erreur '{}' : {}", game.name, error);
        ++run.summary.errors;
    }
    // The title-only row keeps an unknown game from being asked about again in each run. Its
    // result is ignored on purpose: if the insert fails, the game still has no row and the next
    // run picks it up.
    if (screenscraper_game_unknown(error)) (void)insert_fallback_metadata(run.db, game.id, game.name);
}

// False once the run must stop.
bool look_up_game(metadata_run& run, const GameLookup& game, std::uint32_t processed) {
    // Sent before the lookup, so "processed" already includes this game while "success" covers
    // only the earlier ones. For the third game after two successes it reports 3 and 2.
    emit_event(run.app, Event::MetadataProgress,
               nlohmann::ordered_json{{"current_game", game.name},
                                      {"processed", processed},
                                      {"total", run.summary.total_games},
                                      {"success", run.summary.success}});
    auto document = fetch_with_retries(run, game);
    if (document) {
        count_stored(run, game,
                     store_reading(run.db, run.cache, run.service.client, game, *document,
                                   fmt::format("Erreur jaquette '{}'", game.name)));
    } else {
        count_failed(run, game, document.error());
    }
    return !run.must_stop();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const MetadataSummary& summary) {
    out = nlohmann::ordered_json{{"total_games", summary.total_games},
                                 {"success", summary.success},
                                 {"not_found", summary.not_found},
                                 {"errors", summary.errors}};
    // Added last, into the same object, so the fields about games left follow the four counts.
    add_games_left(out, summary.left);
}

std::expected<MetadataSummary, std::string> fetch_all_metadata(const shell::AppHandle& app, Database& db,
                                                               CoverDataUrlCache& cache,
                                                               const MetadataServices& services) {
    auto games = query_games_without_metadata(db);
    if (!games) return std::unexpected(games.error());
    // An empty list returns before the settings are read or a client is created, so having nothing
    // to do cannot fail on either. No completion event is sent in that case.
    if (games->empty()) {
        metadata_log()->info("Aucun jeu sans métadonnées");
        return MetadataSummary{};
    }
    const auto total = static_cast<std::uint32_t>(games->size());
    metadata_log()->info("{} jeux sans métadonnées à traiter", total);
    auto settings = load_screenscraper_settings(db);
    if (!settings) return std::unexpected(settings.error());
    auto client = http::Client::create(services.timeout);
    if (!client) return std::unexpected("Erreur création client HTTP : " + client.error());
    // Done before the first lookup, and so before this run writes covers of its own.
    remove_stale_cover_temporaries();
    metadata_run run{app,
                     db,
                     cache,
                     services,
                     {*client, services.screenscraper_base},
                     *settings,
                     MetadataSummary{.total_games = total}};
    for (std::uint32_t i = 0; i < total; ++i) {
        if (!look_up_game(run, (*games)[i], i + 1)) {
            // Refused credentials turn the whole run into an error: the summary is dropped and no
            // completion event follows, though rows already stored remain.
            if (run.credentials_refused) return std::unexpected(std::string(screenscraper_credentials_refused_text));
            if (const auto outcome = run.watch.stopped_by()) {
                // Hands over the number of games never tried. With 10 games and a stop at i = 3,
                // four were tried and 6 remain. The game that caused the stop was already counted
                // by count_failed.
                end_stopped_run("ScreenScraper", *outcome, total - (i + 1), run.summary.left);
            }
            break;
        }
        // No pause after the last game, as no request follows it.
        if (i + 1 < total) services.sleep(pause_between_games);
    }
    emit_event(app, Event::MetadataComplete, nlohmann::ordered_json(run.summary));
    metadata_log()->info("Métadonnées terminé : {}/{} succès, {} non trouvés, {} erreurs", run.summary.success, total,
                         run.summary.not_found, run.summary.errors);
    // A run cut short by the service or the disk also ends here, as a success whose summary tells
    // through left why it stopped.
    return run.summary;
}

std::expected<void, std::string> fetch_metadata_for_game(Database& db, CoverDataUrlCache& cache, std::int64_t game_id,
                                                         const MetadataServices& services) {
    auto client = http::Client::create(services.timeout);
    if (!client) return std::unexpected("Erreur création client HTTP : " + client.error());
    // An unknown id ends the call here, before the settings are read and before a request is sent.
    auto game = query_game_for_metadata(db, game_id);
    if (!game) return std::unexpected(game.error());
    auto settings = load_screenscraper_settings(db);
    if (!settings) return std::unexpected(settings.error());
    const ScreenScraperService service{*client, services.screenscraper_base};
    remove_stale_cover_temporaries();
    auto document = screenscraper_fetch_game(service, *settings, *game);
    if (document) {
        auto stored =
            store_reading(db, cache, *client, *game, *document, fmt::format("Erreur jaquette game_id={}", game_id));
        if (!stored) return std::unexpected(stored.error().text);
        metadata_log()->info("Métadonnées récupérées pour '{}'", game->name);
        return {};
    }
    if (document.error() == game_not_found_word) {
        metadata_log()->warn("Jeu non trouvé sur ScreenScraper : '{}'", game->name);
    } else {
        metadata_log()->error("Erreur API pour '{}' : {}", game->name, document.error());
    }
    // Only a game the service does not know gets the title-only row. Other failures are returned
    // and leave the database untouched.
    if (!screenscraper_game_unknown(document.error())) return std::unexpected(document.error());
    // Passes false so that a game which already has metadata keeps it when a new lookup finds
    // nothing. The call then succeeds even though no reading was found.
    return insert_fallback_metadata(db, game_id, game->name, false);
}

std::expected<std::vector<GameLookup>, std::string> query_games_without_metadata(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    const RowListTexts texts{"Erreur prepare games sans metadata : ", "Erreur query : ", "Erreur collect : "};
    return collect_rows<GameLookup>(**conn, games_without_metadata_sql, texts, read_lookup);
}

std::expected<GameLookup, std::string> query_game_for_metadata(Database& db, std::int64_t game_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // Two levels of result: the outer one fails when the query fails, the inner one is empty when
    // no game has this id, and each gets its own message.
    auto game = sqlite::query_optional_row<GameLookup>(**conn, game_for_metadata_sql, read_lookup, game_id);
    if (!game) return std::unexpected(fmt::format("Erreur lecture jeu id={} : {}", game_id, game.error()));
    if (!*game) return std::unexpected(fmt::format("Jeu id={} introuvable", game_id));
    return std::move(**game);
}

sqlite::result<void> save_game_metadata(Database& db, std::int64_t game_id, const FetchedMetadata& reading,
                                        const std::optional<std::string>& cover_path) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // The metadata row goes first, and a failure returns before the games table is touched.
    if (auto inserted = insert_metadata_row(**conn, game_id, reading, cover_path); !inserted) return inserted;
    // Without an identifier in the reading, the one already stored on the game is kept and not
    // cleared.
    if (!reading.screenscraper_id) return {};
    return run_statement(**conn, "UPDATE games SET screenscraper_id = ?1 WHERE id = ?2",
                         "Erreur update screenscraper_id : ", *reading.screenscraper_id, game_id);
}

std::expected<void, std::string> insert_fallback_metadata(Database& db, std::int64_t game_id, const std::string& name,
                                                          bool replace_existing) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // Only these fixed words are joined into the SQL. The game's id and name are bound as ?1 and
    // ?2, so quotes in a name need no escaping.
    const std::string sql = std::string(replace_existing ? "INSERT OR REPLACE" : "INSERT OR IGNORE") + fallback_columns;
    return run_statement(**conn, sql, "Erreur insertion fallback metadata : ", game_id, name);
}

}  // namespace korvane
