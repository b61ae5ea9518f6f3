#include "testkit/headless_play.h"

#include <chrono>
#include <map>
#include <memory>

#include "launching/launcher.h"
#include "launching/play_recovery.h"
#include "saves/save_slots.h"
#include "support/time.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeadlessPlay;

// A user configuration folder written with each form RetroArch reads otherwise than the program did: the state the
// player saves is listed and resumed from where RetroArch wrote it.
TEST_F(HeadlessPlay, StatesAreListedAndResumedWhereverEachFormOfTheConfigurationPutsThem) {
    // RetroArch's configuration folder; the testkit's configuration is appended to the one RetroArch reads, whose
    // overrides are in ~/.config/retroarch/config as the system's skeleton has it.
    const auto user_folder = app.home().config_dir() / "retroarch";
    const auto own_config = user_folder / "retroarch.cfg";
    const auto core_override = tmp.path() / ".config" / "retroarch" / "config" / "Gambatte" / "Gambatte.cfg";
    const auto named = tmp.path() / "my states";
    fs::create_directories(named);
    struct Case {
        const char* name;
        std::map<fs::path, std::string> files;  // over the testkit's configuration
        fs::path folder;
    };
    const auto menu = tmp.path() / "menu";
    const Case cases[] = {
        {"the home folder's configuration, without one in the configuration folder",
         {{own_config, ""},
          {tmp.path() / ".retroarch.cfg", "rgui_config_directory = \"" + menu.string() + "\"\n"},
          {menu / "Gambatte" / "Gambatte.cfg", "savestate_directory = \"" + named.string() + "\"\n"}},
         named},
        {"\"default\" in an override",
         {{core_override, "savestate_directory = \"default\"\n"}},
         user_folder / "states"},
        {"a comment after the value",
         {{core_override, "savestate_directory = \"" + named.string() + "\" # mine\n"}},
         named},
        {"key=value, which RetroArch ignores",
         {{core_override, "savestate_directory=\"" + named.string() + "\"\n"}},
         states},
    };
    int form = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tmp.path() / ".retroarch.cfg");
        fs::remove(core_override);
        for (const auto& [file, text] : c.files) {
            if (text.empty())
                fs::remove(file);
            else
                test::write_file(file, text);
        }
        const auto run = fmt::format("form{}", ++form);
        start(run);
        ASSERT_TRUE(save_to(run, c.folder / "tiny.state3")) << log(run);
        ASSERT_TRUE(app.call("stop_game").ok);
        EXPECT_EQ(listed_slots(), (std::vector<std::int64_t>{3}));
        resume_and_quit(3, c.folder / "tiny.state3.entry", run + "-resumed");
        ASSERT_EQ(app.call("delete_all_save_states", R"({"gameId":1})").json, "1");
    }
}

// One play writes slot 3, then slot 2: each row's time is its file's, so the slot saved last is the newest.
TEST_F(HeadlessPlay, EachSlotIsDatedByItsOwnFile) {
    start("two-slots");
    ASSERT_TRUE(save_slot_3("two-slots")) << log("two-slots");
    retroarch->send_command("STATE_SLOT_MINUS");
    ASSERT_TRUE(save_to("two-slots", states / "tiny.state2")) << log("two-slots");
    ASSERT_TRUE(app.call("stop_game").ok);

    std::map<std::int64_t, std::string> saved_at;
    for (const auto& row : app.call("list_save_states", R"({"gameId":1})").value()) {
        saved_at[row["slot"]] = row["updated_at"].is_null() ? row["created_at"] : row["updated_at"];
    }
    ASSERT_EQ(saved_at.size(), 2u) << app.call("list_save_states", R"({"gameId":1})").json << log("two-slots");
    for (const std::int64_t slot : {2, 3}) {
        EXPECT_EQ(saved_at[slot],
                  file_time_rfc3339_utc(fs::last_write_time(states / fmt::format("tiny.state{}", slot))));
    }
    EXPECT_GT(fs::last_write_time(states / "tiny.state2"), fs::last_write_time(states / "tiny.state3"));
}

// Where the player's configuration says where battery saves go, RetroArch keeps them there, the game starting from
// the player's own save; otherwise they stay in the program's folder.
TEST_F(HeadlessPlay, BatterySavesStayWhereThePlayersConfigurationKeepsThem) {
    test::write_file(retroarch->rom(), test::tiny_game_boy_rom(true));
    const auto user_folder = app.home().config_dir() / "retroarch";
    const auto own_config = user_folder / "retroarch.cfg";  // the one RetroArch reads
    const auto own_saves = tmp.path() / "my saves";
    fs::create_directories(own_saves);
    const auto program_saves = states.parent_path() / "saves";
    struct Case {
        const char* name;
        std::string settings;
        fs::path folder;
    } cases[] = {
        {"nothing said", "", program_saves},
        {"a folder of their own", "savefile_directory = \"" + own_saves.string() + "\"\n", own_saves},
        {"RetroArch's own, as RetroArch writes its configuration",
         "savefile_directory = \"" + (user_folder / "saves").string() + "\"\nsavefiles_in_content_dir = \"false\"\n",
         user_folder / "saves"},
        {"sorted by core", "sort_savefiles_enable = \"true\"\n", user_folder / "saves" / "Gambatte"},
        {"beside the game", "savefiles_in_content_dir = \"true\"\n", retroarch->rom().parent_path()},
    };
    fs::create_directories(user_folder / "saves");
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(own_config, c.settings);
        const std::string player_save(8192, static_cast<char>('a' + run));
        test::write_file(c.folder / "tiny.srm", player_save);
        const auto name = fmt::format("saves{}", run++);
        start(name);
        ASSERT_TRUE(app.call("stop_game").ok);
        // The game never writes its RAM: what RetroArch saves at the end is what it loaded at the start.
        EXPECT_NE(log(name).find(fmt::format("Saved successfully to \"{}\"", (c.folder / "tiny.srm").string())),
                  std::string::npos)
            << log(name);
        EXPECT_EQ(test::read_file(c.folder / "tiny.srm"), player_save);
        if (c.folder != program_saves) {
            EXPECT_FALSE(fs::exists(program_saves / "tiny.srm"));
        }

        // What the program measures of a play follows the file: the save is the last thing written in it.
        const auto game = load_game_for_saves(app.db(), 1);
        ASSERT_TRUE(game);
        const PlayWindow window{0, fs::last_write_time(c.folder / "tiny.srm") - 1s, std::nullopt};
        EXPECT_EQ(last_written_in(app.db(), *game, window), fs::last_write_time(c.folder / "tiny.srm"));
        fs::remove(c.folder / "tiny.srm");
    }
}

// A slot the player deleted stays deleted though RetroArch's file is dated ahead, and the entry state a resumed
// start left when the program was killed is removed by the next start.
TEST_F(HeadlessPlay, DeletedSlotsStayDeletedAndAKilledResumeLeavesNoEntryState) {
    start("first");
    ASSERT_TRUE(save_slot_3("first")) << log("first");
    ASSERT_TRUE(app.call("stop_game").ok);
    ASSERT_EQ(listed_slots(), (std::vector<std::int64_t>{3}));
    fs::last_write_time(states / "tiny.state3", fs::file_time_type::clock::now() + 24h);
    ASSERT_EQ(app.call("delete_all_save_states", R"({"gameId":1})").json, "1");
    start("plain");
    ASSERT_TRUE(app.call("stop_game").ok);
    EXPECT_TRUE(listed_slots().empty());

    // Saved again, resumed, and the program killed while RetroArch plays on.
    fs::remove(states / "tiny.state3");
    start("again");
    ASSERT_TRUE(save_slot_3("again")) << log("again");
    ASSERT_TRUE(app.call("stop_game").ok);
    ASSERT_EQ(app.call("load_save_state", R"({"gameId":1,"slot":3})").json, "null");
    start("resumed");
    const auto entry = states / "tiny.state3.entry";
    ASSERT_TRUE(fs::exists(entry));
    app.state().launch = std::make_unique<LaunchState>();  // killed: nothing follows that RetroArch any more
    retroarch->terminate_all();
    // A file of the player's by another slot's entry name is not the program's.
    test::write_file(states / "tiny.state4.entry", "the player's");

    recover_unwatched_plays(app.db());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(states / "tiny.state4.entry"));
    EXPECT_EQ(listed_slots(), (std::vector<std::int64_t>{3}));
}

}  // namespace
}  // namespace korvane
