/*
 * Runs the batch and the one-game metadata lookups against a local HTTP server and checks what
 * they leave behind: summary, events, rows, log lines, requests and pauses. A test adds games,
 * scripts replies by ROM file name with answer, then calls a lookup with services, which points at
 * the server and records pauses instead of waiting. serve takes its replies from the script, so
 * what a lookup sees can depend on how many requests came before it. Scripts are set before a run
 * starts, because the server reads them while the run goes on.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "covers/cover_data_url_cache.h"
#include "metadata/metadata.h"
#include "testkit/game_rows.h"
#include "testkit/http_server.h"
#include "testkit/images.h"
#include "testkit/log_level.h"
#include "testkit/lost_service.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

// One reply to a game lookup. Several of them queued for one file name answer successive requests,
// which is how a retry can get a different reply from the first attempt.
struct Scripted {
    int status;
    std::string body;
};

// Holds a French title and no media, so a game answered with it is a success after a single
// request. Tests that count requests rely on there being no cover to download.
const char* found_body = R"({"response": {"jeu": {"id": "55", "noms": [{"langue": "fr", "text": "Trouvé"}]}}})";

class MetadataJob : public ::testing::Test {
protected:
    test::TestApp app;
    // serve runs on the server's threads and takes this before touching script. answer does not
    // take it, so script changes belong between runs, when no request is under way.
    std::mutex script_mutex;
    std::map<std::string, std::deque<Scripted>> script;  // by romnom
    const std::string png = test::png_bytes(500, 900);
    // Answers as scripted, by the file name asked about; the found body when nothing is scripted.
    void serve(const httplib::Request& request, httplib::Response& response) {
        // Cover requests are answered before the script is consulted, so a download uses up no
        // scripted reply. Paths other than these two give 404, which is what /media/gone.png
        // relies on.
        if (request.path == "/media/box.png") return response.set_content(png, "image/png");
        if (request.path != "/api2/jeuInfos.php") return void(response.status = 404);
        std::lock_guard lock(script_mutex);
        // Indexing creates an empty queue for a name that was not scripted, and the empty queue
        // then selects the found body.
        auto& queue = script[request.get_param_value("romnom")];
        Scripted next = queue.empty() ? Scripted{200, found_body} : queue.front();
        // The last reply stays in the queue and repeats for as long as the name is asked about. A
        // lone 429 limits every attempt, while three 429s followed by a 200 let the fourth attempt
        // through.
        if (queue.size() > 1) queue.pop_front();
        response.status = next.status;
        response.set_content(next.body, "application/json");
    }
    // Declared after script, its mutex and png, so it is destroyed before them: members go in
    // reverse order, and the handler uses all three.
    test::HttpServer service{
        [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); }};
    std::vector<std::chrono::milliseconds> sleeps;
    // The pause callback just notes the duration, so the run costs no waiting time and a test can
    // compare the pauses in order.
    MetadataServices services{service.base(), [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); }};
    shell::AppHandle handle = app.handle();

    // Replaces the whole queue for the file, including a reply left over from an earlier run.
    void answer(const std::string& file, std::deque<Scripted> replies) { script[file] = std::move(replies); }
    // Carries the same four values that store_sentinel_settings saves. A leaked media address and
    // a leaked request address are therefore both caught by one search for SENTINEL.
    std::string media(const std::string& path) const {
        return service.base() + path +
               "?devid=SENTINEL-DEV&devpassword=SENTINEL-DEVPW&ssid=SENTINEL-USER&sspassword=SENTINEL-PW";
    }
    void store_sentinel_settings() {
        app.exec(
            "INSERT INTO settings (key, value) VALUES ('ss_devid', 'SENTINEL-DEV'), "
            "('ss_devpassword', 'SENTINEL-DEVPW'), ('ss_ssid', 'SENTINEL-USER'), ('ss_sspassword', 'SENTINEL-PW')");
    }
    // Every metadata row as "game_id|title|description|year|genre|publisher|region|rating|artwork|multi|max".
    Texts rows() {
        // NULL comes back as "-", and sorting by id keeps the expected rows independent of the
        // order in which games were looked up.
        return test::table_rows(app.db(),
                                "SELECT game_id, title, description, year, genre, publisher, region, rating, "
                                "artwork_path, has_multiplayer, max_players FROM metadata ORDER BY game_id");
    }
};

// The eight games each end differently: Alpha complete, Bravo after three limited attempts,
// Charlie on an unsupported console, Delta unknown, Echo on a 503, Golf on a 404, Hotel with a
// missing cover and Zulu limited throughout. The counts add up to the total: 3 + 1 + 2 + 1 + 1 =
// 8.
TEST_F(MetadataJob, EveryOutcomeIsCountedReportedAndStoredAsItShouldBe) {
    test::LogCapture logs;
    // Debug messages are part of what is checked: one is expected by its text below, and none may
    // contain a secret.
    test::DebugLevel metadata_debug("korvane_lib::metadata");
    test::DebugLevel image_debug("korvane_lib::image_cache");
    store_sentinel_settings();
    test::add_game(app, {.id = 1, .name = "Alpha", .file_path = "/roms/alpha.sfc", .console_id = "snes"});
    test::add_game(app, {.id = 2, .name = "Bravo", .file_path = "/roms/bravo.sfc", .console_id = "snes"});
    test::add_game(app, {.id = 3, .name = "Charlie", .file_path = "/roms/charlie.gbc", .console_id = "gbc"});
    test::add_game(app, {.id = 4, .name = "Delta", .file_path = "/roms/delta.md", .console_id = "md"});
    test::add_game(app, {.id = 5, .name = "Echo", .file_path = "/roms/echo.md", .console_id = "md"});
    // Still limited after its retries, the last game ends the run as limited.
    test::add_game(app, {.id = 6, .name = "Zulu", .file_path = "/roms/zulu.md", .console_id = "md"});
    test::add_game(app, {.id = 7, .name = "Golf", .file_path = "/roms/golf.md", .console_id = "md"});
    test::add_game(app, {.id = 8, .name = "Hotel", .file_path = "/roms/hotel.md", .console_id = "md"});
    const std::string full = R"({"response": {"jeu": {"id": "123", "noms": [{"langue": "fr", "text": "Alpha FR"}],
        "synopsis": [{"langue": "en", "text": "Story"}], "dates": [{"text": "1994-11-21"}],
        "genres": [{"langue": "fr", "text": "Action"}], "editeur": "Pub", "note": {"text": "16.5"},
        "joueurs": {"text": "1-4"}, "medias": [{"type": "box-2D", "url": ")" +
                             media("/media/box.png") + R"("}]}}})";
    answer("alpha.sfc", {{200, full}});
    // Three limited replies use up all the retries, so the 200 is reached on the last permitted
    // attempt. The body has a plain nom instead of a noms list, and the title is still read from
    // it.
    answer("bravo.sfc", {{429, ""}, {429, ""}, {429, ""}, {200, R"({"response": {"jeu": {"nom": "Bravo!"}}})"}});
    answer("delta.md", {{200, R"({"response": {}})"}});
    answer("echo.md", {{503, "down"}});
    answer("zulu.md", {{429, ""}});
    answer("golf.md", {{404, ""}});
    // This cover address leads to a 404. That costs Hotel its artwork but not its success: the row
    // is written without a path and the failure is logged as a warning.
    answer("hotel.md", {{200, R"({"response": {"jeu": {"medias": [{"type": "ss", "url": ")" + media("/media/gone.png") +
                                  R"("}]}}})"}});

    auto summary = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(summary) << summary.error();
    const std::string complete =
        R"({"total_games":8,"success":3,"not_found":1,"errors":2,"rate_limited":1,"unanswered":0,"unreachable":0,"server_errors":1,"save_error":null})";
    EXPECT_EQ(nlohmann::ordered_json(*summary).dump(), complete);
    EXPECT_EQ(app.events().payloads("metadata_complete"), Texts{complete});
    Texts progress;
    const Texts names = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Golf", "Hotel", "Zulu"};
    // Progress is emitted before a game is looked up, so each value counts the successes of the
    // games before it. Alpha shows 0, Charlie 2, and Hotel's own success first appears with Zulu.
    const int successes[] = {0, 1, 2, 2, 2, 2, 2, 3};
    for (int i = 0; i < 8; ++i) {
        progress.push_back(fmt::format(R"({{"current_game":"{}","processed":{},"total":8,"success":{}}})", names[i],
                                       i + 1, successes[i]));
    }
    EXPECT_EQ(app.events().payloads("metadata_progress"), progress);
    // Seven pauses of 1000 ms separate the eight games, and each retry adds one of 2000 ms.
    // Bravo's three retries follow the first pause, then six pauses lead to Zulu, whose three
    // retries close the list.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 2000ms, 2000ms, 1000ms, 1000ms, 1000ms,
                                                              1000ms, 1000ms, 1000ms, 2000ms, 2000ms, 2000ms}));

    const std::string cover = (app.home().cover_dir() / "1.webp").string();
    // Ids 5 and 6 are absent: a 503 or a lasting 429 says nothing about the game, so no row is
    // stored and the next run can select it. Charlie, Delta and Golf get a row with just a title.
    // Alpha's players "1-4" become multiplayer 1 and maximum 4.
    EXPECT_EQ(rows(), (Texts{"1|Alpha FR|Story|1994|Action|Pub|world|16.5|" + cover + "|1|4",
                             "2|Bravo!|-|-|-|-|world|-|-|0|1", "3|Charlie|-|-|-|-|-|-|-|0|1",
                             "4|Delta|-|-|-|-|-|-|-|0|1", "7|Golf|-|-|-|-|-|-|-|0|1", "8|-|-|-|-|-|world|-|-|0|1"}));
    // The ScreenScraper id is stored in games and not in metadata, so rows() cannot show it.
    auto conn = app.db().lock();
    auto ids = (*conn)->prepare("SELECT id FROM games WHERE screenscraper_id = '123'");
    ASSERT_TRUE(*ids->step());
    EXPECT_EQ(*ids->integer(0), 1);

    const Texts expected_lines = {
        "warning|Rate limited, retry 1/3 dans 2s pour 'Bravo'",
        "warning|Rate limited, retry 3/3 dans 2s pour 'Bravo'",
        "error|Erreur 'Charlie' : Console 'gbc' non supportée par ScreenScraper",
        "warning|Non trouvé : 'Delta'",
        "error|Erreur 'Echo' : Erreur HTTP ScreenScraper : 503 Service Unavailable",
        "warning|ScreenScraper limite les requêtes : 1 jeu reste à traiter, réessayez plus tard",
        "error|Erreur 'Golf' : Erreur HTTP ScreenScraper : 404 Not Found",
        "warning|Erreur jaquette 'Hotel' : Erreur HTTP 404 Not Found pour l'image",
        "info|✓ Métadonnées : 'Alpha'",
        "info|Métadonnées terminé : 3/8 succès, 1 non trouvés, 2 erreurs",
        "debug|API ScreenScraper pour 'Alpha' (md5=)",
    };
    for (const auto& line : expected_lines) EXPECT_TRUE(logs.contains(line)) << line;
    EXPECT_FALSE(logs.contains("retry 4/3"));
    EXPECT_FALSE(logs.contains("SENTINEL"));
    for (const auto& event : app.events().events()) EXPECT_EQ(event.payload.find("SENTINEL"), std::string::npos);
    // Shows that the secret really was part of the request. Without this, its absence from logs
    // and events would prove nothing.
    EXPECT_NE(service.targets()[0].find("devpassword=SENTINEL-DEVPW"), std::string::npos);
}

TEST_F(MetadataJob, AServiceThatKeepsLimitingEndsTheRunAsLimitedAndLeavesEveryGameForTheNextRun) {
    test::LogCapture logs;
    for (int id = 1; id <= 20; ++id) {
        const std::string file = fmt::format("game{:02}.sfc", id);
        test::add_game(
            app, {.id = id, .name = fmt::format("Game {:02}", id), .file_path = "/roms/" + file, .console_id = "snes"});
        answer(file, {{429, ""}});
    }
    auto limited = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(limited) << limited.error();
    const std::string summary =
        R"({"total_games":20,"success":0,"not_found":0,"errors":0,"rate_limited":20,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})";
    EXPECT_EQ(nlohmann::ordered_json(*limited).dump(), summary);
    EXPECT_EQ(app.events().payloads("metadata_complete"), Texts{summary});
    // One game is enough to stop the run: its first attempt and three retries make four requests.
    // The other 19 are not asked about, yet all 20 count as rate limited because all remain to be
    // done.
    EXPECT_EQ(service.targets().size(), 4u);
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(3, 2000ms));
    EXPECT_TRUE(
        logs.contains("korvane_lib::metadata|warning|ScreenScraper limite les requêtes : 20 jeux restent à "
                      "traiter, réessayez plus tard"));
    EXPECT_TRUE(rows().empty());  // no title-only row: every game is looked up again

    // The new replies replace the 429s, and the second run finds all 20 games still without a row.
    for (int id = 1; id <= 20; ++id) answer(fmt::format("game{:02}.sfc", id), {{200, found_body}});
    auto next = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->success, 20u);
}

// After 8 answers ScreenScraper refuses connections or answers a server error to everything; or it never answers.
// The run stops on the third game the service failed.
TEST_F(MetadataJob, AServiceLostPartWayStopsTheRunAndLeavesTheRestForTheNextRun) {
    for (int id = 1; id <= 12; ++id) {
        test::add_game(app, {.id = id,
                             .name = fmt::format("Game {:02}", id),
                             .file_path = fmt::format("/roms/game{:02}.sfc", id),
                             .console_id = "snes"});
    }
    for (const auto& breakdown : test::breakdowns) {
        SCOPED_TRACE(breakdown.name);
        // Gives each breakdown all twelve games to do, whatever the previous pass stored.
        app.exec("DELETE FROM metadata");
        test::LogCapture logs;
        // Events pile up in the fixture from pass to pass, so the test compares the increase.
        const auto progress_before = app.events().payloads("metadata_progress").size();
        test::LostService lost([this](const auto& request, auto& response) { serve(request, response); }, 8, breakdown);
        auto summary =
            fetch_all_metadata(handle, app.db(), *app.state().cache, {lost.base(), services.sleep, lost.timeout()});
        ASSERT_TRUE(summary) << summary.error();
        // A negative status marks the service that does not answer at all, which gives no success.
        // The other breakdowns come after eight answers, and at one answer per game that makes
        // eight successes.
        const std::uint32_t success = breakdown.status < 0 ? 0 : 8;
        nlohmann::ordered_json expected = {{"total_games", 12}, {"success", success}, {"not_found", 0}, {"errors", 0}};
        // Adds the counters for the games left. After eight successes there are four: three the
        // service failed and one not asked about.
        expected.update(lost.games_left(12 - success));
        EXPECT_EQ(nlohmann::ordered_json(*summary), expected);
        // The three failed games emit progress before their requests: 8 + 3 = 11 events, or 3 when
        // nothing was answered.
        EXPECT_EQ(app.events().payloads("metadata_progress").size() - progress_before, success + 3);
        EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" +
                                  stopped_run_text("ScreenScraper", breakdown.outcome, 12 - success)));
        // No title-only row for a game the service did not answer about: the next run starts with them.
        EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM metadata"), Texts{std::to_string(success)});
        // Goes back to the fixture's working server. The games without a row are selected, 4 or 12
        // of them.
        auto next = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->total_games, 12 - success);
        EXPECT_EQ(next->success, 12 - success);
    }
}

TEST_F(MetadataJob, RefusedCredentialsStopTheRunAndSaySo) {
    for (const char* name : {"alpha", "bravo", "charlie"}) {
        test::add_game(app, {.name = name, .file_path = fmt::format("/roms/{}.sfc", name), .console_id = "snes"});
    }
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        // Alpha's row from the previous status has to go, otherwise Alpha would not be selected
        // and the request count would drop to one.
        app.exec("DELETE FROM metadata");
        answer("bravo.sfc", {{status, "Erreur de login : Vérifier vos identifiants développeur !"}});
        const auto asked_before = service.targets().size();
        // Refused credentials concern every game, so the call returns an error instead of a
        // summary and does not try Bravo again.
        auto refused = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "ScreenScraper refuse les identifiants — vérifiez vos paramètres");
        EXPECT_EQ(service.targets().size() - asked_before, 2u);  // Charlie is not asked
        EXPECT_EQ(rows().size(), 1u);                            // Alpha's, and no title-only row for Bravo
    }
}

TEST_F(MetadataJob, ADiskThatRefusesTheCoverStopsTheRunAndSaysWhy) {
    for (const char* name : {"alpha", "bravo", "charlie"}) {
        test::add_game(app, {.name = name, .file_path = fmt::format("/roms/{}.sfc", name), .console_id = "snes"});
        // Every game has a cover to download, so a run that went on after the refusal would show
        // up as more than Alpha's two requests.
        answer(fmt::format("{}.sfc", name), {{200, R"({"response": {"jeu": {"medias": [{"type": "box-2D", "url": ")" +
                                                       media("/media/box.png") + R"("}]}}})"}});
    }
    const fs::path folder = app.home().data_dir() / "cache" / "artwork";
    for (const auto& refusal : test::disk_refusals) {
        SCOPED_TRACE(refusal.disk);
        test::LogCapture logs;
        // Its scope ends with the pass, which is why the run after the loop can store all three
        // covers.
        test::RefusingDisk disk(folder, refusal);
        const auto asked_before = service.targets().size();
        auto summary = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
        ASSERT_TRUE(summary) << summary.error();
        const std::string said = std::string("Les métadonnées ne peuvent pas être enregistrées : ") + refusal.reason;
        EXPECT_EQ(summary->left.save_error, said);
        EXPECT_EQ(summary->success, 0u);
        EXPECT_EQ(service.targets().size() - asked_before, 2u);  // Alpha and its cover, no game after
        EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" + said));
        EXPECT_TRUE(rows().empty());
    }
    auto next = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->success, 3u);
}

TEST_F(MetadataJob, AsksForTheFileNameInComposedForm) {
    test::add_game(app, {.id = 1,
                         .name = "Aste\u0301rix & Obe\u0301lix",
                         .file_path = "/roms/Aste\u0301rix & Obe\u0301lix (Europe).sfc",
                         .console_id = "snes"});
    answer("Ast\u00E9rix & Ob\u00E9lix (Europe).sfc", {{200, found_body}});
    // Without this entry a request in decomposed form would get the default found body, and the
    // success count would be 1 either way. With it, such a request would count as not found.
    answer("Aste\u0301rix & Obe\u0301lix (Europe).sfc", {{200, R"({"response": {}})"}});
    auto summary = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->success, 1u);
    // Each é is sent as the two bytes C3 A9. The decomposed form would have sent a plain e
    // followed by CC 81.
    EXPECT_NE(service.targets().at(0).find("romnom=Ast%C3%A9rix+%26+Ob%C3%A9lix+%28Europe%29.sfc"), std::string::npos)
        << service.targets()[0];
}

TEST_F(MetadataJob, OneGameMakesNoPauseAndNothingToDoSendsNothing) {
    test::LogCapture logs;
    // With no game to look up, the command still returns a full summary of zeroes but emits
    // neither progress nor completion.
    auto empty = app.call("fetch_all_metadata");
    ASSERT_TRUE(empty.ok) << empty.json;
    EXPECT_EQ(
        empty.json,
        R"({"total_games":0,"success":0,"not_found":0,"errors":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_TRUE(app.events().events().empty());
    EXPECT_TRUE(logs.contains("korvane_lib::metadata|info|Aucun jeu sans métadonnées"));

    test::add_game(app, {.id = 1, .name = "Solo", .file_path = "/roms/solo.sfc", .console_id = "snes"});
    auto summary = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(summary);
    // Pauses come between games, so a single game has none.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(app.events().payloads("metadata_progress"),
              Texts{R"({"current_game":"Solo","processed":1,"total":1,"success":0})"});
}

TEST_F(MetadataJob, AFailedInsertionLeavesTheGameForTheNextRun) {
    test::LogCapture logs;
    test::add_game(app, {.id = 1, .name = "Refused", .file_path = "/roms/refused.sfc", .console_id = "snes"});
    // RAISE(ABORT) fails the insert with the given text, which ends up in the log line. The
    // failure counts as an error of this game and leaves no row behind.
    app.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'refus'); END");
    auto summary = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->errors, 1u);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(logs.contains("error|Erreur insert metadata 'Refused' : Erreur insertion metadata game_id=1 : refus"));
}

TEST_F(MetadataJob, OneGameLookupKeepsWhatItCannotImprove) {
    test::add_game(app, {.id = 1, .name = "Known", .file_path = "/roms/known.sfc", .console_id = "snes"});
    test::add_game(app, {.id = 2, .name = "Fresh", .file_path = "/roms/fresh.sfc", .console_id = "snes"});
    test::add_game(app, {.id = 3, .name = "Lost", .file_path = "/roms/lost.sfc", .console_id = "snes"});
    // This row holds more than the replies below can offer, and it must come out of three lookups
    // unchanged.
    app.exec(
        "INSERT INTO metadata (game_id, title, description, rating, artwork_path) VALUES "
        "(1, 'Known', 'Full text', 15.0, '/covers/1.webp')");
    const std::string kept = "1|Known|Full text|-|-|-|-|15|/covers/1.webp|0|1";

    // One reply is used per lookup: the 404 and the empty object are reported as success, the 503
    // as an error.
    answer("known.sfc", {{404, ""}, {503, ""}, {200, "{}"}});
    EXPECT_TRUE(fetch_metadata_for_game(app.db(), *app.state().cache, 1, services));
    auto outage = fetch_metadata_for_game(app.db(), *app.state().cache, 1, services);
    ASSERT_FALSE(outage);
    EXPECT_EQ(outage.error(), "Erreur HTTP ScreenScraper : 503 Service Unavailable");
    EXPECT_TRUE(fetch_metadata_for_game(app.db(), *app.state().cache, 1, services));
    EXPECT_EQ(rows(), Texts{kept});

    // A jeu that is present but null is taken as found with nothing in it, so the row has a region
    // and no title. Lost, whose response has no jeu at all, is not found and gets a row with its
    // name.
    answer("fresh.sfc", {{200, R"({"response": {"jeu": null}})"}});
    EXPECT_TRUE(fetch_metadata_for_game(app.db(), *app.state().cache, 2, services));
    answer("lost.sfc", {{200, R"({"response": {"game": 1}})"}});
    test::LogCapture logs;
    EXPECT_TRUE(fetch_metadata_for_game(app.db(), *app.state().cache, 3, services));
    EXPECT_TRUE(logs.contains("warning|Jeu non trouvé sur ScreenScraper : 'Lost'"));
    EXPECT_EQ(rows(), (Texts{kept, "2|-|-|-|-|-|world|-|-|0|1", "3|Lost|-|-|-|-|-|-|-|0|1"}));
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(MetadataJob, AnAnswerCutAfterAMediaAddressEchoesNoSecret) {
    store_sentinel_settings();
    test::add_game(app, {.id = 1, .name = "Cut", .file_path = "/roms/cut.sfc", .console_id = "snes"});
    // The body stops inside the url string, right after the secrets, so they are the last text the
    // parser read. Its error must give a position without quoting the input.
    answer("cut.sfc", {{200, R"({"response": {"jeu": {"medias": [{"type": "box-2D", "url": ")" + media("/m.png")}});
    test::LogCapture logs;
    auto one = fetch_metadata_for_game(app.db(), *app.state().cache, 1, services);
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().starts_with("Erreur parse JSON ScreenScraper : EOF while parsing a string at line 1"))
        << one.error();
    // The failed lookup stored no row, so the batch selects the same game and meets the same cut
    // body.
    auto all = fetch_all_metadata(handle, app.db(), *app.state().cache, services);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->errors, 1u);
    EXPECT_EQ(one.error().find("SENTINEL"), std::string::npos);
    EXPECT_TRUE(logs.contains("error|Erreur 'Cut' : Erreur parse JSON ScreenScraper : "));
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SENTINEL"), std::string::npos) << line;
    for (const auto& event : app.events().events()) EXPECT_EQ(event.payload.find("SENTINEL"), std::string::npos);
}

TEST_F(MetadataJob, UnknownGameIsRejectedWithoutARequest) {
    auto answer = app.call("fetch_metadata_for_game", R"({"gameId": 99})");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "Jeu id=99 introuvable");
    // The id is looked up in the library before anything is sent.
    EXPECT_TRUE(service.targets().empty());

    // Credentials are stored so that a network error quoting the request address would be caught.
    store_sentinel_settings();
    test::add_game(app, {.id = 4, .name = "Offline", .file_path = "/roms/offline.sfc", .console_id = "snes"});
    MetadataServices nowhere{"http://127.0.0.1:1", services.sleep};
    auto offline = fetch_metadata_for_game(app.db(), *app.state().cache, 4, nowhere);
    ASSERT_FALSE(offline);
    EXPECT_TRUE(offline.error().starts_with("Erreur réseau ScreenScraper : ")) << offline.error();
    EXPECT_EQ(offline.error().find("SENTINEL"), std::string::npos);
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace korvane
