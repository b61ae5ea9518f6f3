#pragma once
// The ScreenScraper game-information client: settings, system numbers, the request for one game and the
// reading of its answer.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "metadata/service_watch.h"
#include "support/http.h"

namespace korvane {

class Database;

inline constexpr const char* screenscraper_default_base = "https://api.screenscraper.fr";
inline constexpr const char* screenscraper_url_variable = "KORVANE_SCREENSCRAPER_URL";
// KORVANE_SCREENSCRAPER_URL when set to valid UTF-8 (even empty), else the built-in address.
std::string screenscraper_base();
inline constexpr const char* rate_limited_word = "RATE_LIMITED";
inline constexpr const char* game_not_found_word = "JEU_NON_TROUVE";

// The game as the metadata jobs read it.
struct GameLookup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> file_hash;
    std::string file_path;
    std::string console_id;
};

// ss_devid, ss_devpassword, ss_softname, ss_ssid, ss_sspassword → stored value or "".
using ScreenScraperSettings = std::map<std::string, std::string>;

struct FetchedMetadata {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::int64_t> year;
    std::optional<std::string> genre;
    std::optional<std::string> publisher;
    std::string region = "world";
    std::optional<double> rating;
    std::optional<std::string> cover_url;
    std::optional<std::string> screenscraper_id;
    bool has_multiplayer = false;
    std::int64_t max_players = 1;
};

// Why a fetch failed, as text ("RATE_LIMITED" and "JEU_NON_TROUVE" compared by value), with how the service took
// the request and whether it refused the credentials (401, 403).
class FetchError : public std::string {
public:
    FetchError(std::string text, ServiceOutcome outcome = ServiceOutcome::answered, bool credentials_refused = false)
        : std::string(std::move(text)), outcome_(outcome), credentials_refused_(credentials_refused) {}
    ServiceOutcome outcome() const { return outcome_; }
    bool credentials_refused() const { return credentials_refused_; }

private:
    ServiceOutcome outcome_;
    bool credentials_refused_;
};

// The service and the client a run uses; base is the scheme and host the path is appended to.
struct ScreenScraperService {
    http::Client& client;
    std::string base = screenscraper_base();
};

std::expected<ScreenScraperSettings, std::string> load_screenscraper_settings(Database& db);
std::optional<std::string> screenscraper_system_id(const std::string& console_id);
// The query pairs of the request for one game, in the order they are sent.
http::QueryPairs screenscraper_query(const ScreenScraperSettings& settings, const GameLookup& game,
                                     const std::string& system_id);
// The whole answer document, or why there is none.
std::expected<nlohmann::json, FetchError> screenscraper_fetch_game(const ScreenScraperService& service,
                                                                   const ScreenScraperSettings& settings,
                                                                   const GameLookup& game);
// Whether a fetch error says the service does not know the game (the not-found word, a console it does not
// cover, HTTP 404), as opposed to a failure worth retrying later.
bool screenscraper_game_unknown(const std::string& error);
FetchedMetadata parse_screenscraper_game(const nlohmann::json& document);
// The "fr" entry, else the "en" entry, else the first entry of an array member; or a plain string member.
std::optional<std::string> pick_localized_text(const nlohmann::json& value, const std::string& member);

}  // namespace korvane
