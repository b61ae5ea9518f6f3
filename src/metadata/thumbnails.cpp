/*
 * Finds box art for games that have none by guessing the names the libretro thumbnail archive may
 * use and asking for them one after the other. The run takes the games from the database, builds
 * candidate titles from the file name and the game's name, and stops at the first candidate that
 * yields a stored cover, whose path goes into the metadata row. One context carries the summary,
 * the pending wait and the watch on the archive from game to game, so trouble met on one game can
 * delay or end the search for the next. Database locks are taken per query and are not held during
 * a download.
 */
#include "metadata/thumbnails.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "consoles/consoles.h"
#include "library/database.h"
#include "events/event_table.h"
#include "covers/cover_files.h"
#include "covers/cover_webp.h"
#include "support/http.h"
#include "support/json.h"
#include "support/log.h"
#include "support/row_list.h"
#include "support/text.h"

namespace korvane {
namespace {

const auto& metadata_log() { return log::logger(log::Target::Metadata); }

// Compared whole and with case. A word written entirely in capitals passes as a region without
// being listed here.
constexpr std::array<std::string_view, 11> region_words = {"USA",   "Asia",   "Japan",  "Korea",   "North",    "South",
                                                           "World", "Europe", "Brazil", "America", "Australia"};

// The characters the archive writes as "_" in its file names.
constexpr std::string_view archive_replaced_characters = "&*/:`<>?\\|";

// The games not searched yet first, then those searched longest ago: a run that stops early (the archive limiting
// or not answering) is followed by one that gets further.
constexpr const char* games_without_cover_sql =
    "SELECT g.id, g.name, g.file_path, g.console_id\n"
    "FROM games g\n"
    "LEFT JOIN metadata m ON m.game_id = g.id\n"
    "LEFT JOIN cover_searches s ON s.game_id = g.id\n"
    "WHERE m.artwork_path IS NULL\n"
    "ORDER BY s.attempt ASC NULLS FIRST, g.name ASC";

// The text's characters, each as its UTF-8 bytes and code point (an invalid byte reads as U+FFFD).
struct character {
    // A view into the text that was split, so that text must outlive the list.
    std::string_view bytes;
    gunichar code;
};

std::vector<character> characters(std::string_view text) {
    std::vector<character> out;
    while (!text.empty()) {
        // GLib reports a bad or incomplete sequence with values above the last code point
        // (0x10FFFF). Such input advances by one byte, so the loop always moves forward and picks
        // up again at the next valid character.
        const gunichar code = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
        std::size_t length = 1;
        if (code < 0x110000) length = static_cast<std::size_t>(g_unichar_to_utf8(code, nullptr));
        out.push_back({text.substr(0, length), code < 0x110000 ? code : 0xFFFD});
        text.remove_prefix(length);
    }
    return out;
}

bool is_upper(gunichar c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : g_unichar_isupper(c); }
bool is_lower(gunichar c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : g_unichar_islower(c); }

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const auto& ch : characters(text)) {
        // U+0085 is a control character in Unicode, so GLib's test does not count it as a space;
        // it is added by hand.
        if (g_unichar_isspace(ch.code) || ch.code == 0x85 || ch.code == 0x1680) {
            if (!word.empty()) words.push_back(std::move(word));
            // The word may just have been moved from; clearing it gives it a known empty state
            // before it is filled again.
            word.clear();
        } else {
            word += ch.bytes;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Splits on the plain space and keeps empty words, so joining with one space restores the text
// exactly: "a  b" gives "a", "", "b". split_whitespace, by contrast, drops runs of spaces.
std::vector<std::string> split_spaces(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const auto space = text.find(' ', start);
        // For the last word, space is npos and the length is far too large; substr cuts it at the
        // end of the text.
        words.push_back(text.substr(start, space - start));
        if (space == std::string::npos) return words;
        start = space + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

void add_unique(std::vector<std::string>& list, const std::string& text) {
    if (!contains(list, text)) list.push_back(text);
}

// Reads a group made solely of two-letter codes run together: "EnFrDe" becomes "En,Fr,De". A
// single pair such as "En" is too short, "Europe" fails at its third letter, and "En,Fr" has an
// odd length, so these give no result.
std::optional<std::string> language_pairs(const std::string& group) {
    const auto chars = characters(group);
    if (chars.size() < 4 || chars.size() % 2 != 0) return std::nullopt;
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < chars.size(); i += 2) {
        if (!is_upper(chars[i].code) || !is_lower(chars[i + 1].code)) return std::nullopt;
        pairs.push_back(std::string(chars[i].bytes) + std::string(chars[i + 1].bytes));
    }
    return join(pairs, ",");
}

bool is_region_word(const std::string& word) {
    if (std::find(region_words.begin(), region_words.end(), word) != region_words.end()) return true;
    const auto chars = characters(word);
    return !chars.empty() &&
           std::all_of(chars.begin(), chars.end(), [](const character& c) { return is_upper(c.code); });
}

// Puts commas into a region list that lacks them: "USA Europe" becomes "USA, Europe". One unknown
// word refuses the whole group, so "Rev A" gives no result, and a group that already has a comma
// is left alone.
std::optional<std::string> region_list(const std::string& group) {
    if (group.find(' ') == std::string::npos || group.find(',') != std::string::npos) return std::nullopt;
    const auto words = split_whitespace(group);
    if (words.size() < 2 || !std::all_of(words.begin(), words.end(), is_region_word)) return std::nullopt;
    return join(words, ", ");
}

// The texts inside top-level parentheses; a group still open at the end is dropped.
std::vector<std::string> tag_groups(const std::string& stem) {
    std::vector<std::string> groups;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '(') {
            if (depth == 0) start = i + 1;
            ++depth;
        } else if (stem[i] == ')' && depth > 0) {
            // Only the parenthesis that closes the outer level ends a group, so "(USA (Rev 1))"
            // gives the single text "USA (Rev 1)". A closing one with nothing open is ignored.
            if (depth == 1) groups.push_back(stem.substr(start, i - start));
            --depth;
        }
    }
    return groups;
}

// Lists titles from the most to the least detailed. "Title (USA Europe) (EnFr)" gives "Title (USA,
// Europe) (En,Fr)", "Title (USA, Europe)", "Title (USA Europe)", then the game's own name. The
// order matters because the search stops at the first title that yields a cover.
std::vector<std::string> base_titles(const std::string& stem, const std::string& name) {
    const std::string base = trim_unicode(std::string_view(stem).substr(0, stem.find('(')));
    const auto groups = tag_groups(stem);
    std::vector<std::string> list;
    // Also reached when a parenthesis is opened but never closed: "Title (USA" leaves just
    // "Title".
    if (groups.empty()) {
        add_unique(list, base);
    } else {
        std::vector<std::string> tags;
        for (const auto& group : groups) tags.push_back(fmt::format("({})", normalize_tag_group(group)));
        add_unique(list, base + " " + join(tags, " "));
        add_unique(list, base + " (" + normalize_tag_group(groups.front()) + ")");
        add_unique(list, base + " (" + groups.front() + ")");
    }
    add_unique(list, name);
    return list;
}

std::string file_stem_text(const std::string& file_path) {
    const std::filesystem::path path(file_path);
    // A path that ends in a separator has no file name, and so no stem.
    if (!path.has_filename()) return "";
    return path_to_text_lossy(path.stem());
}

// The state shared by all the games of one run. It holds references, so the application handle,
// database, cache, client and services must outlive it.
struct search_context {
    const shell::AppHandle& app;
    Database& db;
    CoverDataUrlCache& cache;
    http::Client& client;
    const ThumbnailServices& services;
    CoverFetchSummary summary;
    std::chrono::milliseconds wait_before_next_request{0};  // what the last rate-limited answer asked for
    ServiceWatch watch;
    std::optional<std::string> not_saved;  // why the cover folder refused a cover

    // The archive keeps limiting, failing or not answering, or the cover folder refused a cover: no game after
    // this one.
    bool must_stop() const { return watch.must_stop() || not_saved.has_value(); }
};

// A stored cover maps to unavailable, which outcome_of then reads as answered. A success thus ends
// the watch's series of failures just as a plain "no such file" does.
CoverFailure failure_of(const std::expected<std::string, CoverError>& stored) {
    return stored ? CoverFailure::unavailable : stored.error().kind;
}

ServiceOutcome outcome_of(CoverFailure failure) {
    switch (failure) {
        case CoverFailure::rate_limited: return ServiceOutcome::limited;
        case CoverFailure::server_error: return ServiceOutcome::server_error;
        case CoverFailure::no_answer: return ServiceOutcome::no_answer;
        case CoverFailure::unreachable: return ServiceOutcome::unreachable;
        case CoverFailure::unavailable:
        // A cover the folder refused says nothing against the archive, which did answer; the run's
        // not_saved field stops the run instead.
        case CoverFailure::not_saved: break;
    }
    return ServiceOutcome::answered;
}

std::expected<std::string, CoverError> ask_archive(search_context& run, std::int64_t game_id,
                                                   const std::string& address) {
    // The wait is paid just before a request, not after the limited answer, so a run that stops in
    // between does not sleep for nothing. It may have been set by a candidate of the previous
    // game.
    if (run.wait_before_next_request > std::chrono::milliseconds::zero()) {
        run.services.sleep(run.wait_before_next_request);
        // Reset before asking, so one wait is not paid twice; a new limited answer sets it again
        // below.
        run.wait_before_next_request = {};
    }
    auto stored = ensure_cover_webp(run.client, address, game_id, run.cache);
    // The result of note is not used here: callers read must_stop, which also covers a refusal by
    // the cover folder.
    run.watch.note(outcome_of(failure_of(stored)));
    if (failure_of(stored) == CoverFailure::not_saved) run.not_saved = stored.error().text;
    if (!stored && stored.error().retry_after) {
        // Capped, so that a very long delay asked for by the archive cannot hold up the run.
        run.wait_before_next_request =
            std::min<std::chrono::milliseconds>(*stored.error().retry_after, longest_rate_limit_wait);
    }
    return stored;
}

// A candidate the archive was too busy to answer is asked once more, after the wait it asked for, unless the
// run must stop.
std::expected<std::string, CoverError> try_candidate(search_context& run, std::int64_t game_id,
                                                     const std::string& address) {
    auto stored = ask_archive(run, game_id, address);
    // Both attempts are noted by the watch. Two candidates in a row that are limited twice each
    // reach the 4 limited answers that stop a run.
    if (stored || !stored.error().retry_after || run.must_stop()) return stored;
    metadata_log()->debug("429 pour {} : nouvel essai dans {} ms", address, run.wait_before_next_request.count());
    return ask_archive(run, game_id, address);
}

// What the search of one game came to: the stored cover's path, or no cover, with how the archive failed some
// candidate (limited, failed, not reached, no answer in time) and whether it answered any.
struct BoxArtSearch {
    std::optional<std::string> stored;
    std::optional<ServiceOutcome> left_by;
    bool answered = false;
};

// The stored cover's path text from the first candidate that yields one.
BoxArtSearch search_box_art(search_context& run, const CoverlessGame& game, const std::string& folder) {
    BoxArtSearch search;
    for (const auto& candidate : thumbnail_name_candidates(game.file_path, game.name)) {
        const std::string address =
            fmt::format("{}/libretro-thumbnails/{}/master/Named_Boxarts/{}.png", run.services.base, folder,
                        encode_thumbnail_path(archive_file_title(candidate)));
        auto stored = try_candidate(run, game.id, address);
        if (stored) {
            metadata_log()->info("Jaquette OK pour '{}' (candidat: '{}')", game.name, candidate);
            search.stored = std::move(*stored);
            return search;
        }
        // The search says nothing about the archive here, and search_game ends the run before
        // reading it.
        if (run.not_saved) return search;
        metadata_log()->debug("404 pour candidat '{}' : {}", candidate, address);
        if (const auto outcome = outcome_of(stored.error().kind); outcome != ServiceOutcome::answered) {
            // The last failure wins. When it is also the one that stops the run, the game is
            // counted under the same outcome as the games after it.
            search.left_by = outcome;
        } else {
            // Kept apart from left_by because both can hold: one candidate is not found and
            // another times out. The game is then moved behind the others and still counted as
            // unanswered.
            search.answered = true;
        }
        // Checked after the outcome is recorded, so the game the run stops on is counted too.
        if (run.must_stop()) break;
    }
    return search;
}

void note_searched(search_context& run, const CoverlessGame& game) {
    // A failure is only logged: it costs the game its new place in the order, not the run.
    if (auto recorded = record_cover_search(run.db, game.id); !recorded) {
        metadata_log()->warn("Erreur enregistrement recherche '{}' : {}", game.name, recorded.error());
    }
}

// A game without a cover: not found, or left for a later run when a candidate went unanswered (it may be the
// archive's file). A game the archive answered about is tried after the others next time; one it never answered
// about (limited, failed, not reached, no answer) keeps its place.
void count_without_cover(search_context& run, const CoverlessGame& game, const BoxArtSearch& search) {
    if (search.answered) note_searched(run, game);
    if (!search.left_by) {
        metadata_log()->debug("Aucune jaquette trouvée pour '{}'", game.name);
        ++run.summary.not_found;
    } else {
        ++run.summary.left.of(*search.left_by);
    }
}

// False once the run must stop.
bool search_game(search_context& run, const CoverlessGame& game, std::uint32_t processed) {
    (void)ensure_metadata_row(run.db, game.id, game.name);
    // Sent before the search, so processed includes the current game while found does not yet.
    emit_event(run.app, Event::ArtworkProgress,
               nlohmann::json{{"current_game", game.name},
                              {"found", run.summary.found},
                              {"processed", processed},
                              {"total", run.summary.total}});
    const auto folder = libretro_system_name(game.console_id);
    if (!folder) {
        // No request is made for a console without an archive folder. The search is still
        // recorded, so such games do not stay at the head of the next run.
        note_searched(run, game);
        ++run.summary.not_found;
        return true;
    }
    const BoxArtSearch search = search_box_art(run, game, *folder);
    if (run.not_saved) return false;  // the game stays as it was, for the next run
    if (!search.stored) {
        count_without_cover(run, game, search);
        return !run.must_stop();
    }
    // On failure the run goes on and the game enters no figure; while its artwork_path stays null,
    // a later run selects it again.
    if (auto recorded = update_metadata_artwork_path(run.db, *search.stored, game.id); !recorded) {
        metadata_log()->warn("Erreur update artwork '{}' : {}", game.name, recorded.error());
        return true;
    }
    ++run.summary.found;
    return true;
}

// The games after the one the run stopped on are left for the next run, under the reason it stopped.
void end_cover_run(search_context& run, std::uint32_t left_after) {
    if (run.not_saved) {
        run.summary.left.save_error =
            fmt::format("Les jaquettes ne peuvent pas être enregistrées : {}", *run.not_saved);
        metadata_log()->warn("{}", *run.summary.left.save_error);
    } else {
        // stopped_by has a value here: search_game returns false only for a refused cover, handled
        // above, or once the watch has stopped the run.
        end_stopped_run("L'archive des jaquettes", *run.watch.stopped_by(), left_after, run.summary.left);
    }
}

}  // namespace

std::string thumbnails_base() { return environment_text_or(thumbnails_url_variable, thumbnails_default_base); }

void to_json(nlohmann::ordered_json& out, const CoverFetchSummary& summary) {
    out = nlohmann::ordered_json{{"total", summary.total}, {"found", summary.found}, {"not_found", summary.not_found}};
    add_games_left(out, summary.left);
}

std::expected<CoverFetchSummary, std::string> fetch_missing_artwork(const shell::AppHandle& app, Database& db,
                                                                    CoverDataUrlCache& cache,
                                                                    const ThumbnailServices& services) {
    auto games = query_games_without_cover(db);
    if (!games) return std::unexpected(games.error());
    // With nothing to do, the function returns before the client is created and sends no event,
    // not even the completion one.
    if (games->empty()) {
        metadata_log()->info("Aucune jaquette manquante");
        return CoverFetchSummary{};
    }
    const auto total = static_cast<std::uint32_t>(games->size());
    metadata_log()->info("{} jaquettes manquantes à récupérer", total);
    auto client = http::Client::create(services.timeout);
    if (!client) return std::unexpected("Erreur client HTTP : " + client.error());
    remove_stale_cover_temporaries();
    search_context run{app, db, cache, *client, services, CoverFetchSummary{.total = total}};
    // processed counts from 1, so total - processed is the number of games after the current one:
    // stopping on game 4 of 10 leaves 6. Game 4 itself is already in the figures, unless the cover
    // folder caused the stop.
    for (std::uint32_t processed = 1; processed <= total; ++processed) {
        if (search_game(run, (*games)[processed - 1], processed)) continue;
        end_cover_run(run, total - processed);
        break;
    }
    // Sent for a run that was stopped as well; the figures in the summary tell the two apart.
    emit_event(app, Event::ArtworkComplete, nlohmann::ordered_json(run.summary));
    metadata_log()->info("Jaquettes terminé : {}/{} trouvées", run.summary.found, total);
    return run.summary;
}

std::expected<std::vector<CoverlessGame>, std::string> query_games_without_cover(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<CoverlessGame>(
        **conn, games_without_cover_sql, list_texts(),
        [](const sqlite::Statement& row) -> sqlite::result<CoverlessGame> {
            sqlite::RowReader take;
            // Braced initializers are evaluated left to right, so the columns are read in the
            // order of the SELECT and must match the order of the fields.
            CoverlessGame game{take(row.integer(0)), take(row.text(1)), take(row.text(2)), take(row.text(3))};
            return take.finish(std::move(game));
        });
}

// The later artwork update needs a row to change. OR IGNORE leaves a conflicting existing row as
// it is, title included.
std::expected<void, std::string> ensure_metadata_row(Database& db, std::int64_t game_id, const std::string& title) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto done =
        sqlite::execute(**conn, "INSERT OR IGNORE INTO metadata (game_id, title) VALUES (?1, ?2)", game_id, title);
    if (!done) return std::unexpected("Erreur ensure_metadata_row : " + done.error());
    return {};
}

std::expected<void, std::string> record_cover_search(Database& db, std::int64_t game_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // A replaced row takes a new attempt above every other.
    auto done = sqlite::execute(**conn, "INSERT OR REPLACE INTO cover_searches (game_id) VALUES (?1)", game_id);
    if (!done) return std::unexpected("Erreur enregistrement recherche jaquette : " + done.error());
    return {};
}

std::expected<void, std::string> update_metadata_artwork_path(Database& db, const std::string& path,
                                                              std::int64_t game_id) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto changed = sqlite::execute(**conn, "UPDATE metadata SET artwork_path = ?1 WHERE game_id = ?2", path, game_id);
    if (!changed) return std::unexpected("Erreur update artwork_path : " + changed.error());
    // An UPDATE that matches no row is a success for SQLite; without this check the cover would be
    // counted as found while no game points to it.
    if (*changed == 0) {
        return std::unexpected(
            fmt::format("Erreur update artwork_path : aucune ligne metadata pour game_id={}", game_id));
    }
    return {};
}

std::optional<std::string> libretro_system_name(const std::string& console_id) {
    return console_text(console_id, &Console::thumbnail_folder);
}

std::vector<std::string> thumbnail_name_candidates(const std::string& file_path, const std::string& game_name) {
    // The archive's names are composed: a decomposed accent would name no file of it.
    const std::string stem = composed_text(file_stem_text(file_path));
    const std::string name = composed_text(game_name);
    // Without tags there is nothing to normalize and no region to swap, so the stem and the game's
    // name are the only candidates.
    if (stem.find('(') == std::string::npos) return {trim_unicode(stem), name};
    const auto titles = base_titles(stem, name);
    std::vector<std::string> result;
    for (const auto& title : titles) {
        result.push_back(title);
        if (auto variant = apostrophe_variant(title)) add_unique(result, *variant);
    }
    // A second pass, so every title in its own region is tried before a USA cover stands in for a
    // European one.
    for (const auto& title : titles) {
        auto usa = europe_to_usa_variant(title);
        if (!usa || contains(result, *usa)) continue;
        result.push_back(*usa);
        if (auto variant = apostrophe_variant(*usa)) add_unique(result, *variant);
    }
    return result;
}

std::string normalize_tag_group(const std::string& group) {
    if (auto pairs = language_pairs(group)) return *pairs;
    if (auto regions = region_list(group)) return *regions;
    return group;
}

// Offers the possessive that file names often drop: "Dragons Cave (USA)" becomes "Dragon's Cave
// (USA)". All fitting words change together in one variant. Words of three characters or fewer,
// words ending in "ss" and words that already end in "'s" stay as they are.
std::optional<std::string> apostrophe_variant(const std::string& text) {
    auto words = split_spaces(text);
    bool changed = false;
    for (auto& word : words) {
        const auto first = word.find_first_not_of("()");
        if (first == std::string::npos) continue;
        // Surrounding parentheses are set aside so that "(Dragons)" is judged by its last letter,
        // not by ")".
        const std::string core = word.substr(first, word.find_last_not_of("()") - first + 1);
        const auto chars = characters(core);
        if (chars.size() <= 3 || chars.back().code != 's') continue;
        const gunichar before = chars[chars.size() - 2].code;
        if (!g_unichar_isalpha(before) || before == 's') continue;
        // The last character is known to be "s", a single byte, so cutting one byte cannot split a
        // UTF-8 sequence.
        word.replace(word.find(core), core.size(), core.substr(0, core.size() - 1) + "'s");
        changed = true;
    }
    if (!changed) return std::nullopt;
    return join(words, " ");
}

// Replaces the whole group, not just the word: "Title (Europe, Australia) (En)" becomes "Title
// (USA) (En)". Europe must open the group, so "(USA, Europe)" gives no variant.
std::optional<std::string> europe_to_usa_variant(const std::string& text) {
    const auto open = text.find("(Europe");
    if (open == std::string::npos) return std::nullopt;
    const auto close = text.find(')', open);
    if (close == std::string::npos) return std::nullopt;
    std::string variant = text;
    variant.replace(open, close - open + 1, "(USA)");
    return variant;
}

// "Cat & Dog: Two" becomes "Cat _ Dog_ Two". The replaced characters are all ASCII, so working
// byte by byte leaves accented letters whole.
std::string archive_file_title(const std::string& title) {
    std::string out = title;
    const auto replaced = [](char c) { return archive_replaced_characters.find(c) != std::string_view::npos; };
    std::replace_if(out.begin(), out.end(), replaced, '_');
    return out;
}

std::string encode_thumbnail_path(const std::string& text) {
    // A path segment, not a query value: a space is "%20" ("+" stays a plus in a path), and "%", "'" and "?" of
    // the archive's file names are escaped, while "(", ")", "," and non-ASCII text go as they are.
    static constexpr ByteReplacement escapes[] = {{' ', "%20"},  {'#', "%23"}, {'%', "%25"}, {'&', "%26"},
                                                  {'\'', "%27"}, {'+', "%2B"}, {'?', "%3F"}};
    return replace_bytes(text, escapes);
}

}  // namespace korvane
