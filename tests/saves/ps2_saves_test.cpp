/*
 * Checks how PCSX2 state files become save slots: a stem is split into a base and a slot number,
 * the base is matched to a game, and matches in the sstates folder become rows that later commands
 * answer from. The table tests call the helpers directly, while the fixture tests run app commands
 * over a temporary folder and read back rows and log lines. The indexing test is one long sequence
 * over the same folder and database, so its steps can't be reordered.
 */
#include <gtest/gtest.h>

#include "saves/ps2_saves.h"
#include "saves/save_slots.h"
#include "saves/saves.h"
#include "testkit/saves_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test::saves;
using test::TestApp;

// Slot 1 has a row and its file, slot 2 a row whose file is gone, slot 3 no row at all. The last
// two fail with different messages, and only the load that succeeds is logged.
TEST_F(SavesTest, LoadChecksPlayStation2Files) {
    const auto game = add_game("Course", "ps2", roms / "Course.iso");
    const auto present = tmp.path() / "sstates" / "Course.01.p2s";
    write_file(present);
    add_row(game, 1, present);
    add_row(game, 2, tmp.path() / "sstates" / "gone.p2s");
    test::LogCapture log;
    struct Case {
        std::int64_t slot;
        std::optional<std::string> error;
    } cases[] = {
        {1, std::nullopt},
        {2, "Fichier .p2s introuvable : " + (tmp.path() / "sstates" / "gone.p2s").string()},
        {3, "Save state PS2 slot 3 introuvable"},
    };
    for (const auto& c : cases) {
        auto answer = app.call("load_save_state", slot_arg(game, c.slot));
        EXPECT_EQ(answer.ok ? std::optional<std::string>() : answer.error(), c.error);
    }
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              std::vector<std::string>{"Save state PS2 prêt — slot 1 : " + present.string()});
}

// The slot is what follows the last dot, and it must be a whole signed 64-bit number with at most
// one sign; otherwise the stem stays uncut and the slot is 0. "A.B.07" gives "A.B" and 7, while
// the run of nines overflows and is kept as part of the name.
TEST(Ps2StateNames, SplitsTheSlotOffTheStem) {
    struct Case {
        std::string_view stem;
        std::string base;
        std::int64_t slot;
    } cases[] = {
        {"Title (Region).03", "Title (Region)", 3},
        {"Game.+4", "Game", 4},
        {"Game.-1", "Game", -1},
        {"Game.4a", "Game.4a", 0},
        {"Game.", "Game.", 0},
        {"Game.+", "Game.+", 0},
        {"Game.+-1", "Game.+-1", 0},
        {"Game.99999999999999999999", "Game.99999999999999999999", 0},
        {"Game.9223372036854775807", "Game", 9223372036854775807},
        {".5", "", 5},
        {"NoDot", "NoDot", 0},
        {"A.B.07", "A.B", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(split_ps2_state_stem(c.stem), std::pair(c.base, c.slot));
    }
}

TEST(Ps2StateNames, MatchesFilesToGames) {
    struct Case {
        std::string_view base;
        std::string_view rom_stem;
        std::string_view name;
        bool matches;
    } cases[] = {
        {"Sky Racer X", "Sky Racer X", "Sky Racer X", true},
        {"SKY RACER X (PAL)", "Sky Racer X", "Autre", true},  // base contains the ROM stem
        {"Sky", "Sky Racer X", "Autre", true},                // ROM stem contains the base
        {"Iron Valley Rally 2 (PAL)", "IVR2", "Iron Valley Rally 2", true},
        {"IVR Demo", "IVR2", "Iron Valley Rally 2", false},
        {"Iron Demo", "IVR2", "Iron Valley Rally 2", false},  // one word of three is not enough
        {"Le Grand Périple", "LGP", "périple", true},         // a single long word is enough
        {"LE GRAND PÉRIPLE", "LGP", "Périple", true},
        {"Abc Def", "XYZ", "Abc Def", false},          // no word of 4 bytes
        {"", "Anything", "Nom", true},                 // an empty base belongs to every game
        {"Iron Iron", "IVR", "Iron Iron Maze", true},  // a repeated word counts twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + std::string(c.rom_stem));
        // The words come from the game's name, not from the file: "Iron Iron Maze" gives iron,
        // iron and maze, and the base "Iron Iron" holds two of those three, which is enough.
        const auto words = game_name_words(c.name);
        EXPECT_EQ(ps2_save_matches_game(c.base, c.rom_stem, words), c.matches);
    }
    // Double spaces and tabs make no empty words. "2" is dropped as too short, but "été" stays:
    // length is counted in UTF-8 bytes, and its two accented letters bring it to five.
    EXPECT_EQ(game_name_words("Iron  Valley Rally 2 ÉTÉ\tÉcho"),
              (std::vector<std::string>{"iron", "valley", "rally", "été", "écho"}));
}

TEST_F(SavesTest, IndexesPlayStation2States) {
    const auto sky = add_game("Sky Racer X", "ps2", roms / "Sky Racer X.iso");
    const auto other = add_game("Autre Jeu", "ps2", roms / "Autre.iso");
    const auto sstates = tmp.path() / "PCSX2" / "sstates";
    // Two of these five files are indexed. The extension is matched whatever its case, ".p2s.bak"
    // does not count, subfolders are not searched, and "Unrelated" matches neither game.
    write_file(sstates / "Sky Racer X.03.p2s", "3");
    write_file(sstates / "Sky Racer X (PAL).01.P2S", "1");
    write_file(sstates / "Sky Racer X.05.p2s.bak");
    write_file(sstates / "nested" / "Sky Racer X.06.p2s");
    write_file(sstates / "Unrelated.02.p2s");

    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");  // no PCSX2 configured
    set_ps2_emulator(tmp.path() / "PCSX2" / "pcsx2-qt");
    test::LogCapture log;
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "2");
    auto listed = app.call("list_save_states", game_arg(sky)).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["slot"], 1);
    EXPECT_EQ(listed[0]["file_path"], (sstates / "Sky Racer X (PAL).01.P2S").string());
    EXPECT_EQ(listed[0]["screenshot_path"], nullptr);
    EXPECT_EQ(listed[1]["slot"], 3);
    EXPECT_TRUE(rows(other).empty());
    EXPECT_EQ(log.messages("korvane_lib::saves"),
              (std::vector<std::string>{fmt::format("2 save(s) PS2 indexé(s) pour le jeu {}", sky),
                                        "2 save(s) PS2 indexé(s) au total"}));

    // create answers the indexed row; indexing again updates it in place.
    auto created = app.call("create_save_state", slot_arg(sky, 3)).value();
    EXPECT_EQ(created["id"], listed[1]["id"]);
    EXPECT_EQ(created["file_size"], 1);
    EXPECT_EQ(rows(sky).size(), 2u);
    EXPECT_TRUE(rows(sky)[1].updated_at.has_value());

    // Two files of one slot: one row, both counted.
    write_file(sstates / "Sky Racer X (USA).03.p2s");
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 3);
    EXPECT_EQ(rows(sky).size(), 2u);
    // Which file of slot 3 comes last depends on the order the collector returns, so the expected
    // path is read from that same order instead of being written down here.
    std::string last_of_slot_3;
    const auto files = collect_ps2_state_files(sstates);
    for (const auto& file : *files) {
        if (file.string().find(".03.") != std::string::npos) last_of_slot_3 = file.string();
    }
    EXPECT_EQ(rows(sky)[1].file_path, last_of_slot_3);

    // A missing folder means no saves and is no error; a path that exists but can't be listed is
    // one.
    fs::remove_all(sstates);
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 0);
    write_file(sstates);  // a file where the folder should be
    EXPECT_TRUE(app.call("create_save_state", slot_arg(sky, 3)).error().starts_with("Erreur lecture sstates : "));
    EXPECT_EQ(app.call("auto_index_all_ps2_saves").json, "0");  // the failing games add nothing
    set_ps2_emulator("pcsx2-qt");                               // no folder at all
    EXPECT_EQ(index_ps2_saves(app.db(), sky), 0);
}

}  // namespace
}  // namespace korvane
