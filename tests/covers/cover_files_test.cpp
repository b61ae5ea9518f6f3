/*
 * Checks how a game id becomes a cover path on disk, and how lookup behaves when the file, the
 * folder or the home directory is absent. Each test gets a fresh fixture, whose temporary data
 * home decides where the cover functions look. Tests lay out files under it, then compare
 * find_cover_file, which yields a path or an error text, with has_cover_file, which folds failure
 * into false.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "covers/cover_files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes = "x") {
    std::ofstream(path, std::ios::binary) << bytes;
}

class CoverFolder : public ::testing::Test {
protected:
    test::TempDataHome home;
    fs::path folder() const { return home.cover_dir(); }
};

TEST_F(CoverFolder, IsCreatedOnDemandAndNamesFilesByDecimalId) {
    auto webp = cover_webp_path(-3);
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(*webp, folder() / "-3.webp");
    EXPECT_EQ(*legacy_cover_png_path(42), folder() / "42.png");
    // The minimum has no positive counterpart in 64 bits, so formatting it by negating first would
    // overflow.
    EXPECT_EQ(*cover_webp_path(INT64_MIN), folder() / "-9223372036854775808.webp");
}

TEST_F(CoverFolder, FindPrefersWebpThenPngThenNamesTheAbsentWebp) {
    struct Case {
        bool webp, png;
        const char* found;
        bool has;
    } cases[] = {
        {true, true, "1.webp", true},
        {false, true, "1.png", true},
        {true, false, "1.webp", true},
        {false, false, "1.webp", false},
    };
    for (const auto& c : cases) {
        // Files from the previous case would otherwise leak in: 1.webp from case one would hide
        // 1.png in case two.
        fs::remove_all(folder());
        fs::create_directories(folder());
        if (c.webp) write_file(folder() / "1.webp");
        if (c.png) write_file(folder() / "1.png");
        auto found = find_cover_file(1);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->filename(), c.found) << c.webp << c.png;
        EXPECT_EQ(has_cover_file(1), c.has) << c.webp << c.png;
    }
}

TEST_F(CoverFolder, AnyKindOfEntryCountsButADanglingLinkDoesNot) {
    fs::create_directories(folder() / "5.webp");
    // Creating a symlink doesn't need its target to exist, so 6.webp is present as an entry but
    // resolves to nothing.
    fs::create_symlink(folder() / "missing", folder() / "6.webp");
    EXPECT_TRUE(has_cover_file(5));
    EXPECT_FALSE(has_cover_file(6));
}

TEST_F(CoverFolder, FolderThatCannotBeCreatedFailsFindAndGivesFalse) {
    fs::create_directories(home.data_dir());
    write_file(home.data_dir() / "cache");  // a file where the folder belongs
    auto found = find_cover_file(1);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("Erreur création dossier artwork : ")) << found.error();
    EXPECT_TRUE(found.error().contains("(os error ")) << found.error();
    EXPECT_FALSE(has_cover_file(1));
}

TEST_F(CoverFolder, NoDataFolderFailsWithTheAppDataText) {
    // Copied into a string because unsetenv may invalidate the pointer getenv returned.
    std::string home_variable = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    auto found = find_cover_file(1);
    bool has = has_cover_file(1);
    // Restored before any assertion, since a failing ASSERT returns at once and would leave later
    // tests without these variables.
    setenv("HOME", home_variable.c_str(), 1);
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Impossible de trouver le dossier AppData");
    EXPECT_FALSE(has);
}

}  // namespace
}  // namespace korvane
