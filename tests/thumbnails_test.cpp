/*
 * Checks how box art is found for games that lack it, from the file name to the stored cover. The
 * first tests pin the pure steps: candidate titles, tag and spelling variants, and escaping for
 * the address. The BoxArtJob tests then run the whole job against a local HTTP server that knows
 * two pictures, and compare its summary, events, requests, log lines and metadata rows. Games must
 * be inserted before run(), since the job picks its work from the database.
 */
#include <gtest/gtest.h>

#include "artwork_cache.h"
#include "support/http_server.h"
#include "support/images.h"
#include "support/log_level.h"
#include "support/test_env.h"
#include "thumbnails.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Titles = std::vector<std::string>;

// The order matters, as the job stops at the first picture it finds. For Castle Knights (Europe)
// (EnFrDe) the language tag is first rewritten as (En,Fr,De), then tags are dropped from the
// right, each title is followed by its apostrophe form, and the USA forms come last. Duplicates
// are kept, as with Bubble Ghosts, and a path without a file name gives an empty title before the
// game's name.
TEST(BoxArtNames, CandidatesFollowTheWorkedExamples) {
    struct Case {
        const char* file;
        const char* name;
        Titles candidates;
    } cases[] = {
        {"/r/Castle Knights (Europe) (EnFrDe).sfc", "Castle Knights",
         {"Castle Knights (Europe) (En,Fr,De)", "Castle Knight's (Europe) (En,Fr,De)", "Castle Knights (Europe)",
          "Castle Knight's (Europe)", "Castle Knights", "Castle Knight's", "Castle Knights (USA) (En,Fr,De)",
          "Castle Knight's (USA) (En,Fr,De)", "Castle Knights (USA)", "Castle Knight's (USA)"}},
        {"/r/Harbor Patrol (USA Europe) (Rev 1).md", "Harbor Patrol",
         {"Harbor Patrol (USA, Europe) (Rev 1)", "Harbor Patrol (USA, Europe)", "Harbor Patrol (USA Europe)",
          "Harbor Patrol"}},
        {"/r/Sky Racers (Europe, Australia).gba", "Sky Racers",
         {"Sky Racers (Europe, Australia)", "Sky Racer's (Europe, Australia)", "Sky Racers", "Sky Racer's",
          "Sky Racers (USA)", "Sky Racer's (USA)"}},
        {"/r/Bubble Ghosts.gb", "Bubble Ghosts", {"Bubble Ghosts", "Bubble Ghosts"}},
        {"/r/  Spaced Out .nes", "Other", {"Spaced Out", "Other"}},
        {"/r/Fox & Hounds Rally (Europe) [!].nes", "Fox & Hounds Rally",
         {"Fox & Hounds Rally (Europe)", "Fox & Hound's Rally (Europe)", "Fox & Hounds Rally",
          "Fox & Hound's Rally", "Fox & Hounds Rally (USA)", "Fox & Hound's Rally (USA)"}},
        {"/r/Game (Beta.sfc", "Game", {"Game"}},
        {"/r/Zap (Proto (2)) (Japan).sfc", "Zap",
         {"Zap (Proto (2)) (Japan)", "Zap (Proto (2))", "Zap"}},
        {"/r/", "Name only", {"", "Name only"}},
    };
    for (const auto& c : cases) EXPECT_EQ(thumbnail_name_candidates(c.file, c.name), c.candidates) << c.file;
}

// A tag group is split into languages only when it consists wholly of two-letter codes: EnFrDe
// becomes En,Fr,De, but EnFrD stays. Known regions separated by spaces get commas, while Rev 1 and
// groups that already have commas are unchanged.
TEST(BoxArtNames, TagGroupsAndVariants) {
    struct Group {
        const char* text;
        const char* normal;
    } groups[] = {
        {"EnFrDe", "En,Fr,De"}, {"EnFr", "En,Fr"},         {"En", "En"},           {"EnFrD", "EnFrD"},
        {"ÉnFr", "Én,Fr"},      {"USA Europe", "USA, Europe"}, {"USA  Japan", "USA, Japan"},
        {"Rev 1", "Rev 1"},     {"USA, Europe", "USA, Europe"}, {"NTSC PAL", "NTSC, PAL"}, {"USA", "USA"},
    };
    for (const auto& g : groups) EXPECT_EQ(normalize_tag_group(g.text), g.normal) << g.text;

    // No value means that the variant does not apply, so no extra candidate arises. Cars becomes
    // Car's, but Boss and Gas stay as they are. The region variant replaces the first whole group
    // that starts with Europe, so (Europe, Asia) becomes (USA); it needs the closing bracket and
    // the capital letter.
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

// Spaces, apostrophes and characters with a meaning in an address are escaped, while brackets,
// commas and é stay literal. A console without an archive folder, such as gbc here, gives no name.
TEST(BoxArtNames, AddressPartsAreEscaped) {
    EXPECT_EQ(encode_thumbnail_path("Castle Knight's (USA) (En,Fr,De)"), "Castle%20Knight%27s%20(USA)%20(En,Fr,De)");
    EXPECT_EQ(encode_thumbnail_path("Fox & Hounds #1 + ? 100% é"), "Fox%20%26%20Hounds%20%231%20%2B%20%3F%20100%25%20é");
    EXPECT_EQ(libretro_system_name("snes"), "Nintendo_-_Super_Nintendo_Entertainment_System");
    EXPECT_EQ(libretro_system_name("ps2"), "Sony_-_PlayStation_2");
    EXPECT_EQ(libretro_system_name("gbc"), std::nullopt);
}

// Member order counts here: the server's handler reads png and the event handle points into app,
// so both must be declared before their users and outlive them.
class BoxArtJob : public ::testing::Test {
protected:
    test::TestApp app;
    const std::string png = test::png_bytes(40, 60);
    test::HttpServer archive{[this](const httplib::Request& request, httplib::Response& response) {
        // The server library hands over the path already decoded, so it is compared with plain
        // spaces and ampersands, while targets() shows the escaped form that was requested.
        if (request.path.ends_with("/Named_Boxarts/Castle Knights (USA).png") ||
            request.path.ends_with("/Named_Boxarts/Fox & Hounds.png")) {
            response.set_content(png, "image/png");
        } else {
            response.status = 404;
            response.set_content("404: Not Found", "text/plain");
        }
    }};
    // The deleter does nothing because app owns the sink; a normal shared pointer would delete it
    // a second time.
    shell::AppHandle handle{std::shared_ptr<shell::EventSink>(&app.events(), [](shell::EventSink*) {})};
    fs::path folder() const { return app.home().data_dir() / "cache" / "artwork"; }

    // The values are pasted into the SQL text, so they must not contain a single quote. The file
    // path is only a name to derive titles from; no such file has to exist.
    void add_game(int id, const std::string& name, const std::string& file, const std::string& console) {
        app.exec("INSERT INTO games (id, name, file_path, console_id, added_at) VALUES (" + std::to_string(id) +
                 ", '" + name + "', '" + file + "', '" + console + "', '2024-01-01T00:00:00+00:00')");
    }
    std::expected<ArtworkSummary, std::string> run() {
        // Passes the local server's address, so run() sends its requests there.
        return fetch_missing_artwork(handle, app.db(), *app.state().cache, archive.base());
    }
    std::vector<std::string> payloads(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& e : app.events().named(event)) out.push_back(e.payload);
        return out;
    }
};

TEST_F(BoxArtJob, TriesCandidatesInOrderAndReportsEachGame) {
    test::LogCapture logs;
    test::DebugLevel debug("korvane_lib::metadata");
    // Only the fifth candidate, Castle Knights (USA), has a picture, so four misses come before
    // the hit and Castle Knight's (USA) is never requested.
    add_game(1, "Castle Knights", "/r/Castle Knights (Europe).sfc", "snes");
    add_game(2, "Bubble", "/r/Bubble.gb", "gb");
    // The console has no archive folder, so this game causes no request but still counts as
    // processed and not found.
    add_game(3, "Colour", "/r/Colour.gbc", "gbc");
    add_game(4, "Fox & Hounds", "/r/Fox & Hounds.nes", "nes");
    // Metadata without artwork leaves the game in the selection; its title and description must
    // survive the update.
    app.exec("INSERT INTO metadata (game_id, title, description) VALUES (4, 'Kept', 'desc')");

    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(nlohmann::ordered_json(*summary).dump(), R"({"total":4,"found":2,"not_found":2})");
    // Games are taken by name, not by id. Each event goes out before its own game is looked up, so
    // the hit for Castle Knights, the second game, first shows as found 1 in the third event.
    EXPECT_EQ(payloads("artwork_progress"),
              (Titles{R"({"current_game":"Bubble","found":0,"processed":1,"total":4})",
                      R"({"current_game":"Castle Knights","found":0,"processed":2,"total":4})",
                      R"({"current_game":"Colour","found":1,"processed":3,"total":4})",
                      R"({"current_game":"Fox & Hounds","found":1,"processed":4,"total":4})"}));
    EXPECT_EQ(payloads("artwork_complete"), Titles{R"({"total":4,"found":2,"not_found":2})"});

    const std::string snes = "/libretro-thumbnails/Nintendo_-_Super_Nintendo_Entertainment_System/master/Named_Boxarts/";
    const std::string gb = "/libretro-thumbnails/Nintendo_-_Game_Boy/master/Named_Boxarts/";
    // Eight requests: two for Bubble, whose file title and game name are the same, five for Castle
    // Knights, none for Colour and one for Fox & Hounds, which hits at once.
    EXPECT_EQ(archive.targets(),
              (Titles{gb + "Bubble.png", gb + "Bubble.png", snes + "Castle%20Knights%20(Europe).png",
                      snes + "Castle%20Knight%27s%20(Europe).png", snes + "Castle%20Knights.png",
                      snes + "Castle%20Knight%27s.png", snes + "Castle%20Knights%20(USA).png",
                      "/libretro-thumbnails/Nintendo_-_Nintendo_Entertainment_System/master/Named_Boxarts/"
                      "Fox%20%26%20Hounds.png"}));

    auto conn = app.db().lock();
    ASSERT_TRUE(conn);
    auto rows = (*conn)->prepare("SELECT game_id, title, description, artwork_path FROM metadata ORDER BY game_id");
    ASSERT_TRUE(rows);
    std::vector<std::string> seen;
    while (*rows->step()) {
        seen.push_back(std::to_string(*rows->integer(0)) + "|" + *rows->text(1) + "|" +
                       rows->text_or_none(2).value_or("-") + "|" + rows->text_or_none(3).value_or("-"));
    }
    // A miss also leaves a metadata row, with the game's name as title and no artwork path.
    EXPECT_EQ(seen, (Titles{"1|Castle Knights|-|" + (folder() / "1.webp").string(), "2|Bubble|-|-", "3|Colour|-|-",
                            "4|Kept|desc|" + (folder() / "4.webp").string()}));
    // The fragments start at the level, so they check the level along with the text.
    EXPECT_TRUE(logs.contains("info|Jaquette OK pour 'Castle Knights' (candidat: 'Castle Knights (USA)')"));
    EXPECT_TRUE(logs.contains("debug|404 pour candidat 'Bubble' : " + archive.base() + gb + "Bubble.png"));
    EXPECT_TRUE(logs.contains("debug|Aucune jaquette trouvée pour 'Bubble'"));
    EXPECT_FALSE(logs.contains("'Colour'"));
    EXPECT_TRUE(logs.contains("info|Jaquettes terminé : 2/4 trouvées"));
}

TEST_F(BoxArtJob, ExistingCoverFileIsReusedWithoutARequest) {
    add_game(5, "Stored", "/r/Stored (Europe).md", "md");
    fs::create_directories(folder());
    // The content is no real picture, yet the game counts as found: a file named after the game's
    // id is enough.
    std::ofstream(folder() / "5.webp") << "cover";
    auto summary = run();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->found, 1u);
    EXPECT_TRUE(archive.targets().empty());
}

TEST_F(BoxArtJob, NothingToDoSendsNoEventAndNoRequest) {
    test::LogCapture logs;
    // Goes through the dispatcher instead of run(), so the command's own JSON answer is checked
    // too. With no games selected, not even the completion event is sent.
    auto answer = app.call("fetch_missing_artwork");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"total":0,"found":0,"not_found":0})");
    EXPECT_TRUE(app.events().events().empty());
    EXPECT_TRUE(logs.contains("korvane_lib::metadata|info|Aucune jaquette manquante"));
}

// Each step breaks the job at an earlier point than the one before: reading a row, preparing the
// query, then taking the lock. The order cannot be turned round, because the earlier failure would
// hide the later one and a poisoned lock would make app.exec() throw.
TEST_F(BoxArtJob, SelectionErrorsRejectWithTheirTexts) {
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
    EXPECT_EQ(poisoned.error(), "Erreur lock DB : poisoned lock: another task failed inside");
    EXPECT_TRUE(app.events().events().empty());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST_F(BoxArtJob, CoverCountsAsFoundOnlyWhenItsRowIsUpdated) {
    test::LogCapture logs;
    add_game(5, "Stored", "/r/Stored.md", "md");
    fs::create_directories(folder());
    std::ofstream(folder() / "5.webp") << "cover";
    // Refusing the insert leaves the game without a metadata row, so the later update of its
    // artwork path touches no row even though the cover file exists.
    app.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'refus'); END");
    auto summary = run();
    ASSERT_TRUE(summary);
    // The game is in neither count, so found and not_found need not add up to total; the failure
    // appears as a warning and the run still succeeds.
    EXPECT_EQ(nlohmann::ordered_json(*summary).dump(), R"({"total":1,"found":0,"not_found":0})");
    EXPECT_TRUE(logs.contains("warning|Erreur update artwork 'Stored' : Erreur update artwork_path : aucune ligne "
                              "metadata pour game_id=5"));
}

}  // namespace
}  // namespace korvane
