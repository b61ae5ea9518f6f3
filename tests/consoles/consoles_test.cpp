/*
 * Checks the built-in console table: its named entries against the fixture shared with the page,
 * its ids and extensions for duplicates, and the lookup functions on known and unknown input.
 * Consoles without a name are left out of the shared comparison but can still be found by id.
 * Lookups are exact and case-sensitive, and a miss gives a null pointer, an empty optional or
 * false.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "consoles/consoles.h"

namespace korvane {
namespace {

// Copies the views into strings so that the list can be compared directly with the one read from
// JSON.
std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// The page's console module is checked against the same table.
TEST(Consoles, LibraryConsolesMatchTheSharedTable) {
    std::ifstream in(std::string(KORVANE_TEST_FIXTURES) + "/consoles.json");
    const auto shared = nlohmann::json::parse(in).at("consoles");
    std::vector<const Console*> named;
    for (const Console& console : consoles()) {
        // Keeps the table's order, because the comparison below goes by index.
        if (console.name) named.push_back(&console);
    }
    // Has to stop the test on a mismatch, as the loop indexes named by the fixture's size.
    ASSERT_EQ(named.size(), shared.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        const auto& row = shared[i];
        EXPECT_EQ(named[i]->id, row.at("id").get<std::string>());
        EXPECT_EQ(*named[i]->name, row.at("name").get<std::string>()) << named[i]->id;
        EXPECT_EQ(texts(named[i]->extensions), row.at("extensions").get<std::vector<std::string>>()) << named[i]->id;
    }
}

TEST(Consoles, IdsAndRecognisedExtensionsAreUnique) {
    std::set<std::string_view> ids;
    // One set for the whole table, not one per console: an extension claimed by two consoles would
    // make the lookup by extension ambiguous.
    std::set<std::string_view> recognised;
    for (const Console& console : consoles()) {
        EXPECT_TRUE(ids.insert(console.id).second) << console.id;
        for (auto extension : console.recognised_extensions) {
            EXPECT_TRUE(recognised.insert(extension).second) << extension;
        }
    }
}

TEST(Consoles, FindsByExactId) {
    ASSERT_NE(find_console("ps1"), nullptr);
    EXPECT_EQ(find_console("ps1")->bios_file, "scph5501.bin");
    EXPECT_EQ(find_console("SNES"), nullptr);
    EXPECT_EQ(find_console(""), nullptr);
    // A console can exist without a name, so callers must check the optional before reading it.
    EXPECT_EQ(find_console("psp")->name, std::nullopt);
}

TEST(Consoles, TextFactsOfKnownConsolesOnly) {
    // The fact wanted is chosen by a pointer to member. An unknown console and a known one lacking
    // the fact both give an empty optional.
    EXPECT_EQ(console_text("psp", &Console::retroarch_core), "ppsspp_libretro.so");
    EXPECT_EQ(console_text("psp", &Console::thumbnail_folder), std::nullopt);
    EXPECT_EQ(console_text("nope", &Console::retroarch_core), std::nullopt);
}

TEST(Consoles, ExtensionsThatNameAConsoleByThemselves) {
    const std::vector<std::pair<std::string_view, std::string_view>> named = {
        {"fig", "snes"}, {"agb", "gba"}, {"img", "ps1"}, {"chd", "ps2"}, {"gen", "md"}, {"v64", "n64"}, {"gbc", "gb"}};
    for (const auto& [extension, id] : named) {
        ASSERT_NE(console_for_extension(extension), nullptr) << extension;
        EXPECT_EQ(console_for_extension(extension)->id, id) << extension;
    }
    // These do not settle the console by themselves, so the lookup declines. Upper case is not
    // folded, so SFC misses too.
    for (std::string_view decided_by_rule : {"bin", "iso", "wbfs", "SFC", ""}) {
        EXPECT_EQ(console_for_extension(decided_by_rule), nullptr) << decided_by_rule;
    }
}

TEST(Consoles, RomExtensionsAreTheConsolesFilesAndTheUnrecognisedFormats) {
    for (std::string_view extension : {"sfc", "bin", "iso", "cue", "chd", "gbc", "wbfs", "pbp", "cso", "rvz"}) {
        EXPECT_TRUE(is_rom_extension(extension)) << extension;
    }
    // Being recognised for a console does not make an extension a ROM extension: fig and agb
    // resolve to a console above yet are refused here.
    for (std::string_view extension : {"fig", "agb", "SFC", "zip", ""}) {
        EXPECT_FALSE(is_rom_extension(extension)) << extension;
    }
}

}  // namespace
}  // namespace korvane
