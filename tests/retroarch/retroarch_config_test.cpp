/*
 * Checks how the user's RetroArch configuration and its overrides decide where save states and
 * battery saves go, and whether states may be loaded. Each table row lists the files to write and
 * the outcome wanted; files_with clears the previous row's files, writes the new ones and hands
 * the result of retroarch_files to the test. The session's states folder is what the outcome falls
 * back to when no file sends states elsewhere. Rows share one fixture within a test, so they stay
 * independent only through that clearing.
 */
#include "retroarch/retroarch_config.h"

#include <gtest/gtest.h>

#include <map>

#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A RetroArch folder with the gambatte core's information file, the user's configuration folder and a game.
class RetroArchOverrides : public ::testing::Test {
protected:
    void SetUp() override {
        // The corename given here matches the Gambatte folder the overrides are written in; the
        // core's own file name, gambatte_libretro.so, would not lead there.
        test::write_file(install.cores_dir.parent_path() / "info" / "gambatte_libretro.info",
                         "corename = \"Gambatte\"\n");
        // Both folders must exist on disk: a configured folder that is missing is ignored, as one
        // of the rows checks, so rows pointing at elsewhere would otherwise test the wrong thing.
        fs::create_directories(session_states);
        fs::create_directories(tmp.path() / "elsewhere");
    }

    // The user has a configuration of their own (without one RetroArch takes the system's skeleton).
    RetroArchFiles files_with(const std::map<fs::path, std::string>& files) {
        // Both places a row can write to are emptied first, or an override from the row before
        // would still apply.
        fs::remove_all(home.config_dir());
        fs::remove_all(tmp.path() / "menu");
        // The empty configuration comes before the row's own files, so a row that lists
        // user_config replaces it and the other rows keep it.
        test::write_file(user_config, "");
        for (const auto& [file, text] : files) test::write_file(file, text);
        return retroarch_files(install, install.cores_dir / "gambatte_libretro.so", content, session_states);
    }

    // Declaration order matters: the paths below are built from home and tmp while the fixture is
    // constructed, so these two must come first.
    test::TempDataHome home;
    test::TempDir tmp;
    RetroArchInstall install = folder_install(tmp.path() / "retroarch");
    fs::path user_config = home.config_dir() / "retroarch" / "retroarch.cfg";
    fs::path overrides = home.config_dir() / "retroarch" / "config" / "Gambatte";
    fs::path content = tmp.path() / "roms" / "tiny.gb";
    fs::path session_states = tmp.path() / "states";
};

TEST_F(RetroArchOverrides, OverridesStackOverTheSessionInRetroArchsOrder) {
    const auto elsewhere = tmp.path() / "elsewhere";
    const auto on = [](const char* key) { return std::string(key) + " = \"true\"\n"; };
    struct Case {
        const char* name;
        std::map<fs::path, std::string> files;
        fs::path folder;
        // True unless a row says otherwise; only the hardcore row sets it to false.
        bool loads_states = true;
    };
    // The game is roms/tiny.gb, so Gambatte.cfg is the core's override, roms.cfg the content
    // folder's and tiny.cfg the game's. With "true" in roms.cfg and "false" in tiny.cfg, the
    // game's value wins and states stay in the session's folder. When both sort keys are on, the
    // content folder comes before the core, giving states/roms/Gambatte, whichever file set which
    // key.
    const Case cases[] = {
        {"no override", {}, session_states},
        {"the core's folder",
         {{overrides / "Gambatte.cfg", "savestate_directory = \"" + elsewhere.string() + "\"\n"}},
         elsewhere},
        {"a folder that is not one is ignored",
         {{overrides / "Gambatte.cfg", "savestate_directory = \"" + (tmp.path() / "missing").string() + "\"\n"}},
         session_states},
        {"sorted by content folder, then core",
         {{overrides / "Gambatte.cfg", on("sort_savestates_by_content_enable")},
          {overrides / "roms.cfg", on("sort_savestates_enable")}},
         session_states / "roms" / "Gambatte"},
        {"the game's over its folder's",
         {{overrides / "roms.cfg", on("savestates_in_content_dir")},
          {overrides / "tiny.cfg", "savestates_in_content_dir = \"false\"\n"}},
         session_states},
        {"beside the game", {{overrides / "tiny.cfg", on("savestates_in_content_dir")}}, content.parent_path()},
        {"overrides in the folder the user's configuration names",
         {{user_config, "rgui_config_directory = \"" + (tmp.path() / "menu").string() + "\"\n"},
          {tmp.path() / "menu" / "Gambatte" / "Gambatte.cfg", on("sort_savestates_enable")}},
         session_states / "Gambatte"},
        {"achievements' hardcore mode",
         {{user_config, on("cheevos_enable")}, {overrides / "tiny.cfg", on("cheevos_hardcore_mode_enable")}},
         session_states,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = files_with(c.files);
        EXPECT_EQ(files.states_folder, c.folder);
        EXPECT_EQ(files.loads_states, c.loads_states);
    }
}

// Battery saves stay in the session's folder unless the player's configuration, or one of its overrides, says
// where they go; then RetroArch's own default folder is the base they are sorted under.
TEST_F(RetroArchOverrides, BatterySavesFollowThePlayersConfigurationWhereItSaysWhereTheyGo) {
    const auto elsewhere = tmp.path() / "elsewhere";
    const auto own_saves = home.config_dir() / "retroarch" / "saves";
    const auto on = [](const char* key) { return std::string(key) + " = \"true\"\n"; };
    struct Case {
        const char* name;
        std::map<fs::path, std::string> files;
        // Empty when the configuration leaves the place of battery saves open; a path means it has
        // settled it.
        std::optional<fs::path> folder;
    };
    // A "false" for the content folder or a missing folder such as /nowhere settles nothing.
    // Sorting alone does: with only sort_savefiles_enable on, the result is the default saves
    // folder plus Gambatte.
    const Case cases[] = {
        {"nothing said", {{user_config, "savefiles_in_content_dir = \"false\"\n"}}, std::nullopt},
        {"a folder that is not one", {{user_config, "savefile_directory = \"/nowhere\"\n"}}, std::nullopt},
        {"a folder of their own", {{user_config, "savefile_directory = \"" + elsewhere.string() + "\"\n"}}, elsewhere},
        {"RetroArch's default folder", {{user_config, "savefile_directory = \"default\"\n"}}, own_saves},
        {"sorted by content folder, then core",
         {{user_config, "savefile_directory = \"" + elsewhere.string() + "\"\n" + on("sort_savefiles_enable")},
          {overrides / "Gambatte.cfg", on("sort_savefiles_by_content_enable")}},
         elsewhere / "roms" / "Gambatte"},
        {"sorted by core under the default folder",
         {{user_config, on("sort_savefiles_enable")}},
         own_saves / "Gambatte"},
        {"beside the game over its folder",
         {{user_config, "savefile_directory = \"" + elsewhere.string() + "\"\n"},
          {overrides / "tiny.cfg", on("savefiles_in_content_dir")}},
         content.parent_path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files_with(c.files).saves_folder, c.folder);
    }
}

}  // namespace
}  // namespace korvane
