/*
 * Checks how an installed RetroArch is found and how one key is read from its configuration text.
 * The search gets its places from a HostLocations built mostly on a temporary folder, so the
 * machine's own PATH has no say in the result.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "platform/retroarch_install.h"
#include "testkit/test_env.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(RetroArchConfig, ReadsOneKeyOfTheFile) {
    // The first two lines must not match: one is a comment, the other a longer key that starts
    // with the same name. The third has spaces around key and value and a carriage return at its
    // end, which are dropped along with the quotes.
    const std::string config =
        "# libretro_directory = \"/commented\"\n"
        "libretro_directory_extra = \"/other\"\n"
        "  libretro_directory   =   \"/usr/lib/cores\"  \r\n"
        "system_directory = default\n"
        "savefile_directory = \"\"\n";
    EXPECT_EQ(config_value(config, "libretro_directory"), "/usr/lib/cores");
    EXPECT_EQ(config_value(config, "system_directory"), "default");
    // An empty quoted value is still a value, unlike the missing key below.
    EXPECT_EQ(config_value(config, "savefile_directory"), "");
    EXPECT_FALSE(config_value(config, "video_driver"));
}

TEST(SystemInstall, TakesTheFirstExecutableRetroArchOnPath) {
    test::TempDir tmp;
    const auto not_executable = tmp.path() / "a";
    const auto executable = tmp.path() / "b";
    for (const auto& dir : {not_executable, executable}) {
        fs::create_directories(dir);
        std::ofstream(dir / "retroarch") << "#!/bin/sh\n";
    }
    // This folder comes first in the search path, and folders usually carry execute bits, so a
    // check of permissions alone would pick it.
    fs::create_directories(tmp.path() / "c" / "retroarch");  // a folder is no program
    fs::permissions(executable / "retroarch", fs::perms::owner_exec, fs::perm_options::add);
    HostLocations host{current_executable_path,
                       (tmp.path() / "c").string() + ":" + not_executable.string() + ":" + executable.string(),
                       tmp.path() / "config", "/usr/lib/x86_64-linux-gnu/libretro", tmp.path()};

    auto found = system_install(host);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, executable / "retroarch");
    EXPECT_EQ(found->config_file, tmp.path() / "config" / "retroarch.cfg");
    // No retroarch.cfg was written here, so the cores folder is the one given in host and the
    // system folder lies under the configuration folder.
    EXPECT_EQ(found->cores_dir, "/usr/lib/x86_64-linux-gnu/libretro");
    EXPECT_EQ(found->system_dir, tmp.path() / "config" / "system");

    host.search_path = not_executable.string();
    EXPECT_FALSE(system_install(host));
}

}  // namespace
}  // namespace korvane::platform
