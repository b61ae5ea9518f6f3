/*
 * Checks the ScreenScraper lookup from the request it sends to the fields read out of the answer.
 * The fetch tests run a real HTTP exchange: a test replaces `answer`, calls fetch(), then compares
 * the returned document or error text, or the targets the local server recorded. The reading tests
 * skip the network and hand a JSON literal to parse_screenscraper_game through read_jeu. Error
 * texts and query strings are compared literally, so changing a wording or the parameter order in
 * the code under test fails here.
 */
#include <gtest/gtest.h>

#include "metadata/screenscraper.h"
#include "testkit/http_server.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using nlohmann::json;

// The file name carries " (USA).sfc" and the game's name does not, so a request built from the
// wrong one of the two can be told apart.
GameLookup game(std::string console = "snes", std::optional<std::string> hash = std::nullopt) {
    return GameLookup{1, "Super Game", std::move(hash), "/roms/snes/Super Game (USA).sfc", std::move(console)};
}

// Holds the five keys with empty values, the shape load_screenscraper_settings gives when nothing
// is stored.
ScreenScraperSettings no_settings() {
    return {{"ss_devid", ""}, {"ss_devpassword", ""}, {"ss_softname", ""}, {"ss_ssid", ""}, {"ss_sspassword", ""}};
}

class ScreenScraperFetch : public ::testing::Test {
protected:
    // Looked up anew for each request, so a test may assign another function between two fetches.
    // It is declared before the server because members are destroyed in reverse order: the server
    // goes first, while the function its handler calls still exists.
    std::function<void(httplib::Response&)> answer = [](httplib::Response& r) { r.set_content("{}", "text/json"); };
    test::HttpServer server{[this](const httplib::Request&, httplib::Response& r) { answer(r); }};
    http::Client client = *http::Client::create(std::chrono::milliseconds(2000));
    ScreenScraperService service{client, server.base()};

    std::expected<json, std::string> fetch(const GameLookup& g, const ScreenScraperSettings& s = no_settings()) {
        return screenscraper_fetch_game(service, s, g);
    }
};

// Empty settings are left out of the query, except that an empty ss_softname falls back to
// Korvane. An empty hash counts as no hash, so the second request equals the first and has no md5.
// The rom name is taken from the path. Form encoding turns a space into + and & into %26, so the
// password "p&w" cannot split into a second parameter.
TEST_F(ScreenScraperFetch, SendsThePairsInOrderFormEncoded) {
    const std::string prefix = "/api2/jeuInfos.php?output=json&systemeid=3&romtype=rom&romnom=Super+Game+%28USA%29.sfc";
    fetch(game());
    fetch(game("snes", ""));
    fetch(game("md", "abc123"), {{"ss_devid", "dev id"},
                                 {"ss_devpassword", "p&w"},
                                 {"ss_softname", "Mon Soft"},
                                 {"ss_ssid", ""},
                                 {"ss_sspassword", "x"}});
    fetch(game(),
          {{"ss_devid", ""}, {"ss_devpassword", ""}, {"ss_softname", ""}, {"ss_ssid", "me"}, {"ss_sspassword", ""}});
    const std::vector<std::string> expected = {
        prefix + "&softname=Korvane",
        prefix + "&softname=Korvane",
        "/api2/jeuInfos.php?output=json&systemeid=1&romtype=rom&romnom=Super+Game+%28USA%29.sfc&md5=abc123"
        "&devid=dev+id&devpassword=p%26w&softname=Mon+Soft&sspassword=x",
        prefix + "&softname=Korvane&ssid=me",
    };
    EXPECT_EQ(server.targets(), expected);
}

// The status is judged before the body: 429 has its own code, other failing statuses give number
// and reason phrase, and 203 passes like 200. Once a body parses, what decides is whether response
// holds a jeu key, not its value, which is why a null jeu is still a document. An array at the top
// or under response reads as not found, not as a parse error.
TEST_F(ScreenScraperFetch, SortsAnswersIntoDocumentsOrErrorTexts) {
    struct Case {
        int status;
        std::string body;
        bool found;
        std::string error;  // exact, or the prefix when it ends with ": "
    } cases[] = {
        {429, "slow down", false, "RATE_LIMITED"},
        {404, "", false, "Erreur HTTP ScreenScraper : 404 Not Found"},
        {503, "", false, "Erreur HTTP ScreenScraper : 503 Service Unavailable"},
        {430, "", false, "Erreur HTTP ScreenScraper : 430 <unknown status code>"},
        {200, "<html>quota</html>", false, "Erreur parse JSON ScreenScraper : "},
        {200, R"({"header": {}})", false, "JEU_NON_TROUVE"},
        {200, R"({"response": {}})", false, "JEU_NON_TROUVE"},
        {200, R"({"response": []})", false, "JEU_NON_TROUVE"},
        {200, R"([1])", false, "JEU_NON_TROUVE"},
        {200, R"({"response": {"jeu": null}})", true, ""},
        {203, R"({"response": {"jeu": {"id": "5"}}})", true, ""},
    };
    for (const auto& c : cases) {
        answer = [&](httplib::Response& r) {
            r.status = c.status;
            r.set_content(c.body, "text/html");
        };
        auto outcome = fetch(game());
        EXPECT_EQ(outcome.has_value(), c.found) << c.status << " " << c.body;
        // A mismatch is already recorded above. Going on would call error() on an outcome that
        // holds a value, or compare a text for a row that expects none.
        if (outcome || c.found) continue;
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
            // starts_with alone would accept the bare prefix; the size check demands a reason
            // after it.
            EXPECT_GT(outcome.error().size(), c.error.size());
        } else {
            EXPECT_EQ(outcome.error(), c.error);
        }
    }
}

TEST_F(ScreenScraperFetch, ReadFailuresAndRefusedConsolesNameNoAddress) {
    answer = [](httplib::Response& r) { test::send_truncated(r, R"({"response": )", 500); };
    auto cut = fetch(game());
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Erreur lecture réponse : ")) << cut.error();

    auto refused = fetch(game("gbc"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Console 'gbc' non supportée par ScreenScraper");
    // The one target belongs to the truncated exchange: a console without a system number is
    // turned down before a request goes out.
    EXPECT_EQ(server.targets().size(), 1u);

    // Connecting to this port is expected to fail. The password travels in the query string, so an
    // error text quoting the request address would show it; the checks below look for the password
    // and for the script's name.
    ScreenScraperService nowhere{client, "http://127.0.0.1:1"};
    auto offline = screenscraper_fetch_game(nowhere, {{"ss_devpassword", "SENTINEL-PW"}}, game());
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().starts_with("Erreur réseau ScreenScraper : ")) << offline.error();
    EXPECT_EQ(offline.error().find("SENTINEL"), std::string::npos);
    EXPECT_EQ(offline.error().find("jeuInfos"), std::string::npos);
}

TEST_F(ScreenScraperFetch, AnUnreadableAnswerIsReportedByPlaceAndKindOnly) {
    const std::string address =
        "https://x.test/media.php?devid=SENTINEL-D&devpassword=SENTINEL-DP&ssid=SENTINEL-U&sspassword=SENTINEL-P";
    const std::string start = R"({"response": {"jeu": {"medias": [{"type": "box-2D", "url": ")" + address;
    // Columns count bytes from 1. The JSON before the address takes 60 bytes and the address 103,
    // so the first answer ends at 163. Closing the string and the object adds two, 165, with the
    // list still open. In the third row the x after the quote and the space is byte 166. In the
    // last row the document closes at 169, a space follows, and the trailing address starts at
    // 171.
    const std::pair<std::string, std::string> cases[] = {
        {start, "EOF while parsing a string at line 1 column 163"},
        {start + R"("})", "EOF while parsing a list at line 1 column 165"},
        {start + R"(" x)", "expected `,` or `}` at line 1 column 166"},
        {start + R"("}]}}} )" + address, "trailing characters at line 1 column 171"},
    };
    for (const auto& [body, error] : cases) {
        answer = [&](httplib::Response& r) { r.set_content(body, "application/json"); };
        auto outcome = fetch(game());
        ASSERT_FALSE(outcome) << body;
        EXPECT_EQ(outcome.error(), "Erreur parse JSON ScreenScraper : " + error);
    }
}

// The byte E9 is é in Latin-1 but an unfinished sequence in UTF-8. Instead of failing the whole
// answer, it turns into U+FFFD, whose UTF-8 bytes are EF BF BD, and the rest of the title
// survives.
TEST_F(ScreenScraperFetch, InvalidUtf8BecomesReplacementCharacters) {
    answer = [](httplib::Response& r) {
        r.set_content(std::string("{\"response\": {\"jeu\": {\"nom\": \"Caf\xE9\"}}}"), "application/json");
    };
    auto document = fetch(game());
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(parse_screenscraper_game(*document).title, "Caf\xEF\xBF\xBD");
}

// Matching is exact and case-sensitive: "gbc" does not fall back to "gb", nor does "ps" reach
// "ps1". A missing number is what makes the fetch refuse a console.
TEST(ScreenScraper, SystemNumbersMatchWholeIdentifiers) {
    struct Case {
        const char* console;
        std::optional<std::string> number;
    } cases[] = {{"md", "1"},           {"snes", "3"},          {"nes", "7"},       {"gb", "9"},
                 {"gba", "12"},         {"n64", "14"},          {"ps1", "57"},      {"ps2", "58"},
                 {"gbc", std::nullopt}, {"SNES", std::nullopt}, {"", std::nullopt}, {"ps", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(screenscraper_system_id(c.console), c.number) << c.console;
}

TEST(ScreenScraper, SettingsLoadStoredValuesAndEmptyForMissingOnes) {
    test::TestApp app;
    app.exec("INSERT INTO settings (key, value) VALUES ('ss_devid', 'dev'), ('ss_softname', 'soft')");
    auto settings = load_screenscraper_settings(app.db());
    ASSERT_TRUE(settings);
    const ScreenScraperSettings expected = {
        {"ss_devid", "dev"}, {"ss_devpassword", ""}, {"ss_softname", "soft"}, {"ss_ssid", ""}, {"ss_sspassword", ""}};
    EXPECT_EQ(*settings, expected);

    // Poisoning comes last because the successful load above needs a working lock.
    app.db().conn().poison();
    auto poisoned = load_screenscraper_settings(app.db());
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), test::poisoned_lock_error("Erreur lock DB : "));
}

// The text is spliced in as it stands, so jeu must itself be valid JSON; json::parse throws
// otherwise.
FetchedMetadata read_jeu(const char* jeu) {
    return parse_screenscraper_game(json::parse(std::string(R"({"response": {"jeu": )") + jeu + "}}"));
}

// The entry is chosen by language first and its text is read afterwards. In the fourth row the
// French entry wins although its text is a number, so the English one is not tried and the title
// falls back to nom. synopsis may be a list or a plain string, while an editeur object gives no
// publisher.
TEST(ScreenScraperReading, TextsComeFromFrenchThenEnglishThenTheFirstEntry) {
    struct Case {
        const char* jeu;
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::optional<std::string> genre;
        std::optional<std::string> publisher;
    } cases[] = {
        {R"({"noms": [{"langue": "en", "text": "A"}, {"langue": "fr", "text": "B"}]})", "B", {}, {}, {}},
        {R"({"noms": [{"langue": "de", "text": "C"}, {"langue": "en", "text": "E"}]})", "E", {}, {}, {}},
        {R"({"noms": [{"langue": "de", "text": "C"}]})", "C", {}, {}, {}},
        {R"({"noms": [{"langue": "fr", "text": 3}, {"langue": "en", "text": "E"}], "nom": "N"})", "N", {}, {}, {}},
        {R"({"noms": [], "nom": "N"})", "N", {}, {}, {}},
        {R"({"nom": 5})", {}, {}, {}, {}},
        {R"({"synopsis": "plain", "editeur": {"text": "X"}, "genres": [{"id": 1}]})", {}, "plain", {}, {}},
        {R"({"synopsis": [{"langue": "FR", "text": "up"}], "genres": [{"langue": "fr", "text": "Course"}],
            "editeur": "Pub"})",
         {},
         "up",
         "Course",
         "Pub"},
        {R"(null)", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto reading = read_jeu(c.jeu);
        EXPECT_EQ(reading.title, c.title) << c.jeu;
        EXPECT_EQ(reading.description, c.description) << c.jeu;
        EXPECT_EQ(reading.genre, c.genre) << c.jeu;
        EXPECT_EQ(reading.publisher, c.publisher) << c.jeu;
        EXPECT_EQ(reading.region, "world");
    }
}

// The year is the leading integer of the first dates entry: "1994-11-21" gives 1994, a second
// entry is ignored, and "c. 1994" gives nothing. Twenty nines overflow 64 bits and give no year
// rather than a clamped one. The rating has to be a number from its first character to its last:
// "-2e1", ".5" and "7." pass, " 3" and "1e" do not.
TEST(ScreenScraperReading, NumbersAreReadStrictly) {
    struct Case {
        const char* jeu;
        std::optional<std::int64_t> year;
        std::optional<double> rating;
    } cases[] = {
        {R"({"dates": [{"text": "1994-11-21"}], "note": {"text": "16.5"}})", 1994, 16.5},
        {R"({"dates": [{"text": "1994"}, {"text": "2001"}], "note": {"text": "-2e1"}})", 1994, -20.0},
        {R"({"dates": [{"text": "c. 1994"}], "note": {"text": "n/a"}})", {}, {}},
        {R"({"dates": ["1994"], "note": {"text": " 3"}})", {}, {}},
        {R"({"dates": [{"text": "+12"}], "note": {"text": ".5"}})", 12, 0.5},
        {R"({"dates": [{"text": "99999999999999999999"}], "note": "16"})", {}, {}},
        {R"({"dates": [{"text": ""}], "note": {"text": "1e"}})", {}, {}},
        {R"({"dates": [], "note": {"text": "7."}})", {}, 7.0},
    };
    for (const auto& c : cases) {
        const auto reading = read_jeu(c.jeu);
        EXPECT_EQ(reading.year, c.year) << c.jeu;
        EXPECT_EQ(reading.rating, c.rating) << c.jeu;
    }
}

// The text is split into numbers and the largest wins, so "1-4" gives 4. A number too large for 64
// bits is skipped, leaving 3 in the seventh row. Without a usable text, or when joueurs is a JSON
// number, the count stays at 1, which is not multiplayer.
TEST(ScreenScraperReading, PlayerCountIsTheLargestNumberGiven) {
    struct Case {
        const char* jeu;
        bool multiplayer;
        std::int64_t max_players;
    } cases[] = {
        {R"({"joueurs": {"text": "2"}})", true, 2},
        {R"({"joueurs": {"text": "1-4"}})", true, 4},
        {R"({"joueurs": {"text": "1-2"}})", true, 2},
        {R"({"joueurs": {"text": "1"}})", false, 1},
        {R"({"joueurs": {"text": ""}})", false, 1},
        {R"({"joueurs": {"text": 4}})", false, 1},
        {R"({"joueurs": {"text": "99999999999999999999-3"}})", true, 3},
        {R"({})", false, 1},
    };
    for (const auto& c : cases) {
        const auto reading = read_jeu(c.jeu);
        EXPECT_EQ(reading.has_multiplayer, c.multiplayer) << c.jeu;
        EXPECT_EQ(reading.max_players, c.max_players) << c.jeu;
    }
}

// The cover follows the rank of its type, not its place in the list: box-2D wins although it comes
// last in the first row. An entry whose url is not a string is passed over for the next type, and
// types are case-sensitive. The id tells absent from unusable: no key gives no value, while null
// or -4 gives an empty string.
TEST(ScreenScraperReading, CoverAndIdAreChosenByTheirRules) {
    struct Case {
        const char* jeu;
        std::optional<std::string> cover;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"medias": [{"type": "ss", "url": "s"}, {"type": "box-3D", "url": "3"}, {"type": "box-2D", "url": "2"}],
            "id": "12345"})",
         "2", "12345"},
        {R"({"medias": [{"type": "box-2D", "url": 1}, {"type": "box-2D-front", "url": "f"}]})", "f", {}},
        {R"({"medias": [{"type": "Box-2D", "url": "x"}, {"type": "sstitle", "url": "t"}], "id": 77})", "t", "77"},
        {R"({"medias": [{"type": "box-3D", "url": "3"}, {"type": "ss", "url": "s"}], "id": -4})", "3", ""},
        {R"({"medias": {"type": "box-2D", "url": "x"}, "id": null})", {}, ""},
    };
    for (const auto& c : cases) {
        const auto reading = read_jeu(c.jeu);
        EXPECT_EQ(reading.cover_url, c.cover) << c.jeu;
        EXPECT_EQ(reading.screenscraper_id, c.id) << c.jeu;
    }
}

}  // namespace
}  // namespace korvane
