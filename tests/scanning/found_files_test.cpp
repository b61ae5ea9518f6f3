#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "consoles/console_recognition.h"
#include "retroarch/retroarch.h"
#include "scanning/watcher_reports.h"
#include "testkit/files.h"
#include "testkit/table_rows.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(RenamedGameFile, TakesTheConsoleItsNewExtensionNamesWhenThatIsAnother) {
    test::TempDir dir;
    const fs::path roms = dir.path();
    test::write_file(roms / "Disc.cue", "FILE \"Disc.bin\" BINARY\n");
    struct Case {
        const char* from;
        const char* to;
        std::optional<std::string> console;
    } cases[] = {
        {"Game.gb", "Game.gba", "gba"},
        {"Game.gba", "Game.gb", "gb"},
        {"Game.gb", "Game.gbc", std::nullopt},  // one console
        {"Game.gb", "Game (Rev 1).gb", std::nullopt},
        {"Game.SFC", "Game.sfc", std::nullopt},
        {"Game.gba", "Game.txt", std::nullopt},  // no console: the row keeps its own
        {"Game.gba", "Cart.bin", "md"},
        {"Game.gba", "Disc.bin", "ps1"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_after_rename(roms / c.from, roms / c.to), c.console) << c.to;
}

// The program's own files named after a game, as RetroArch writes them in the folders the program gives it.
struct GameSaves {
    fs::path saves = session_saves_dir(), states = session_states_dir();
    std::vector<fs::path> of(const std::string& stem) const {
        return {saves / (stem + ".srm"),     saves / (stem + ".rtc"),         states / (stem + ".state"),
                states / (stem + ".state1"), states / (stem + ".state1.png"), states / (stem + ".state.auto")};
    }
    // Named after another game, or not RetroArch's: never taken along.
    std::vector<fs::path> others(const std::string& stem) const {
        return {saves / (stem + "r.srm"), saves / (stem + ".srm.bak"), states / (stem + ".statex"),
                states / (stem + ".state1.entry")};
    }
    void write(const std::string& stem) const {
        for (const auto& file : of(stem)) test::write_file(file, file.filename().string());
        for (const auto& file : others(stem)) test::write_file(file, "other");
    }
    // Each file of the old name now under the new one, with its content; the others left.
    void expect_followed(const std::string& old_stem, const std::string& new_stem) const {
        const auto before = of(old_stem), after = of(new_stem);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_FALSE(fs::exists(before[i])) << before[i];
            EXPECT_EQ(test::read_file(after[i]), before[i].filename().string()) << after[i];
        }
        for (const auto& file : others(old_stem)) EXPECT_EQ(test::read_file(file), "other") << file;
    }
};

std::string game_row(test::TestApp& app) {
    return test::table_rows(app.db(), "SELECT name, file_path, console_id FROM games").at(0);
}

// Renamed to another console's extension while the program was closed, a game is found by the rescan: its row
// follows with the new console, and its battery save and states follow the new name.
TEST(RenamedGameFile, ARescanCarriesTheConsoleAndTheProgramsSaves) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Game.gb", "one dump");
    test::TestApp app;
    const auto scan = [&] { return app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value(); };
    ASSERT_EQ(scan()["newly_added"], 1);
    const GameSaves saves;
    saves.write("Game");

    fs::rename(roms / "Game.gb", roms / "Game Redux.gba");
    EXPECT_EQ(scan()["already_known"], 1);
    EXPECT_EQ(game_row(app), "Game Redux|" + (roms / "Game Redux.gba").string() + "|gba");
    saves.expect_followed("Game", "Game Redux");
}

// The same through the watcher's report of a rename; a file of the new name already there is kept, the old one left.
TEST(RenamedGameFile, TheWatchersRenameReportCarriesTheConsoleAndTheProgramsSaves) {
    test::TempDir dir;
    const fs::path roms = dir.path() / "roms";
    test::write_file(roms / "Game.gba", "one dump");
    test::TestApp app;
    ASSERT_EQ(app.call("scan_folder", ordered_json{{"path", roms.string()}}.dump()).value()["newly_added"], 1);
    const GameSaves saves;
    saves.write("Game");
    test::write_file(saves.saves / "Game (GB).srm", "taken");

    fs::rename(roms / "Game.gba", roms / "Game (GB).gb");
    record_watcher_report({{{roms / "Game.gba", roms / "Game (GB).gb", false}}, {}});
    EXPECT_EQ(game_row(app), "Game|" + (roms / "Game (GB).gb").string() + "|gb");
    EXPECT_EQ(test::read_file(saves.saves / "Game (GB).srm"), "taken");
    EXPECT_EQ(test::read_file(saves.saves / "Game.srm"), "Game.srm");
    EXPECT_EQ(test::read_file(saves.states / "Game (GB).state1"), "Game.state1");
    EXPECT_FALSE(fs::exists(saves.states / "Game.state1"));
}

}  // namespace
}  // namespace korvane
