/*
 * Asks the ScreenScraper web service about one game and turns its JSON answer into metadata
 * fields. Credentials are copied out of the database first, so the database lock taken for them is
 * released before a request is made. The fetch step builds the query, sends it and sorts failures
 * into error values, handing back the raw document on success. A separate parse step then reads
 * that document, leaving a field empty when its data is missing or of the wrong type instead of
 * failing. The error texts built while fetching are matched again later to tell an unknown game
 * from other failures, so both places must change together.
 */
#include "metadata/screenscraper.h"

#include <array>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "consoles/consoles.h"
#include "library/database.h"
#include "library/settings.h"
#include "support/json.h"
#include "support/strict_reader.h"
#include "support/log.h"
#include "support/text.h"

namespace korvane {
namespace {

using nlohmann::json;

const auto& metadata_log() { return log::logger(log::Target::Metadata); }

// The query builder looks settings up by these same names. A name absent from this list is never
// loaded and reads there as an empty string.
constexpr std::array<const char*, 5> settings_keys = {"ss_devid", "ss_devpassword", "ss_softname", "ss_ssid",
                                                      "ss_sspassword"};

// Appended directly to the service base, which therefore has to end without a slash.
constexpr const char* screenscraper_path = "/api2/jeuInfos.php";

// The file name as the service knows it: in composed form, as names are written on most systems.
std::string file_name_text(const std::string& file_path) {
    const std::filesystem::path name = std::filesystem::path(file_path).filename();
    // A path ending in a dot entry names no file, so it gives an empty name; "/roms/Zelda.sfc"
    // gives "Zelda.sfc".
    if (name == "." || name == "..") return "";
    return composed_text(name.native());
}

// The pointer refers into the given value and is valid only while that value lives unchanged. A
// value that is not an object gives null, which lets callers chain lookups without type checks. A
// member holding JSON null still gives a non-null pointer.
const json* member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

// A missing member and one that is not a string look the same to the caller; an empty string is
// still returned as a value.
std::optional<std::string> string_member(const json& value, std::string_view name) {
    const json* found = member(value, name);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Empty text is refused, which is what makes a lone "+" or "-" fail in the integer parser.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An optional sign followed by decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!all_digits(digits)) return std::nullopt;
    // std::from_chars accepts a minus but no plus, so the plus is dropped here. The digit check
    // has already refused "+-5", which would otherwise now read as -5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits ends here as no value, not as a clamped one.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An optional sign, digits with an optional decimal point, an optional exponent; nothing around it.
std::optional<double> parse_decimal_real(std::string_view text) {
    // The scan checks the whole shape before any conversion, because std::from_chars alone would
    // also accept words such as "inf" and "nan" and would stop quietly at trailing text.
    std::size_t i = 0;
    const auto digits_from = [&](std::size_t at) {
        std::size_t n = 0;
        while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits_from(i);
    i += mantissa;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction = digits_from(i);
        i += fraction;
        mantissa += fraction;
    }
    // One digit on either side of the point is enough: "4." and ".5" pass, "." does not. Past this
    // check the text is known to be non-empty, which the later calls to front() rely on.
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent = digits_from(i);
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != text.size()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (error != std::errc()) return std::nullopt;
    return value;
}

// Only the first date entry counts, cut at its first dash: "1995-03-11" gives 1995. Without a dash
// the whole text must be a number.
std::optional<std::int64_t> read_year(const json& jeu) {
    const json* dates = member(jeu, "dates");
    if (!dates || !dates->is_array() || dates->empty()) return std::nullopt;
    auto text = string_member(dates->front(), "text");
    if (!text) return std::nullopt;
    return parse_decimal_i64(std::string_view(*text).substr(0, text->find('-')));
}

std::optional<double> read_rating(const json& jeu) {
    const json* note = member(jeu, "note");
    if (!note) return std::nullopt;
    auto text = string_member(*note, "text");
    if (!text) return std::nullopt;
    return parse_decimal_real(*text);
}

// The largest number written in the player text ("1-4" is four players); 1 when there is none.
std::int64_t read_player_count(const json& jeu) {
    const json* players = member(jeu, "joueurs");
    const std::string text = players ? string_member(*players, "text").value_or("1") : "1";
    std::int64_t largest = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] >= '0' && text[i + run] <= '9') ++run;
        if (run > 0) {
            // A run too long for 64 bits gives no value and is skipped, leaving the other runs to
            // decide. Dashes are never part of a run, so "1-4" yields 1 and 4, not -4.
            if (auto count = parse_decimal_i64(std::string_view(text).substr(i, run))) {
                largest = std::max(largest, *count);
            }
            i += run;
        } else {
            ++i;
        }
    }
    return largest > 0 ? largest : 1;
}

// The pass order outranks the order of the media list: a 3D box listed first still loses to a
// front box listed last. Within one pass the two types are equal and the earlier entry wins. A
// matching entry without a string address does not end the search.
std::optional<std::string> read_cover_url(const json& jeu) {
    const json* medias = member(jeu, "medias");
    if (!medias || !medias->is_array()) return std::nullopt;
    const std::array<std::array<std::string_view, 2>, 3> passes = {{
        {"box-2D-front", "box-2D"},
        {"box-3D", "box-3D"},
        {"sstitle", "ss"},
    }};
    for (const auto& types : passes) {
        for (const json& media : *medias) {
            auto type = string_member(media, "type");
            if (!type || (*type != types[0] && *type != types[1])) continue;
            if (auto url = string_member(media, "url")) return url;
        }
    }
    return std::nullopt;
}

// No value means the member is absent; a negative number or any other type gives an empty string
// instead. Numbers become decimal text, so 42 and "42" read alike.
std::optional<std::string> read_screenscraper_id(const json& jeu) {
    const json* id = member(jeu, "id");
    if (!id) return std::nullopt;
    if (id->is_string()) return id->get<std::string>();
    if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return std::to_string(id->get<std::int64_t>());
    return std::string();
}

// Only the presence of the key is checked, so a null game entry also passes and later parses to
// empty fields.
bool holds_game(const json& document) {
    const json* response = member(document, "response");
    return response && response->is_object() && response->contains("jeu");
}

std::expected<json, FetchError> read_game_document(const http::Response& response, ServiceOutcome outcome) {
    if (response.body_error)
        return std::unexpected(FetchError("Erreur lecture réponse : " + *response.body_error, outcome));
    // The bytes are made valid UTF-8 before parsing, since a JSON parser may reject a whole answer
    // over one malformed byte.
    auto document = korvane::json::read_answer<json>(to_utf8_lossy(response.body));
    if (!document) return std::unexpected(FetchError("Erreur parse JSON ScreenScraper : " + document.error()));
    if (!holds_game(*document)) return std::unexpected(FetchError(game_not_found_word));
    return document;
}

}  // namespace

std::string screenscraper_base() { return environment_text_or(screenscraper_url_variable, screenscraper_default_base); }

std::expected<ScreenScraperSettings, std::string> load_screenscraper_settings(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    ScreenScraperSettings settings;
    // Every key gets an entry, with an empty string standing for a setting that has no value.
    for (const char* key : settings_keys) settings[key] = read_setting(**conn, key).value_or("");
    return settings;
}

std::optional<std::string> screenscraper_system_id(const std::string& console_id) {
    return console_text(console_id, &Console::screenscraper_system);
}

// The file name is sent even when empty, while the hash and credentials are left out when empty.
// The software name is always sent, with a built-in default.
http::QueryPairs screenscraper_query(const ScreenScraperSettings& settings, const GameLookup& game,
                                     const std::string& system_id) {
    const auto setting = [&](const char* key) {
        auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    };
    http::QueryPairs pairs = {
        {"output", "json"}, {"systemeid", system_id}, {"romtype", "rom"}, {"romnom", file_name_text(game.file_path)}};
    const auto add_when_set = [&](const char* key, const std::string& value) {
        if (!value.empty()) pairs.emplace_back(key, value);
    };
    add_when_set("md5", game.file_hash.value_or(""));
    add_when_set("devid", setting("ss_devid"));
    add_when_set("devpassword", setting("ss_devpassword"));
    const std::string softname = setting("ss_softname");
    pairs.emplace_back("softname", softname.empty() ? "Korvane" : softname);
    add_when_set("ssid", setting("ss_ssid"));
    add_when_set("sspassword", setting("ss_sspassword"));
    return pairs;
}

std::expected<nlohmann::json, FetchError> screenscraper_fetch_game(const ScreenScraperService& service,
                                                                   const ScreenScraperSettings& settings,
                                                                   const GameLookup& game) {
    const auto system_id = screenscraper_system_id(game.console_id);
    // An unsupported console ends here, before any request is sent.
    if (!system_id) {
        return std::unexpected(
            FetchError(fmt::format("Console '{}' non supportée par ScreenScraper", game.console_id)));
    }
    const auto pairs = screenscraper_query(settings, game, *system_id);
    // The query pairs hold the account passwords, so they must stay out of this message.
    metadata_log()->debug("API ScreenScraper pour '{}' (md5={})", game.name, game.file_hash.value_or(""));
    auto response = service.client.get(service.base + screenscraper_path, pairs);
    const ServiceOutcome outcome = outcome_of(response);
    if (!response) return std::unexpected(FetchError("Erreur réseau ScreenScraper : " + response.error(), outcome));
    // Tested before the general status range, which would otherwise report 429 as an ordinary HTTP
    // error and lose the rate limit word.
    if (response->status == 429) return std::unexpected(FetchError(rate_limited_word, outcome));
    if (response->status < 200 || response->status > 299) {
        const bool refused = response->status == 401 || response->status == 403;
        return std::unexpected(
            FetchError("Erreur HTTP ScreenScraper : " + http::status_text(response->status), outcome, refused));
    }
    return read_game_document(*response, outcome);
}

bool screenscraper_game_unknown(const std::string& error) {
    static const std::string console_prefix = "Console '";
    static const std::string console_suffix = "' non supportée par ScreenScraper";
    if (error == game_not_found_word) return true;
    if (error == "Erreur HTTP ScreenScraper : " + http::status_text(404)) return true;
    // The prefix ends and the suffix begins with a quote. The length test stops a text with a
    // single quote, "Console ' non supportée par ScreenScraper", from matching both ends with the
    // same character.
    return error.size() >= console_prefix.size() + console_suffix.size() && error.starts_with(console_prefix) &&
           error.ends_with(console_suffix);
}

FetchedMetadata parse_screenscraper_game(const nlohmann::json& document) {
    // A JSON null stands in for a missing game entry, so every reader below finds no members and
    // returns its empty result.
    static const nlohmann::json nothing;
    const nlohmann::json* response = member(document, "response");
    const nlohmann::json* found = response ? member(*response, "jeu") : nullptr;
    const nlohmann::json& jeu = found ? *found : nothing;
    FetchedMetadata reading;
    reading.title = pick_localized_text(jeu, "noms");
    if (!reading.title) reading.title = string_member(jeu, "nom");
    reading.description = pick_localized_text(jeu, "synopsis");
    reading.year = read_year(jeu);
    reading.genre = pick_localized_text(jeu, "genres");
    reading.publisher = pick_localized_text(jeu, "editeur");
    reading.rating = read_rating(jeu);
    reading.cover_url = read_cover_url(jeu);
    reading.screenscraper_id = read_screenscraper_id(jeu);
    const std::int64_t players = read_player_count(jeu);
    reading.has_multiplayer = players >= 2;
    // The player count is at least 1 even when the text is missing or says "0", so a game with
    // unknown players is stored as single-player.
    reading.max_players = players >= 2 ? players : 1;
    return reading;
}

// A plain string is returned as it is. In a list, French is sought through all entries before
// English, whatever their order, and the first entry serves when neither exists: [en, fr] gives
// the French text, [de, es] the German one. The first entry found in a language settles the
// result, even if it has no text.
std::optional<std::string> pick_localized_text(const nlohmann::json& value, const std::string& name) {
    const nlohmann::json* v = member(value, name);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (!v->is_array() || v->empty()) return std::nullopt;
    for (const char* language : {"fr", "en"}) {
        for (const nlohmann::json& entry : *v) {
            if (string_member(entry, "langue") == language) return string_member(entry, "text");
        }
    }
    return string_member(v->front(), "text");
}

}  // namespace korvane
