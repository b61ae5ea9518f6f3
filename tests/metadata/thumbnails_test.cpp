#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "covers/cover_data_url_cache.h"
#include "testkit/game_rows.h"
#include "testkit/http_server.h"
#include "testkit/images.h"
#include "testkit/log_level.h"
#include "testkit/lost_service.h"
#include "testkit/mounts.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"
#include "metadata/rawg.h"
#include "metadata/screenscraper.h"
#include "metadata/thumbnails.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Titles = std::vector<std::string>;

// The normalized file title comes first, then tags are dropped from the right, and at the end come
// forms with Europe replaced by USA. An apostrophe form follows the title it is made from. Harbor
// Patrol also gets its group as written, "(USA Europe)", after the normalized one. A file without
// tags gives its trimmed stem and the game's name and no variants, and equal ones are kept twice.
// An unclosed group is cut off, a nested one is dropped as a whole.
TEST(BoxArtNames, CandidatesFollowTheWorkedExamples) {
    struct Case {
        const char* file;
        const char* name;
        Titles candidates;
    } cases[] = {
        {"/r/Castle Knights (Europe) (EnFrDe).sfc",
         "Castle Knights",
         {"Castle Knights (Europe) (En,Fr,De)", "Castle Knight's (Europe) (En,Fr,De)", "Castle Knights (Europe)",
          "Castle Knight's (Europe)", "Castle Knights", "Castle Knight's", "Castle Knights (USA) (En,Fr,De)",
          "Castle Knight's (USA) (En,Fr,De)", "Castle Knights (USA)", "Castle Knight's (USA)"}},
        {"/r/Harbor Patrol (USA Europe) (Rev 1).md",
         "Harbor Patrol",
         {"Harbor Patrol (USA, Europe) (Rev 1)", "Harbor Patrol (USA, Europe)", "Harbor Patrol (USA Europe)",
          "Harbor Patrol"}},
        {"/r/Sky Racers (Europe, Australia).gba",
         "Sky Racers",
         {"Sky Racers (Europe, Australia)", "Sky Racer's (Europe, Australia)", "Sky Racers", "Sky Racer's",
          "Sky Racers (USA)", "Sky Racer's (USA)"}},
        {"/r/Bubble Ghosts.gb", "Bubble Ghosts", {"Bubble Ghosts", "Bubble Ghosts"}},
        {"/r/  Spaced Out .nes", "Other", {"Spaced Out", "Other"}},
        {"/r/Fox & Hounds Rally (Europe) [!].nes",
         "Fox & Hounds Rally",
         {"Fox & Hounds Rally (Europe)", "Fox & Hound's Rally (Europe)", "Fox & Hounds Rally", "Fox & Hound's Rally",
          "Fox & Hounds Rally (USA)", "Fox & Hound's Rally (USA)"}},
        {"/r/Game (Beta.sfc", "Game", {"Game"}},
        {"/r/Zap (Proto (2)) (Japan).sfc", "Zap", {"Zap (Proto (2)) (Japan)", "Zap (Proto (2))", "Zap"}},
        {"/r/", "Name only", {"", "Name only"}},
        // Written decomposed ("e" and a combining accent), tried composed, as the archive names its files.
        {"/r/Aste\u0301rix (Europe).sfc",
         "Aste\u0301rix",
         {"Ast\u00E9rix (Europe)", "Ast\u00E9rix", "Ast\u00E9rix (USA)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(thumbnail_name_candidates(c.file, c.name), c.candidates) << c.file;
}

// Runs of two-letter codes are split with commas only if the whole group fits: the lone D leaves
// "EnFrD" untouched. Regions separated by spaces get commas, but "Rev 1" is no region list and
// stays.
TEST(BoxArtNames, TagGroupsAndVariants) {
    struct Group {
        const char* text;
        const char* normal;
    } groups[] = {
        {"EnFrDe", "En,Fr,De"},       {"EnFr", "En,Fr"},  {"En", "En"},
        {"EnFrD", "EnFrD"},           {"ÉnFr", "Én,Fr"},  {"USA Europe", "USA, Europe"},
        {"USA  Japan", "USA, Japan"}, {"Rev 1", "Rev 1"}, {"USA, Europe", "USA, Europe"},
        {"NTSC PAL", "NTSC, PAL"},    {"USA", "USA"},
    };
    for (const auto& g : groups) EXPECT_EQ(normalize_tag_group(g.text), g.normal) << g.text;

    // The apostrophe goes before a final s in the words that qualify, all at once, and spacing is
    // kept: "Cars  Zoos" keeps its two spaces. "Boss", "Gas" and "Bros." followed by a full stop
    // are left alone. The USA form replaces the first group starting with Europe as a whole, so
    // "(Europe, Asia)" becomes "(USA)"; a later group stays, and lower case or an unclosed group
    // gives no variant.
    struct Variant {
        const char* text;
        std::optional<std::string> apostrophe;
        std::optional<std::string> usa;
    } variants[] = {
        {"Knights (Bros)", "Knight's (Bro's)", std::nullopt},
        {"Boss Bros. Fun", std::nullopt, std::nullopt},
        {"Cars  Zoos", "Car's  Zoo's", std::nullopt},
        {"Ruße Éclairs", "Ruße Éclair's", std::nullopt},
        {"Gas (Europe) (Europe, Asia)", std::nullopt, "Gas (USA) (Europe, Asia)"},
        {"Tale (Europe, Asia)", std::nullopt, "Tale (USA)"},
        {"Open (Europe", std::nullopt, std::nullopt},
        {"Lab (europe)", std::nullopt, std::nullopt},
    };
    for (const auto& v : variants) {
        EXPECT_EQ(apostrophe_variant(v.text), v.apostrophe) << v.text;
        EXPECT_EQ(europe_to_usa_variant(v.text), v.usa) << v.text;
    }
}

// Each replaced character becomes one underscore, with no merging: "AC/DC: " turns into "AC_DC_ ".
// Characters such as #, + and % stay in the name and are left for the address encoding. The
// replacement must come before the encoding: the other way round, ? would already be %3F and the
// address would name a file the archive does not have.
TEST(BoxArtNames, ArchiveFileTitlesReplaceWhatItsFileNamesCannotHold) {
    const std::pair<const char*, const char*> titles[] = {
        {"Mario & Luigi - Superstar Saga (USA)", "Mario _ Luigi - Superstar Saga (USA)"},
        {"Ren & Stimpy Show, The - Veediots! (USA)", "Ren _ Stimpy Show, The - Veediots! (USA)"},
        {"Q*bert (USA)", "Q_bert (USA)"},
        {"Who Wants to Be a Millionaire? (USA)", "Who Wants to Be a Millionaire_ (USA)"},
        {"AC/DC: `Live` <1> \\ |2|", "AC_DC_ _Live_ _1_ _ _2_"},
        {"Knight's #1 + 100% (Europe) [!] é", "Knight's #1 + 100% (Europe) [!] é"},
    };
    for (const auto& [title, file] : titles) EXPECT_EQ(archive_file_title(title), file) << title;
    EXPECT_EQ(encode_thumbnail_path(archive_file_title("Who Wants to Be a Millionaire? (USA)")),
              "Who%20Wants%20to%20Be%20a%20Millionaire_%20(USA)");
}

// Without escaping, # would start a fragment and ? a query, cutting the file name short.
// Parentheses and commas pass unchanged, and so do the bytes of é.
TEST(BoxArtNames, AddressPartsAreEscaped) {
    EXPECT_EQ(encode_thumbnail_path("Castle Knight's (USA) (En,Fr,De)"), "Castle%20Knight%27s%20(USA)%20(En,Fr,De)");
    EXPECT_EQ(encode_thumbnail_path("Fox & Hounds #1 + ? 100% é"),
              "Fox%20%26%20Hounds%20%231%20%2B%20%3F%20100%25%20é");
    EXPECT_EQ(libretro_system_name("snes"), "Nintendo_-_Super_Nintendo_Entertainment_System");
    EXPECT_EQ(libretro_system_name("ps2"), "Sony_-_PlayStation_2");
    EXPECT_EQ(libretro_system_name("gbc"), std::nullopt);
}

// Runs the job against a local archive whose answers are scripted by the members below. The
// server's handler reads them on another thread, so a test that changes them after requests have
// been made takes script_mutex. They are declared before archive, and archive before services,
// because the handler uses the former and services needs the server's address.
class BoxArtJob : public ::testing::Test {
protected:
    test::TestApp app;
    const std::string png = test::png_bytes(40, 60);
    std::mutex script_mutex;
    std::set<std::string> boxarts = {"Castle Knights (USA).png", "Fox _ Hounds.png"};  // the archive's files
    std::map<std::string, int> busy;  // file name: how many 429 answers come before the real one
    std::optional<std::string> retry_after = "1";
    std::optional<int> granted;  // the requests answered before every other is limited
    test::HttpServer archive{[this](const httplib::Request& request, httplib::Response& response) {
        // Held for the whole answer, because the handler also counts down granted and busy.
        std::lock_guard lock(script_mutex);
        const std::string file = request.path.substr(request.path.rfind('/') + 1);
        // With granted = 1 the first request compares 1 and is answered, the second compares 0 and
        // is limited, as are the later ones. Without a value there is no budget. A request refused
        // here leaves busy as it was.
        const bool over_budget = granted && (*granted)-- <= 0;
        if (over_budget || busy[file] > 0) {
            if (!over_budget) --busy[file];
            response.status = 429;
            if (retry_after) response.set_header("Retry-After", *retry_after);
        } else if (boxarts.contains(file)) {
            response.set_content(png, "image/png");
        } else {
            response.status = 404;
            response.set_content("404: Not Found", "text/plain");
        }
    }};
    std::vector<std::chrono::milliseconds> sleeps;
    // Pauses are recorded instead of slept, so tests can check the waits without taking that long.
    ThumbnailServices services{archive.base(), [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); }};
    shell::AppHandle handle = app.handle();
    fs::path folder() const { return app.home().cover_dir(); }

    std::expected<CoverFetchSummary, std::string> run() {
        return fetch_missing_artwork(handle, app.db(), *app.state().cache, services);
    }
};

// Games are taken by name, not by id: Bubble, id 2, comes first. A progress event is sent before
// its game is searched, so Castle Knights is counted from Colour's event on, and the last cover
// shows only in the summary. Colour's console has no archive folder: it counts as not found
// without a request. A game without a metadata row gets one titled with its name, while the
// existing title and description of game 4 are kept.
TEST_F(BoxArtJob, TriesCandidatesInOrderAndReportsEachGame) {
    test::LogCapture logs;
    test::DebugLevel debug("korvane_lib::metadata");
    test::add_game(
        app, {.id = 1, .name = "Castle Knights", .file_path = "/r/Castle Knights (Europe).sfc", .console_id = "snes"});
    test::add_game(app, {.id = 2, .name = "Bubble", .file_path = "/r/Bubble.gb", .console_id = "gb"});
    test::add_game(app, {.id = 3, .name = "Colour", .file_path = "/r/Colour.gbc", .console_id = "gbc"});
    test::add_game(app, {.id = 4, .name = "Fox & Hounds", .file_path = "/r/Fox & Hounds.nes", .console_id = "nes"});
    app.exec("INSERT INTO metadata (game_id, title, description) VALUES (4, 'Kept', 'desc')");

    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        nlohmann::ordered_json(*summary).dump(),
        R"({"total":4,"found":2,"not_found":2,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_EQ(app.events().payloads("artwork_progress"),
              (Titles{R"({"current_game":"Bubble","found":0,"processed":1,"total":4})",
                      R"({"current_game":"Castle Knights","found":0,"processed":2,"total":4})",
                      R"({"current_game":"Colour","found":1,"processed":3,"total":4})",
                      R"({"current_game":"Fox & Hounds","found":1,"processed":4,"total":4})"}));
    EXPECT_EQ(
        app.events().payloads("artwork_complete"),
        Titles{
            R"({"total":4,"found":2,"not_found":2,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})"});

    const std::string snes =
        "/libretro-thumbnails/Nintendo_-_Super_Nintendo_Entertainment_System/master/Named_Boxarts/";
    const std::string gb = "/libretro-thumbnails/Nintendo_-_Game_Boy/master/Named_Boxarts/";
    // Bubble is asked twice because file and name give the same candidate. Castle Knights stops at
    // its fifth candidate, the first one the archive holds, and the ones after it are not asked.
    EXPECT_EQ(archive.targets(),
              (Titles{gb + "Bubble.png", gb + "Bubble.png", snes + "Castle%20Knights%20(Europe).png",
                      snes + "Castle%20Knight%27s%20(Europe).png", snes + "Castle%20Knights.png",
                      snes + "Castle%20Knight%27s.png", snes + "Castle%20Knights%20(USA).png",
                      "/libretro-thumbnails/Nintendo_-_Nintendo_Entertainment_System/master/Named_Boxarts/"
                      "Fox%20_%20Hounds.png"}));

    auto conn = app.db().lock();
    ASSERT_TRUE(conn);
    auto rows = (*conn)->prepare("SELECT game_id, title, description, artwork_path FROM metadata ORDER BY game_id");
    ASSERT_TRUE(rows);
    std::vector<std::string> seen;
    while (*rows->step()) {
        seen.push_back(std::to_string(*rows->integer(0)) + "|" + *rows->text(1) + "|" +
                       rows->text_or_none(2).value_or("-") + "|" + rows->text_or_none(3).value_or("-"));
    }
    EXPECT_EQ(seen, (Titles{"1|Castle Knights|-|" + (folder() / "1.webp").string(), "2|Bubble|-|-", "3|Colour|-|-",
                            "4|Kept|desc|" + (folder() / "4.webp").string()}));
    // The log names the candidate as a title, before characters are replaced for the archive's
    // file name.
    EXPECT_TRUE(logs.contains("info|Jaquette OK pour 'Castle Knights' (candidat: 'Castle Knights (USA)')"));
    EXPECT_TRUE(logs.contains("debug|404 pour candidat 'Bubble' : " + archive.base() + gb + "Bubble.png"));
    EXPECT_TRUE(logs.contains("debug|Aucune jaquette trouvée pour 'Bubble'"));
    EXPECT_FALSE(logs.contains("'Colour'"));
    EXPECT_TRUE(logs.contains("info|Jaquettes terminé : 2/4 trouvées"));
}

// The base address is read from the environment when the services are built, with the built-in one
// as default. The command builds its own services and does not see the fixture's, so requests
// reaching this archive prove that the variable was followed.
TEST_F(BoxArtJob, TheCommandAsksTheArchiveTheEnvironmentNames) {
    {
        // The inner block ends this override before the variable is set again further down.
        test::ScopedEnv unset(thumbnails_url_variable, nullptr);
        EXPECT_EQ(ThumbnailServices{}.base, thumbnails_default_base);
    }
    // The other services' addresses are named the same way.
    using Named = std::tuple<const char*, const char*, std::string (*)()>;
    for (const auto& [variable, built_in, base] :
         {Named{screenscraper_url_variable, screenscraper_default_base, &screenscraper_base},
          Named{rawg_url_variable, rawg_default_base, &rawg_base}}) {
        {
            test::ScopedEnv unset(variable, nullptr);
            EXPECT_EQ(base(), built_in);
        }
        test::ScopedEnv named(variable, "http://127.0.0.1:9");
        EXPECT_EQ(base(), "http://127.0.0.1:9");
    }
    test::ScopedEnv address(thumbnails_url_variable, archive.base());
    test::add_game(app, {.id = 1, .name = "Bubble", .file_path = "/r/Bubble.gb", .console_id = "gb"});
    const auto answer = app.call("fetch_missing_artwork");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(archive.targets(),
              (Titles{2, "/libretro-thumbnails/Nintendo_-_Game_Boy/master/Named_Boxarts/Bubble.png"}));
}

// Each game is found with its first request, so four games make four targets, in order of name.
// Asking with the original character, or trying another candidate before the replaced one, would
// change the list.
TEST_F(BoxArtJob, FindsTheArchiveFilesOfTitlesHoldingReplacedCharacters) {
    const Titles files = {"Mario _ Luigi - Superstar Saga (USA).png", "Q_bert (USA).png",
                          "Ren _ Stimpy Show, The - Veediots! (USA).png", "Who Wants to Be a Millionaire_ (USA).png"};
    boxarts.insert(files.begin(), files.end());
    test::add_game(app, {.id = 1,
                         .name = "Mario & Luigi - Superstar Saga",
                         .file_path = "/r/Mario & Luigi - Superstar Saga (USA).gba",
                         .console_id = "gba"});
    test::add_game(app, {.id = 2, .name = "Q*bert", .file_path = "/r/Q*bert (USA).nes", .console_id = "nes"});
    test::add_game(app, {.id = 3,
                         .name = "Ren & Stimpy Show, The - Veediots!",
                         .file_path = "/r/Ren & Stimpy Show, The - Veediots! (USA).sfc",
                         .console_id = "snes"});
    test::add_game(app, {.id = 4,
                         .name = "Who Wants to Be a Millionaire?",
                         .file_path = "/r/Who Wants to Be a Millionaire? (USA).bin",
                         .console_id = "ps1"});
    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->found, 4u);
    Titles asked;
    for (const auto& target : archive.targets()) asked.push_back(target.substr(target.rfind('/') + 1));
    EXPECT_EQ(asked, (Titles{"Mario%20_%20Luigi%20-%20Superstar%20Saga%20(USA).png", "Q_bert%20(USA).png",
                             "Ren%20_%20Stimpy%20Show,%20The%20-%20Veediots!%20(USA).png",
                             "Who%20Wants%20to%20Be%20a%20Millionaire_%20(USA).png"}));
}

TEST_F(BoxArtJob, ARateLimitedCandidateIsAskedAgainOnceItsRetryAfterHasPassed) {
    ThumbnailServices waiting{archive.base()};  // the threads really sleep
    boxarts.insert("Bubble.png");
    busy["Bubble.png"] = 1;
    test::add_game(app, {.id = 1, .name = "Bubble", .file_path = "/r/Bubble.gb", .console_id = "gb"});
    auto summary = fetch_missing_artwork(handle, app.db(), *app.state().cache, waiting);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->found, 1u);
    const auto requests = archive.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, requests[1].target);
    EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::seconds(1));
}

// A Retry-After applies to the whole run and not just to the candidate that got it. With "2", four
// requests give three pauses of two seconds: none before the first, and none after the fourth,
// which ends the run. Both games count as limited, including in the rows where Bravo was not
// reached.
TEST_F(BoxArtJob, EveryRequestAfterARateLimitedAnswerWaitsWithinTheBound) {
    using namespace std::chrono_literals;
    test::add_game(app, {.id = 1, .name = "Alpha", .file_path = "/r/Alpha.gb", .console_id = "gb"});
    test::add_game(app, {.id = 2, .name = "Bravo", .file_path = "/r/Bravo.gb", .console_id = "gb"});
    // Four limited answers in a row end the run, whatever the archive asks to wait.
    struct Case {
        std::optional<std::string> retry_after;
        std::chrono::milliseconds wait;  // before each request but the first
        std::size_t requests;
    } cases[] = {
        {"2", 2s, 4},                          // Alpha's two candidates, each asked twice
        {"3600", longest_rate_limit_wait, 4},  // far beyond the bound
        {"Wed, 21 Oct 2099 07:28:00 GMT", longest_rate_limit_wait, 4},
        {std::nullopt, 0ms, 4},  // no wait asked: the next candidate at once, Bravo's included
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retry_after.value_or("none"));
        app.exec("DELETE FROM metadata");
        sleeps.clear();
        const auto asked_before = archive.targets().size();
        {
            std::lock_guard lock(script_mutex);
            retry_after = c.retry_after;
            busy = {{"Alpha.png", 100}, {"Bravo.png", 100}};
        }
        auto summary = run();
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(
            nlohmann::ordered_json(*summary).dump(),
            R"({"total":2,"found":0,"not_found":0,"rate_limited":2,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
        EXPECT_EQ(archive.targets().size() - asked_before, c.requests);
        const std::size_t waits = c.wait > 0ms ? c.requests - 1 : 0;
        EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(waits, c.wait));
    }
}

// The count of limited answers starts again after a served one. Games 1 to 3 take two requests and
// one pause each; Game 04 then has its two candidates limited twice each, four in a row. That
// makes 10 requests and 6 pauses. Without the restart, Game 04's first limited answer would be the
// fourth and end the run after 7 requests. The summary counts the 17 games without an outcome,
// asked or not.
TEST_F(BoxArtJob, AnArchiveThatKeepsLimitingEndsTheRunAsLimitedAndLeavesTheRestForTheNextRun) {
    test::LogCapture logs;
    // The first three games are limited once each, then served: the limited answers are not in a row.
    for (int id = 1; id <= 20; ++id) {
        // The two digits make the order of names equal the order of ids; "Game 10" would otherwise
        // come before "Game 2".
        const std::string name = fmt::format("Game {:02}", id);
        test::add_game(app, {.id = id, .name = name, .file_path = "/r/" + name + ".gb", .console_id = "gb"});
        boxarts.insert(name + ".png");
        busy[name + ".png"] = id <= 3 ? 1 : 1000;
    }
    auto limited = run();
    ASSERT_TRUE(limited) << limited.error();
    const std::string summary =
        R"({"total":20,"found":3,"not_found":0,"rate_limited":17,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})";
    EXPECT_EQ(nlohmann::ordered_json(*limited).dump(), summary);
    EXPECT_EQ(app.events().payloads("artwork_complete"), Titles{summary});
    EXPECT_EQ(app.events().payloads("artwork_progress").size(), 4u);  // no game after the one the run stopped on
    EXPECT_EQ(archive.targets().size(), 3u * 2 + 4);
    EXPECT_EQ(sleeps.size(), 3u * 1 + 3);
    EXPECT_TRUE(
        logs.contains("korvane_lib::metadata|warning|L'archive des jaquettes limite les requêtes : 17 jeux "
                      "restent à traiter, réessayez plus tard"));
    EXPECT_TRUE(logs.contains("info|Jaquettes terminé : 3/20 trouvées"));

    // Once the archive answers again, the next run takes the games that were left.
    {
        std::lock_guard lock(script_mutex);
        busy.clear();
    }
    auto next = run();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(
        nlohmann::ordered_json(*next).dump(),
        R"({"total":17,"found":17,"not_found":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
}

// A file that cannot be written would fail for the next games as well, so the run ends after one
// download. The game is neither found nor not found, and the reason goes into save_error and the
// log. No search is recorded either, so the games keep their place for the next run.
TEST_F(BoxArtJob, ACoverFolderThatRefusesTheFileStopsTheRunAndSaysWhy) {
    test::LogCapture logs;
    for (int id = 1; id <= 6; ++id) {
        const std::string name = fmt::format("Game {}", id);
        test::add_game(app, {.id = id, .name = name, .file_path = "/r/" + name + ".gb", .console_id = "gb"});
        boxarts.insert(name + ".png");
    }
    for (const auto& refusal : test::disk_refusals) {
        SCOPED_TRACE(refusal.disk);
        app.exec("DELETE FROM metadata");
        // Targets and events pile up over the refusals, so the checks compare differences.
        const auto asked_before = archive.targets().size();
        const auto events_before = app.events().payloads("artwork_progress").size();
        // Lives for one pass of the loop, so the folder accepts files again before the next
        // refusal and before the last run below.
        test::RefusingDisk disk(folder(), refusal);
        auto summary = run();
        ASSERT_TRUE(summary) << summary.error();
        const std::string said = std::string("Les jaquettes ne peuvent pas être enregistrées : ") + refusal.reason;
        // The message is pasted into the JSON unescaped, so this works as long as the reason holds
        // no quote, backslash or control character.
        EXPECT_EQ(
            nlohmann::ordered_json(*summary).dump(),
            R"({"total":6,"found":0,"not_found":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":")" +
                said + R"("})");
        EXPECT_EQ(archive.targets().size() - asked_before, 1u);  // the first download, and no other
        EXPECT_EQ(app.events().payloads("artwork_progress").size() - events_before, 1u);
        EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" + said));
    }
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM metadata WHERE artwork_path IS NOT NULL"), Titles{"0"});
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM cover_searches"), Titles{"0"});

    // Once the folder takes files again, the next run stores every cover.
    auto next = run();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->found, 6u);
}

// A stand-in archive granting one request per run, fewer than the candidates of each game it has no cover for,
// and 429 after: a game it answered about goes after the others, so each run gets further.
TEST_F(BoxArtJob, EachRunTriesFirstTheGamesNotTriedYetThenThoseTriedLongestAgo) {
    for (const char* name : {"A1", "A2", "A3", "Z1", "Z2"}) {
        test::add_game(app, {.name = name, .file_path = fmt::format("/r/{}.gb", name), .console_id = "gb"});
    }
    boxarts = {"Z1.png", "Z2.png"};
    // With no Retry-After, the limited requests follow one another without a pause.
    retry_after.reset();
    Titles first_asked;
    std::vector<std::uint32_t> found;
    for (int period = 0; period < 5; ++period) {
        const auto asked_before = archive.targets().size();
        {
            std::lock_guard lock(script_mutex);
            granted = 1;
        }
        auto summary = run();
        ASSERT_TRUE(summary) << summary.error();
        // Targets of earlier runs stay in the list; this index is the first request of the current
        // run.
        const std::string first = archive.targets().at(asked_before);
        first_asked.push_back(first.substr(first.rfind('/') + 1));
        found.push_back(summary->found);
    }
    EXPECT_EQ(first_asked, (Titles{"A1.png", "A2.png", "A3.png", "Z1.png", "Z2.png"}));
    EXPECT_EQ(found, (std::vector<std::uint32_t>{0, 0, 0, 1, 1}));
}

TEST_F(BoxArtJob, AnArchiveThatNeverAnswersEndsTheRunAfterAFewRequestsAndSaysSo) {
    using namespace std::chrono_literals;
    EXPECT_EQ(ThumbnailServices{}.timeout, http::request_timeout);
    test::LogCapture logs;
    test::SilentServer silent;
    // The new value is built completely before it is assigned, so the fixture's recording sleep
    // carries over. The 50 ms limit keeps three time-outs short.
    services = {silent.base(), services.sleep, 50ms};
    // The Europe tag gives Alpha three candidates, "Alpha (Europe)", "Alpha" and "Alpha (USA)",
    // enough to reach the limit of three time-outs within one game. Bravo and Charlie count as
    // unanswered without having been asked.
    test::add_game(app, {.id = 1, .name = "Alpha", .file_path = "/r/Alpha (Europe).gb", .console_id = "gb"});
    test::add_game(app, {.id = 2, .name = "Bravo", .file_path = "/r/Bravo.gb", .console_id = "gb"});
    test::add_game(app, {.id = 3, .name = "Charlie", .file_path = "/r/Charlie.gb", .console_id = "gb"});
    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        nlohmann::ordered_json(*summary).dump(),
        R"({"total":3,"found":0,"not_found":0,"rate_limited":0,"unanswered":3,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_EQ(app.events().payloads("artwork_progress").size(), 1u);  // Alpha's candidates used up the tries
    EXPECT_TRUE(
        logs.contains("korvane_lib::metadata|warning|L'archive des jaquettes ne répond pas : 3 jeux restent à "
                      "traiter, réessayez plus tard"));
    // Nothing was answered: the next run starts with the same games.
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM cover_searches"), Titles{"0"});
}

// The archive holds every cover; after 8 answers it refuses connections or answers a server error to everything;
// or it never answers at all.
TEST_F(BoxArtJob, AnArchiveLostPartWayStopsTheRunAndLeavesTheGamesItWasNotAskedAboutForTheNextRun) {
    for (int id = 1; id <= 30; ++id) {
        const std::string name = fmt::format("Game {:02}", id);
        test::add_game(app, {.id = id, .name = name, .file_path = "/r/" + name + ".gb", .console_id = "gb"});
        boxarts.insert(name + ".png");
    }
    const auto serve = [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(png, "image/png");
    };
    for (const auto& breakdown : test::breakdowns) {
        SCOPED_TRACE(breakdown.name);
        // Brings the library back to 30 games without covers. The folder has to go as well: a
        // cover file left from the previous pass would be reused without a request, and the lost
        // service would not be asked about that game.
        app.exec("DELETE FROM metadata; DELETE FROM cover_searches");
        fs::remove_all(folder());
        test::LogCapture logs;
        test::LostService lost(serve, 8, breakdown);
        services = {lost.base(), services.sleep, lost.timeout()};
        auto summary = run();
        ASSERT_TRUE(summary) << summary.error();
        // A negative status marks the breakdown in which no request is answered, so no cover is
        // found; in the others the first 8 games are served. That leaves 30 or 22 games for the
        // next run.
        const std::uint32_t found = breakdown.status < 0 ? 0 : 8;
        nlohmann::ordered_json expected = {{"total", 30}, {"found", found}, {"not_found", 0}};
        // Adds the remaining counts to the three above, with the games left under the one that
        // fits the breakdown. The key order matters here, because the event is compared as text.
        expected.update(lost.games_left(30 - found));
        EXPECT_EQ(nlohmann::ordered_json(*summary), expected);
        EXPECT_EQ(app.events().payloads("artwork_complete").back(), expected.dump());
        EXPECT_TRUE(logs.contains("korvane_lib::metadata|warning|" +
                                  stopped_run_text("L'archive des jaquettes", breakdown.outcome, 30 - found)));
        // The games it was not asked about are recorded as nothing, and the next run starts with them.
        EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM cover_searches"), Titles{"0"});
        // Leaving out the third member brings back the default timeout along with the working
        // archive.
        services = {archive.base(), services.sleep};
        auto next = run();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->total, 30 - found);
        EXPECT_EQ(next->found, 30 - found);
    }
}

// One request in two is left unanswered, a quick 404 between them: the time-outs add up over the run.
TEST_F(BoxArtJob, UnansweredRequestsCountOverTheWholeRun) {
    using namespace std::chrono_literals;
    test::LogCapture logs;
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
        test::add_game(app, {.name = name, .file_path = fmt::format("/r/{}.gb", name), .console_id = "gb"});
    }
    // Declared before the server, so it is still there when the server and its handlers are
    // destroyed.
    test::HeldRequests held;
    int asked = 0;
    test::HttpServer every_other([&](const httplib::Request&, httplib::Response& response) {
        if (++asked % 2 == 0) held.hold();
        response.status = 404;
    });
    services = {every_other.base(), services.sleep, 2000ms};  // long beside a quick 404, short enough for a test
    auto summary = run();
    // Released before the first assertion, which may leave the test early: a handler still held
    // would keep the server from shutting down.
    held.release();
    ASSERT_TRUE(summary) << summary.error();
    // Each game's two candidates: a 404, then no answer; the third time-out ends the run, on Charlie.
    EXPECT_EQ(
        nlohmann::ordered_json(*summary).dump(),
        R"({"total":5,"found":0,"not_found":0,"rate_limited":0,"unanswered":5,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_EQ(every_other.targets().size(), 6u);
    EXPECT_EQ(app.events().payloads("artwork_progress").size(), 3u);
    EXPECT_TRUE(logs.contains("L'archive des jaquettes ne répond pas : 5 jeux restent"));
}

// A refused connection is counted apart from a time-out, under unreachable. A game whose
// candidates got no answer is not counted as not found, since nothing is known about its cover.
TEST_F(BoxArtJob, AnArchiveThatCannotBeReachedLeavesTheGameForALaterRunAndRecordsNoSearch) {
    services = {"http://127.0.0.1:1", services.sleep};
    test::add_game(app, {.id = 1, .name = "Alpha", .file_path = "/r/Alpha.gb", .console_id = "gb"});
    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(
        nlohmann::ordered_json(*summary).dump(),
        R"({"total":1,"found":0,"not_found":0,"rate_limited":0,"unanswered":0,"unreachable":1,"server_errors":0,"save_error":null})");
    // Nothing was answered: the game keeps its place, and the library is not written.
    EXPECT_EQ(test::table_rows(app.db(), "SELECT COUNT(*) FROM cover_searches"), Titles{"0"});
}

// The first candidate, with the language tag, is a 404; the second, with Europe alone, is the hit.
// The name has to be composed before the request, because the archive compares bytes and "e" plus
// a combining accent differs from the single character.
TEST_F(BoxArtJob, FindsTheArchiveFileOfANameWrittenDecomposed) {
    boxarts.insert("Ast\u00E9rix _ Ob\u00E9lix (Europe).png");
    // The file's name and the game's as a Mac writes them: "e" then a combining acute accent.
    test::add_game(app, {.id = 1,
                         .name = "Aste\u0301rix & Obe\u0301lix",
                         .file_path = "/r/Aste\u0301rix & Obe\u0301lix (Europe) (En,Fr,De).sfc",
                         .console_id = "snes"});
    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->found, 1u);
    const auto asked = archive.targets();
    ASSERT_FALSE(asked.empty());
    // encode_thumbnail_path leaves the bytes of é alone, so these lower-case escapes are added
    // after it.
    EXPECT_EQ(asked.back().substr(asked.back().rfind('/') + 1), "Ast%c3%a9rix%20_%20Ob%c3%a9lix%20(Europe).png");
}

TEST_F(BoxArtJob, ExistingCoverFileIsReusedWithoutARequest) {
    test::add_game(app, {.id = 5, .name = "Stored", .file_path = "/r/Stored (Europe).md", .console_id = "md"});
    fs::create_directories(folder());
    // The name is the game's id, which is how the job recognizes a stored cover; the content is no
    // image and still counts. The temporary stream closes at the end of the statement, so the file
    // is complete before run().
    std::ofstream(folder() / "5.webp") << "cover";
    auto summary = run();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->found, 1u);
    EXPECT_TRUE(archive.targets().empty());
}

// With no game to treat the job returns a summary of zeros early, without even the
// artwork_complete event a run with games ends with.
TEST_F(BoxArtJob, NothingToDoSendsNoEventAndNoRequest) {
    test::LogCapture logs;
    auto answer = app.call("fetch_missing_artwork");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(
        answer.json,
        R"({"total":0,"found":0,"not_found":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_TRUE(app.events().events().empty());
    EXPECT_TRUE(logs.contains("korvane_lib::metadata|info|Aucune jaquette manquante"));
}

// The failures are provoked in the reverse of the order in which the job meets them: reading rows,
// preparing the query, taking the lock. Each new fault strikes earlier and hides the one before,
// so the database need not be repaired in between. All three come before the first event.
TEST_F(BoxArtJob, SelectionErrorsRejectWithTheirTexts) {
    // Raw SQL: test::add_game cannot store a BLOB name.
    app.exec("INSERT INTO games (id, name, file_path, console_id, added_at) VALUES (1, X'FF', 'b', 'snes', 'x')");
    auto unreadable = run();
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Erreur collect : ")) << unreadable.error();
    app.exec("DROP TABLE metadata");
    auto dropped = run();
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().starts_with("Erreur prepare : ")) << dropped.error();
    app.db().conn().poison();
    auto poisoned = run();
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), test::poisoned_lock_error("Erreur lock DB : "));
    EXPECT_TRUE(app.events().events().empty());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The cover file exists, but the trigger refuses the metadata row that would hold its path, so the
// update matches no row. The game then appears under no count but total, and the warning in the
// log is the sign of what happened.
TEST_F(BoxArtJob, CoverCountsAsFoundOnlyWhenItsRowIsUpdated) {
    test::LogCapture logs;
    test::add_game(app, {.id = 5, .name = "Stored", .file_path = "/r/Stored.md", .console_id = "md"});
    fs::create_directories(folder());
    std::ofstream(folder() / "5.webp") << "cover";
    app.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'refus'); END");
    auto summary = run();
    ASSERT_TRUE(summary);
    EXPECT_EQ(
        nlohmann::ordered_json(*summary).dump(),
        R"({"total":1,"found":0,"not_found":0,"rate_limited":0,"unanswered":0,"unreachable":0,"server_errors":0,"save_error":null})");
    EXPECT_TRUE(
        logs.contains("warning|Erreur update artwork 'Stored' : Erreur update artwork_path : aucune ligne "
                      "metadata pour game_id=5"));
}

}  // namespace
}  // namespace korvane
