/*
 * Checks the RAWG enrichment from its text helpers up to whole runs. The first tests call the
 * title cleaning, query encoding, platform table and parsers directly. The RawgRun tests store
 * games with metadata rows, script a local server with one reply per search value and detail path,
 * then run enrich_with_rawg, which searches for a title, reads the detail of the first hit and
 * updates the row. A non-empty key must be stored first, or the run is refused before any request.
 * The last test reaches the same work through the command dispatcher.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "library/database.h"
#include "metadata/rawg.h"
#include "testkit/game_rows.h"
#include "testkit/http_server.h"
#include "testkit/lost_service.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

TEST(RawgText, CleanTitleForSearch) {
    // Bracketed parts are dropped, nested or unclosed ones too, and so is a disc number at the
    // very end. "Game - Disc A" stays whole because A is not a number, and "Disc Disc 2 x" because
    // more text follows. Just the last disc goes from "Alpha disc 1 - disc B disc 3". "Game --"
    // loses both dashes but "Game - -" one, and a title made of brackets alone becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Star Quest VII (USA) (Disc 1)", "Star Quest VII"},
        {"Iron Harbor - Disc 2", "Iron Harbor"},
        {"Game Disc 1", "Game"},
        {"Game - Disc A", "Game - Disc A"},
        {"[BIOS] Game", "Game"},
        {"Game (USA", "Game"},
        {"Game)", "Game"},
        {"Game - -", "Game -"},
        {"Game --", "Game"},
        {"(Demo)", ""},
        {"Quest (Rev [1]) (Europe) - DISK 12", "Quest"},
        {"Disc Disc 2 x", "Disc Disc 2 x"},
        {"Alpha disc 1 - disc B disc 3", "Alpha disc 1 - disc B"},
        {"\u3000Café\u00a0", "Café"},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_title_for_search(name), cleaned) << name;
}

TEST(RawgText, QueryEncodingAndPlatforms) {
    // Characters that would split the query are escaped here: & becomes %26, # becomes %23 and +
    // becomes %2B, which leaves + free to stand for a space.
    EXPECT_EQ(encode_rawg_query("Cat & Mouse #2 + Co"), "Cat+%26+Mouse+%232+%2B+Co");
    // é and % pass through unchanged. The request targets further down show é as %C3%A9, so that
    // step comes later, when the request is sent.
    EXPECT_EQ(encode_rawg_query("Café Racer 100%"), "Café+Racer+100%");
    // A console without an entry gives no value, and the search then goes out without a platforms
    // parameter, as Bravo's does below. Case matters, so SNES has no entry although snes does.
    const std::map<std::string, std::optional<std::int64_t>> platforms = {{"nes", 49},           {"snes", 79},
                                                                          {"md", 167},           {"gb", 43},
                                                                          {"gba", 24},           {"n64", 83},
                                                                          {"ps1", 27},           {"ps2", 15},
                                                                          {"psp", std::nullopt}, {"SNES", std::nullopt},
                                                                          {"", std::nullopt}};
    for (const auto& [console, id] : platforms) EXPECT_EQ(rawg_platform_id(console), id) << console;
}

TEST(RawgText, ReadsRawgBodies) {
    // Members the parser does not use, such as count and x, are ignored. A null released is
    // accepted, and the integer rating 4 is read as 4.0.
    auto search = parse_rawg_search_response(
        R"({"count":1,"results":[{"id":5,"name":"A","released":null,"rating":4,"genres":[{"name":"RPG","id":1}],"x":{}}]})");
    ASSERT_TRUE(search) << search.error();
    EXPECT_EQ(search->results.at(0).rating, 4.0);
    EXPECT_EQ(search->results[0].genres->at(0).name, "RPG");
    // Columns count from one and point at the last character of the bad value. Here the string "5"
    // opens at column 19 and closes at 21.
    EXPECT_EQ(parse_rawg_search_response(R"({"results":[{"id":"5","name":"A"}]})").error(),
              "invalid type: string, expected i64 at line 1 column 21");
    // The results list itself may not be null, unlike the optional fields: a null released passes
    // above and a null developers passes below.
    EXPECT_EQ(parse_rawg_search_response(R"({"results":null})").error(),
              "invalid type: unit value, expected a sequence at line 1 column 15");
    EXPECT_EQ(parse_rawg_game_detail(R"({"developers":[{"name":null}]})").error(),
              "invalid type: unit value, expected a string at line 1 column 27");
    // A repeated field is an error and not a silent overwrite. Column 40 is where the second name
    // ends.
    EXPECT_EQ(parse_rawg_game_detail(R"({"description_raw":"a","description_raw":"b"})").error(),
              "duplicate field `description_raw` at line 1 column 40");
    EXPECT_TRUE(parse_rawg_game_detail(R"({"description_raw":null,"developers":null})"));
}

// One fixed reply. It is not used up by a request, so a search that is limited stays limited until
// the test replaces its entry.
struct Scripted {
    int status = 200;
    std::string body;
};

// Served to a search with no scripted reply. It is a valid answer without hits, so the game counts
// as not found and not as an error.
const Scripted no_results{200, R"({"results":[]})"};

class RawgRun : public ::testing::Test {
protected:
    test::TestApp app;
    std::mutex script_mutex;
    std::map<std::string, Scripted> searches;  // by search value as decoded by the server
    std::map<std::string, Scripted> details;   // by path
    // Answers as scripted: a search by its value, a detail by its path.
    void serve(const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(script_mutex);
        // A detail path that was not scripted keeps this 404, so a request for the wrong game
        // shows up as an error.
        Scripted answer{404, ""};
        if (request.path == "/api/games") {
            auto found = searches.find(request.get_param_value("search"));
            answer = found == searches.end() ? no_results : found->second;
        } else if (auto found = details.find(request.path); found != details.end()) {
            answer = found->second;
        }
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    }
    // Comes after the maps and the mutex so that it is destroyed before what its handler reads.
    test::HttpServer service{
        [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); }};
    std::vector<std::chrono::milliseconds> sleeps;
    // Records the pauses in place of sleeping. The timeout is left at its default, and the
    // lost-service test passes its own.
    RawgServices services{service.base(), [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); }};
    shell::AppHandle handle = app.handle();

    // Overwrites a key already stored. The key is pasted into the SQL text, so it must not contain
    // a single quote.
    void set_key(const std::string& key) {
        app.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('rawg_api_key', '" + key + "')");
    }
    // A game with a metadata row; description NULL unless given.
    void add_game_with_metadata(int id, const std::string& name, const std::string& console,
                                const std::string& metadata_values) {
        const std::string path = "/roms/" + std::to_string(id);
        test::add_game(app, {.id = id, .name = name, .file_path = path, .console_id = console});
        // metadata_values is a piece of SQL giving title, description, year, genre, rating and
        // publisher, in that order. A NULL description is what makes the game a candidate for
        // enrichment.
        app.exec(
            fmt::format("INSERT INTO metadata (game_id, title, description, year, genre, rating, publisher) "
                        "VALUES ({}, {})",
                        id, metadata_values));
    }
    // NULL shows as "-" and an empty string as nothing, which tells a genre written as empty from
    // one that was not written.
    Texts metadata_rows() {
        return test::table_rows(
            app.db(), "SELECT game_id, description, year, genre, rating, publisher FROM metadata ORDER BY game_id");
    }
    // The wanted game comes first, followed by another with id 999. No detail is scripted for 999,
    // so picking the second hit would end in a 404. extra goes inside the first object and must
    // begin with a comma.
    static std::string hit(int id, const std::string& extra = "") {
        return fmt::format(R"({{"results":[{{"id":{},"name":"Hit"{}}},{{"id":999,"name":"Other"}}]}})", id, extra);
    }
};

TEST_F(RawgRun, EnrichesEachGameAndReportsItsOutcome) {
    set_key("SENTINEL-KEY");
    add_game_with_metadata(1, "Alpha (USA) (Disc 1)", "snes", "'T', NULL, 1990, 'Old genre', 16.5, 'Old pub'");
    add_game_with_metadata(2, "Bravo", "psp", "'T', NULL, 1991, 'Kept', 3.0, 'Kept pub'");
    add_game_with_metadata(3, "Café & Co", "gba", "'T', NULL, NULL, NULL, NULL, NULL");
    // Delta already has a description, so it is not selected. Neither is No row, which has no
    // metadata row to update. That leaves seven of the nine games.
    add_game_with_metadata(4, "Delta", "nes", "'T', 'Has one', NULL, NULL, NULL, NULL");
    add_game_with_metadata(5, "Echo", "md", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(6, "Foxtrot", "ps1", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(7, "Golf", "ps2", "'T', NULL, NULL, NULL, NULL, NULL");
    // Nothing is left of this name after cleaning, so it counts as not found without a request.
    add_game_with_metadata(8, "(Demo)", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    test::add_game(app, {.id = 9, .name = "No row", .file_path = "/roms/9"});
    // A rating of 0 is a value like any other and replaces 16.5. Of several genres and developers
    // the first is taken: RPG and Dev.
    searches["Alpha"] = {200, hit(11, R"(,"released":"2001-10-23","rating":0,"genres":[{"name":"RPG"},{"name":"X"}])")};
    details["/api/games/11"] = {200, R"({"description_raw":"Story","developers":[{"name":"Dev"},{"name":"D2"}]})"};
    // A hit with nothing usable writes nothing: Bravo is not found.
    searches["Bravo"] = {200, hit(12)};
    details["/api/games/12"] = {200, R"({"description_raw":""})"};
    // A genre list whose first name is empty still yields a genre. An empty string is written over
    // NULL, and that change makes the game count as enriched.
    searches["Café & Co"] = {200, hit(13, R"(,"released":"","genres":[{"name":""}])")};
    details["/api/games/13"] = {200, R"({"developers":[]})"};
    // A 404 from a search is an error of that game, unlike a search that succeeds with no hits.
    searches["Echo"] = {404, "not read"};
    searches["Foxtrot"] = {200, hit(16)};
    details["/api/games/16"] = {403, ""};
    searches["Golf"] = {200, R"({"results":[{"id":17}]})"};
    test::LogCapture logs;

    auto summary = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(summary) << summary.error();
    const std::string complete =
        R"({"total":7,"enriched":2,"not_found":2,"skipped":0,"errors":3,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})";
    // Alpha and Café & Co are enriched, (Demo) and Bravo are not found, and Echo, Foxtrot and Golf
    // end in error: 2 + 2 + 3 = 7.
    EXPECT_EQ(serialize_rawg_summary(*summary), complete);
    EXPECT_EQ(app.events().payloads("rawg_complete"), Texts{complete});
    // Games go by name, and the bracket of (Demo) sorts before the letters. Each event is emitted
    // before its game is handled and carries the count so far, so Alpha's success first shows with
    // Bravo.
    EXPECT_EQ(app.events().payloads("rawg_progress"),
              (Texts{R"-({"current_game":"(Demo)","enriched":0,"processed":1,"total":7})-",
                     R"-({"current_game":"Alpha (USA) (Disc 1)","enriched":0,"processed":2,"total":7})-",
                     R"({"current_game":"Bravo","enriched":1,"processed":3,"total":7})",
                     R"({"current_game":"Café & Co","enriched":1,"processed":4,"total":7})",
                     R"({"current_game":"Echo","enriched":2,"processed":5,"total":7})",
                     R"({"current_game":"Foxtrot","enriched":2,"processed":6,"total":7})",
                     R"({"current_game":"Golf","enriched":2,"processed":7,"total":7})"}));
    // One pause between two games makes six for seven games. There is none between a game's search
    // and its detail.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(6, 600ms));
    // Ten requests: two each for Alpha, Bravo, Café & Co and Foxtrot, one each for Echo and Golf,
    // which fail at the search, and none for (Demo).
    EXPECT_EQ(service.targets(),
              (Texts{"/api/games?key=SENTINEL-KEY&search=Alpha&page_size=3&search_exact=false&platforms=79",
                     "/api/games/11?key=SENTINEL-KEY",
                     "/api/games?key=SENTINEL-KEY&search=Bravo&page_size=3&search_exact=false",
                     "/api/games/12?key=SENTINEL-KEY",
                     "/api/games?key=SENTINEL-KEY&search=Caf%C3%A9+%26+Co&page_size=3&search_exact=false&platforms=24",
                     "/api/games/13?key=SENTINEL-KEY",
                     "/api/games?key=SENTINEL-KEY&search=Echo&page_size=3&search_exact=false&platforms=167",
                     "/api/games?key=SENTINEL-KEY&search=Foxtrot&page_size=3&search_exact=false&platforms=27",
                     "/api/games/16?key=SENTINEL-KEY",
                     "/api/games?key=SENTINEL-KEY&search=Golf&page_size=3&search_exact=false&platforms=15"}));
    // Values that RAWG does not give leave the old ones in place, so Bravo's row is as it was. The
    // empty genre of game 3 is the string written from its hit.
    EXPECT_EQ(metadata_rows(),
              (Texts{"1|Story|2001|RPG|0|Dev", "2|-|1991|Kept|3|Kept pub", "3|-|-||-|-", "4|Has one|-|-|-|-",
                     "5|-|-|-|-|-", "6|-|-|-|-|-", "7|-|-|-|-|-", "8|-|-|-|-|-"}));
    // The whole list is compared, so an unexpected extra message fails the test as well.
    EXPECT_EQ(
        logs.messages("korvane_lib::metadata"),
        (Texts{"7 jeux à enrichir via RAWG",
               "RAWG enrichi : 'Alpha (USA) (Disc 1)' → genre=Some(\"RPG\"), année=Some(2001)",
               "RAWG enrichi : 'Café & Co' → genre=Some(\"\"), année=None",
               "Erreur RAWG 'Echo' : RAWG HTTP 404 Not Found", "Erreur RAWG 'Foxtrot' : RAWG detail HTTP 403 Forbidden",
               "Erreur RAWG 'Golf' : Erreur parse RAWG : missing field `name` at line 1 column 21",
               "RAWG enrichissement terminé : 2/7 enrichis, 2 non trouvés, 3 erreurs"}));
}

TEST_F(RawgRun, AHitWithNothingUsableTouchesNoRowAndIsNotCountedAsEnriched) {
    set_key("k");
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, 1990, 'Kept', NULL, NULL");
    // Any update of the row would fail the game as an error.
    app.exec("CREATE TRIGGER refuse BEFORE UPDATE ON metadata BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // Here the genre list itself is empty and gives no genre, unlike a list holding an empty name.
    // The empty date, description and developer list likewise give nothing to write.
    searches["Alpha"] = {200, hit(11, R"(,"released":"","genres":[])")};
    details["/api/games/11"] = {200, R"({"description_raw":"","developers":[]})"};
    test::LogCapture logs;
    auto summary = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        serialize_rawg_summary(*summary),
        R"({"total":1,"enriched":0,"not_found":1,"skipped":0,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_FALSE(logs.contains("RAWG enrichi :"));
    EXPECT_EQ(metadata_rows(), Texts{"1|-|1990|Kept|-|-"});
}

TEST_F(RawgRun, AGameCountsAsEnrichedOnlyWhenItsRowChanged) {
    set_key("k");
    // Alpha: RAWG has a genre and a year but no description, so the game is selected again at every run.
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    // Bravo already holds every value RAWG gives, a rating of 4 stored as an integer included.
    add_game_with_metadata(2, "Bravo", "snes", "'T', NULL, 1992, 'RPG', 4, 'Dev'");
    searches["Alpha"] = {200, hit(11, R"(,"released":"1990-01-01","genres":[{"name":"Action"}])")};
    details["/api/games/11"] = {200, R"({"description_raw":""})"};
    // A bare year is accepted as a release date, so this yields 1992, which the row already holds.
    searches["Bravo"] = {200, hit(12, R"(,"released":"1992","rating":4.0,"genres":[{"name":"RPG"}])")};
    details["/api/games/12"] = {200, R"({"developers":[{"name":"Dev"}]})"};
    // Any update of Bravo's row would fail the game as an error.
    app.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON metadata WHEN OLD.game_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // Expected result of two runs in a row on the same replies. Alpha changes in the first and is
    // skipped in the second, while Bravo is skipped in both.
    struct Run {
        const char* summary;
        bool alpha_logged;
    } runs[] = {
        {R"({"total":2,"enriched":1,"not_found":0,"skipped":1,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})",
         true},
        {R"({"total":2,"enriched":0,"not_found":0,"skipped":2,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})",
         false},
    };
    for (const auto& run : runs) {
        test::LogCapture logs;
        auto summary = enrich_with_rawg(handle, app.db(), services);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(serialize_rawg_summary(*summary), run.summary);
        EXPECT_EQ(logs.contains("RAWG enrichi : 'Alpha'"), run.alpha_logged);
        EXPECT_FALSE(logs.contains("RAWG enrichi : 'Bravo'"));
        EXPECT_FALSE(logs.contains("Erreur RAWG"));
        EXPECT_EQ(metadata_rows(), (Texts{"1|-|1990|Action|-|-", "2|-|1992|RPG|4|Dev"}));
    }
    // The last event belongs to the second run, where nothing has been enriched by the time Bravo
    // starts.
    EXPECT_EQ(app.events().payloads("rawg_progress").back(),
              R"({"current_game":"Bravo","enriched":0,"processed":2,"total":2})");
}

TEST_F(RawgRun, AServiceThatKeepsLimitingEndsTheRunAsLimitedAndLeavesTheRestForTheNextRun) {
    set_key("k");
    for (int id = 1; id <= 20; ++id) {
        // Two digits keep the name order equal to the number order, on which the scripted sequence
        // below depends.
        const std::string name = fmt::format("Game {:02}", id);
        add_game_with_metadata(id, name, "snes", "'T', NULL, NULL, NULL, NULL, NULL");
        searches[name] = {429, ""};
    }
    // One limited answer between two others is not in a row: Game 02 is left, the run goes on.
    searches["Game 01"] = {200, hit(11)};
    searches["Game 03"] = no_results;
    details["/api/games/11"] = {200, R"({"description_raw":"Story"})"};
    // The limit can also strike at the detail. Game 04's search succeeds and its detail is
    // refused, which makes it one limited game.
    details["/api/games/14"] = {429, ""};
    searches["Game 04"] = {200, hit(14)};
    test::LogCapture logs;
    auto limited = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(limited) << limited.error();
    // Game 04's detail, then 05, 06 and 07: four limited answers in a row.
    const std::string summary =
        R"({"total":20,"enriched":1,"not_found":1,"skipped":0,"errors":0,"rate_limited":18,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})";
    // Game 02 and the 17 games from 04 to 20 are left, so 18 count as rate limited although just
    // five of them were tried.
    EXPECT_EQ(serialize_rawg_summary(*limited), summary);
    EXPECT_EQ(app.events().payloads("rawg_complete"), Texts{summary});
    EXPECT_EQ(app.events().payloads("rawg_progress").size(), 7u);
    // Games 01 and 04 take two requests each, and 02, 03, 05, 06 and 07 one each. A limited answer
    // is not retried within the run.
    EXPECT_EQ(service.targets().size(), 9u);
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(6, 600ms));
    EXPECT_TRUE(logs.contains(
        "korvane_lib::metadata|warning|RAWG limite les requêtes : 18 jeux restent à traiter, réessayez plus tard"));
    EXPECT_FALSE(logs.contains("Erreur RAWG"));

    {
        // The inner block releases the lock before the next run. serve needs the same mutex, so
        // holding it during the run would block every reply.
        std::lock_guard lock(script_mutex);
        for (int id = 2; id <= 20; ++id) searches[fmt::format("Game {:02}", id)] = no_results;
    }
    auto next = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->total, 19u);  // every game but the one enriched
    EXPECT_EQ(next->not_found, 19u);
}

// After 8 answers (four games' search and detail) RAWG refuses connections or answers a server error to
// everything; or it never answers at all. The run stops on the third game the service failed.
TEST_F(RawgRun, AServiceLostPartWayStopsTheRunAndLeavesTheRestForTheNextRun) {
    set_key("k");
    for (int id = 1; id <= 10; ++id) {
        const std::string name = fmt::format("Game {:02}", id);
        add_game_with_metadata(id, name, "snes", "'T', NULL, NULL, NULL, NULL, NULL");
        searches[name] = {200, hit(id)};
        details[fmt::format("/api/games/{}", id)] = {200, R"({"description_raw":"Story"})"};
    }
    for (const auto& breakdown : test::breakdowns) {
        SCOPED_TRACE(breakdown.name);
        // Puts all ten games back in the selection. Their rows differ from the replies again, so
        // each can count as enriched.
        app.exec("UPDATE metadata SET description = NULL");
        test::LogCapture logs;
        const auto progress_before = app.events().payloads("rawg_progress").size();
        test::LostService lost([this](const auto& request, auto& response) { serve(request, response); }, 8, breakdown);
        auto summary = enrich_with_rawg(handle, app.db(), {lost.base(), services.sleep, lost.timeout()});
        ASSERT_TRUE(summary) << summary.error();
        // A game takes two answers, so eight answers enrich four games. A negative status is the
        // service that does not answer at all, which enriches none.
        const std::uint32_t enriched = breakdown.status < 0 ? 0 : 4;
        nlohmann::ordered_json expected = {
            {"total", 10}, {"enriched", enriched}, {"not_found", 0}, {"skipped", 0}, {"errors", 0}};
        // Adds the counters for the games left: 10 - 4 = 6, or all ten when nothing was answered.
        expected.update(lost.games_left(10 - enriched));
        EXPECT_EQ(nlohmann::ordered_json(*summary), expected);
        // The three games that failed also emitted their progress: 4 + 3 = 7 events, or 3 when
        // nothing was answered.
        EXPECT_EQ(app.events().payloads("rawg_progress").size() - progress_before, enriched + 3);
        EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" +
                                  stopped_run_text("RAWG", breakdown.outcome, 10 - enriched)));
        // Uses the fixture's own server, which does answer, and selects exactly what the first run
        // left.
        auto next = enrich_with_rawg(handle, app.db(), services);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->total, 10 - enriched);
        EXPECT_EQ(next->enriched, 10 - enriched);
    }
}

TEST_F(RawgRun, AFullDiskStopsTheRunAndSaysWhy) {
    set_key("k");
    const std::filesystem::path folder = app.home().data_dir() / "full";
    // A separate mount of 1 MB can be filled up while the fixture's own library stays writable.
    test::TmpfsMount disk(folder, "size=1m");
    auto opened = open_library_connection(folder / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->exec(schema_sql));
    // The run is given this database in place of the fixture's, so it needs its own key, games and
    // metadata rows. They are written while there is still room.
    ASSERT_TRUE(opened->exec(
        "INSERT INTO settings (key, value) VALUES ('rawg_api_key', 'k');"
        "INSERT INTO games (id, name, file_path, console_id, added_at) VALUES (1, 'Alpha', '/r/a', 'snes', 'x'), "
        "(2, 'Bravo', '/r/b', 'snes', 'x');"
        "INSERT INTO metadata (game_id, title) VALUES (1, 'T'), (2, 'T')"));
    Database on_disk(std::move(*opened));
    // 2 << 20 is 2,097,152 bytes, more than the mount can hold, so the write takes up the space
    // that is left. The temporary stream closes at the end of the statement, before the run
    // begins.
    std::ofstream(folder / "filler") << std::string(2 << 20, 'x');
    searches["Alpha"] = {200, hit(11)};
    details["/api/games/11"] = {200, R"({"description_raw":"Story"})"};
    test::LogCapture logs;
    auto summary = enrich_with_rawg(handle, on_disk, services);
    // A full disk ends the run with a summary that carries the reason, not with an error.
    ASSERT_TRUE(summary) << summary.error();
    ASSERT_TRUE(summary->left.save_error);
    EXPECT_TRUE(summary->left.save_error->starts_with("Les métadonnées ne peuvent pas être enregistrées : "))
        << *summary->left.save_error;
    EXPECT_EQ(summary->enriched, 0u);
    EXPECT_EQ(service.targets().size(), 2u);  // Alpha's search and detail; Bravo is not asked
    EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" + *summary->left.save_error));
}

TEST_F(RawgRun, SearchesANameWrittenDecomposedInComposedForm) {
    set_key("k");
    add_game_with_metadata(1, "Aste\u0301rix & Obe\u0301lix (Europe)", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    // The composed spelling is the one scripted. A search in decomposed form would get no hits,
    // and the game would count as not found.
    searches["Ast\u00E9rix & Ob\u00E9lix"] = {200, hit(11)};
    details["/api/games/11"] = {200, R"({"description_raw":"Gaulois"})"};
    auto summary = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->enriched, 1u);
    EXPECT_EQ(service.targets().at(0),
              "/api/games?key=k&search=Ast%C3%A9rix+%26+Ob%C3%A9lix&page_size=3&search_exact=false&platforms=79");
}

TEST_F(RawgRun, ARefusedKeyStopsTheRun) {
    set_key("SENTINEL-KEY");
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(2, "Bravo", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(3, "Charlie", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    searches["Alpha"] = {200, hit(11)};
    details["/api/games/11"] = {200, R"({"description_raw":"Story"})"};
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        // Alpha must be selected in both passes. Otherwise the second would go straight to Bravo
        // and emit one event fewer.
        app.exec("UPDATE metadata SET description = NULL WHERE game_id = 1");
        searches["Bravo"] = {status, ""};
        test::LogCapture logs;
        auto summary = enrich_with_rawg(handle, app.db(), services);
        // A refused key holds for every game, so the call returns an error and gives no summary.
        EXPECT_EQ(summary.error(), "Clé RAWG invalide — vérifiez vos paramètres");
        // Being the last line, it shows that no message about the end of the run follows the
        // refusal.
        EXPECT_EQ(logs.lines().back(), "korvane_lib::metadata|error|Clé API RAWG invalide");
    }
    // Alpha and Bravo in each of the two passes. Charlie is not reached.
    EXPECT_EQ(app.events().payloads("rawg_progress").size(), 4u);
    EXPECT_TRUE(app.events().payloads("rawg_complete").empty());
    EXPECT_EQ(metadata_rows(), (Texts{"1|Story|-|-|-|-", "2|-|-|-|-|-", "3|-|-|-|-|-"}));
    for (const auto& target : service.targets()) EXPECT_EQ(target.find("Charlie"), std::string::npos);
}

TEST_F(RawgRun, KeyAndSelection) {
    // A key that was not stored and an empty one get the same refusal.
    EXPECT_EQ(enrich_with_rawg(handle, app.db(), services).error(),
              "Clé API RAWG non configurée. Obtenez-en une gratuitement sur https://rawg.io/apidocs");
    set_key("");
    EXPECT_EQ(enrich_with_rawg(handle, app.db(), services).error(),
              "Clé API RAWG non configurée. Obtenez-en une gratuitement sur https://rawg.io/apidocs");
    // Spaces are not trimmed: this counts as a configured key and is sent as %20%20 below.
    set_key("  ");
    {
        test::LogCapture logs;
        // With no game selected the run returns zeroes, and it logs, emits and requests nothing.
        auto nothing = enrich_with_rawg(handle, app.db(), services);
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_EQ(
            serialize_rawg_summary(*nothing),
            R"({"total":0,"enriched":0,"not_found":0,"skipped":0,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
        EXPECT_TRUE(logs.lines().empty());
    }
    EXPECT_TRUE(app.events().events().empty());
    EXPECT_TRUE(service.targets().empty());
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    auto one = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->not_found, 1u);
    EXPECT_EQ(service.targets(),
              Texts{"/api/games?key=%20%20&search=Alpha&page_size=3&search_exact=false&platforms=79"});
    // A blob cannot be read as a name, so the whole selection fails instead of skipping the row.
    // Index 1 is the second selected column, counting from zero.
    app.exec("UPDATE games SET name = X'00'");
    EXPECT_EQ(enrich_with_rawg(handle, app.db(), services).error(),
              "Erreur collect : Invalid column type Blob at index: 1, name: name");
    // From here on taking the database lock fails, and the run hands that failure to its caller as
    // an error.
    app.db().conn().poison();
    EXPECT_EQ(enrich_with_rawg(handle, app.db(), services).error(), test::poisoned_lock_error("Erreur lock DB : "));
}

TEST_F(RawgRun, AFailedOrEmptyUpdateIsAnErrorOfThatGameOnly) {
    set_key("k");
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(2, "Bravo", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(3, "Charlie", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    // ABORT makes the update fail with this text. Alpha is counted as an error and the run goes on
    // to Bravo.
    app.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON metadata WHEN OLD.game_id = 1 "
        "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    // The row of Charlie changes nothing, as when it was deleted between the selection and the update.
    app.exec("CREATE TRIGGER vanish BEFORE UPDATE ON metadata WHEN OLD.game_id = 3 BEGIN SELECT RAISE(IGNORE); END");
    searches["Alpha"] = {200, hit(11)};
    searches["Bravo"] = {200, hit(12)};
    searches["Charlie"] = {200, hit(13)};
    details["/api/games/11"] = {200, R"({"description_raw":"A"})"};
    details["/api/games/12"] = {200, R"({"description_raw":"B"})"};
    details["/api/games/13"] = {200, R"({"description_raw":"C"})"};
    test::LogCapture logs;
    auto summary = enrich_with_rawg(handle, app.db(), services);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        serialize_rawg_summary(*summary),
        R"({"total":3,"enriched":1,"not_found":0,"skipped":0,"errors":2,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_TRUE(logs.contains("Erreur RAWG 'Alpha' : Erreur update RAWG metadata : refusé"));
    // RAISE(IGNORE) skips the row without an SQL error, so the missing change is what turns
    // Charlie into an error.
    EXPECT_TRUE(
        logs.contains("Erreur RAWG 'Charlie' : Erreur update RAWG metadata : aucune ligne metadata pour game_id=3"));
    EXPECT_FALSE(logs.contains("RAWG enrichi : 'Charlie'"));
    EXPECT_EQ(metadata_rows(), (Texts{"1|-|-|-|-|-", "2|B|-|-|-|-", "3|-|-|-|-|-"}));
}

TEST_F(RawgRun, TheKeyNeverLeavesTheRequests) {
    set_key("SENTINEL-KEY");
    add_game_with_metadata(1, "Alpha", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    add_game_with_metadata(2, "Bravo", "snes", "'T', NULL, NULL, NULL, NULL, NULL");
    // The reply puts the key where a number belongs, so an error quoting the bad value would
    // reveal it. The message gives just the type and column 32, where the string ends.
    searches["Alpha"] = {200, R"({"results":[{"id":"SENTINEL-KEY","name":"x"}]})"};
    test::LogCapture logs;
    // The connection fails and the pauses do nothing. This run covers network errors, whose text
    // must not contain the request address with its key.
    RawgServices unreachable{"http://127.0.0.1:1", [](std::chrono::milliseconds) {}};
    ASSERT_TRUE(enrich_with_rawg(handle, app.db(), services));
    // Neither game was enriched by the first run, so both are tried again, and the failures are
    // logged while the call still returns a summary.
    ASSERT_TRUE(enrich_with_rawg(handle, app.db(), unreachable));
    const Texts lines = logs.lines();
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "korvane_lib::metadata|warning|Erreur RAWG 'Bravo' : Erreur réseau RAWG : Couldn't connect to server"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "korvane_lib::metadata|warning|Erreur RAWG 'Alpha' : Erreur parse RAWG : invalid type: string, "
                        "expected i64 at line 1 column 32"),
              lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("SENTINEL"), std::string::npos) << line;
    for (const auto& event : app.events().events()) EXPECT_EQ(event.payload.find("SENTINEL"), std::string::npos);
}

// Goes through the command name instead of the function, so it also covers the dispatch and the
// JSON the caller receives.
TEST(RawgCommand, RunsOnTheWorkersThroughTheDispatcher) {
    test::TestApp app;
    auto answer = app.call("fetch_rawg_enrichment");
    EXPECT_EQ(answer.error(), "Clé API RAWG non configurée. Obtenez-en une gratuitement sur https://rawg.io/apidocs");
    // An UPDATE is enough because a new library already holds a row for this setting. With a key
    // set and no game to enrich, the command returns zeroes.
    app.exec("UPDATE settings SET value = 'k' WHERE key = 'rawg_api_key'");
    EXPECT_EQ(
        app.call("fetch_rawg_enrichment").json,
        R"({"total":0,"enriched":0,"not_found":0,"skipped":0,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
}

}  // namespace
}  // namespace korvane
