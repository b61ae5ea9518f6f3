/*
 * Checks two pure lookups used for launching: splitting the extra arguments of a standalone
 * emulator, and choosing the libretro core for a console id.
 */
#include <gtest/gtest.h>

#include "retroarch/retroarch.h"

namespace korvane {
namespace {

TEST(StandaloneArguments, SplitOnUnicodeWhiteSpaceWithoutQuoting) {
    const std::string rom = "/roms/My Game (USA).iso";
    struct Case {
        const char* extra_args;
        std::vector<std::string> expected;  // before the ROM path
    } cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"   --fullscreen    --nogui  ", {"--fullscreen", "--nogui"}},
        {"--cfg \"C:/My Games/pcsx2.ini\"", {"--cfg", "\"C:/My", "Games/pcsx2.ini\""}},
        {"a\u00A0b\u3000c\u2028d\u0085e\u202Ff", {"a", "b", "c", "d", "e", "f"}},
        {"zero\u200Bwidth $HOME", {"zero\u200Bwidth", "$HOME"}},  // U+200B is no white space; no expansion
    };
    for (const auto& c : cases) {
        auto expected = c.expected;
        // The ROM path is expected last and whole: it contains spaces, but only the extra
        // arguments are split.
        expected.push_back(rom);
        EXPECT_EQ(standalone_arguments(c.extra_args, rom), expected) << c.extra_args;
    }
}

TEST(CoreTable, MatchesConsoleIdsExactly) {
    EXPECT_EQ(core_for_console("gb"), "gambatte_libretro.so");
    EXPECT_EQ(core_for_console("gbc"), "gambatte_libretro.so");
    EXPECT_EQ(core_for_console("ps1"), "mednafen_psx_hw_libretro.so");
    EXPECT_EQ(core_for_console("atari7800"), "prosystem_libretro.so");
    // Ids are compared without folding case or trimming, so "GB" and "gb " find nothing, just like
    // a console that has no core.
    for (const char* unknown : {"GB", "gb ", "", "xbox", "pc"}) EXPECT_FALSE(core_for_console(unknown)) << unknown;
}

}  // namespace
}  // namespace korvane
