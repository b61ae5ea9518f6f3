/*
 * Checks how a RetroArch installation is located, from reading single keys of its configuration to
 * choosing between the system's program and a folder near the launcher. The places to look in come
 * from a HostLocations value aimed at temporary folders, so the results do not depend on what the
 * machine has installed. The last test runs two kinds of search over the same folder, first with a
 * readable database and then with a poisoned connection, to tell their requirements apart.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/database.h"
#include "platform/process.h"
#include "retroarch/retroarch_install.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(RetroArchConfig, ReadsOneKeyOfTheFile) {
    // Each line holds a trap: a commented key, a longer key that begins with the one sought, and a
    // value surrounded by spaces with a carriage return at the end. The value without quotes must
    // read like a quoted one.
    const std::string config =
        "# libretro_directory = \"/commented\"\n"
        "libretro_directory_extra = \"/other\"\n"
        "  libretro_directory   =   \"/usr/lib/cores\"  \r\n"
        "system_directory = default\n"
        "savefile_directory = \"\"\n";
    EXPECT_EQ(read_config_key(config, "libretro_directory"), "/usr/lib/cores");
    EXPECT_EQ(read_config_key(config, "system_directory"), "default");
    // A key set to nothing gives an empty string, whereas a key that is absent gives no value;
    // callers can tell the two apart.
    EXPECT_EQ(read_config_key(config, "savefile_directory"), "");
    EXPECT_FALSE(read_config_key(config, "video_driver"));
}

TEST(SystemInstall, TakesTheFirstExecutableRetroArchOnPath) {
    test::TempDir tmp;
    const auto not_executable = tmp.path() / "a";
    const auto executable = tmp.path() / "b";
    // Both folders get the same script, so the execute permission added to b is the one difference
    // between them.
    for (const auto& dir : {not_executable, executable}) {
        fs::create_directories(dir);
        std::ofstream(dir / "retroarch") << "#!/bin/sh\n";
    }
    fs::create_directories(tmp.path() / "c" / "retroarch");  // a folder is no program
    fs::permissions(executable / "retroarch", fs::perms::owner_exec, fs::perm_options::add);
    // The search path runs c, a, b: a folder named retroarch, then a file without execute
    // permission, then the program. The first two must be passed over without ending the search.
    HostLocations host{platform::current_executable_path,
                       (tmp.path() / "c").string() + ":" + not_executable.string() + ":" + executable.string(),
                       tmp.path() / "config",
                       "/usr/lib/x86_64-linux-gnu/libretro",
                       tmp.path(),
                       tmp.path() / "no-skeleton.cfg"};

    auto found = system_install(host);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, executable / "retroarch");
    // The test has written no configuration so far, yet the user's own path is still the one
    // reported, and the cores folder is the host's default.
    EXPECT_EQ(found->config_file, tmp.path() / "config" / "retroarch.cfg");
    EXPECT_EQ(found->cores_dir, "/usr/lib/x86_64-linux-gnu/libretro");
    EXPECT_EQ(found->system_dir, tmp.path() / "config" / "system");

    // Without a configuration of the user's own, the one in the home folder RetroArch falls back to.
    fs::remove(tmp.path() / "config" / "retroarch.cfg");
    // The tilde stands for the host's home folder, here tmp, so ~/cores becomes tmp/cores and
    // takes the place of the default cores folder.
    std::ofstream(tmp.path() / ".retroarch.cfg") << "libretro_directory = \"~/cores\"\n";
    found = system_install(host);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->config_file, tmp.path() / ".retroarch.cfg");
    EXPECT_EQ(found->cores_dir, tmp.path() / "cores");

    host.search_path = not_executable.string();
    EXPECT_FALSE(system_install(host));
}

// A start needs the program and the setting; the reading of a game's files takes the folder found without the
// program, and goes on without the setting when it cannot be read.
TEST(FindRetroArch, OnlyAStartNeedsTheProgramAndTheSetting) {
    test::TempDir tmp;
    test::TestApp app;
    const auto exe_dir = tmp.path() / "bin";
    const auto folder = exe_dir / launch_candidates[0];
    fs::create_directories(folder);
    // An empty search path rules out a system program, leaving the candidate folder beside the
    // executable, which exists but holds no program.
    const HostLocations host{[&]() -> std::expected<fs::path, std::string> { return exe_dir / "korvane"; },
                             "",
                             tmp.path() / "config",
                             tmp.path() / "no-cores",
                             tmp.path(),
                             tmp.path() / "no-skeleton.cfg"};

    auto started = find_retroarch(app.db(), host, launch_search);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ResolveFailure::NotFound);
    auto read = find_retroarch(app.db(), host, launch_configuration_search);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->config_file, folder_install(folder).config_file);

    // From here on the setting cannot be read. The start now reports that failure instead of
    // NotFound, though the program is still missing, while the configuration search returns the
    // same folder as before.
    app.db().conn().poison();
    started = find_retroarch(app.db(), host, launch_search);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ResolveFailure::SettingUnread);
    EXPECT_EQ(started.error().detail, test::poisoned_lock_error(""));
    read = find_retroarch(app.db(), host, launch_configuration_search);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->config_file, folder_install(folder).config_file);
}

}  // namespace
}  // namespace korvane
