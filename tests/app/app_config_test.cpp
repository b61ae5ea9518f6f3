// The compiled-in application context: identity, window, grants, assets and the drawn window icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/app_config.h"
#include "app/app_icon.h"
#include "platform/data_dir.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

TEST(AppConfig, DescribesTheProgramAndItsWindow) {
    const auto context = build_generated_context();
    EXPECT_EQ(context.product_name, "Korvane");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, "com.korvane.dev");
    const auto& window = context.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Korvane");
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280, 720));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1024, 600));
    EXPECT_TRUE(window.centered);
    EXPECT_TRUE(window.file_drop);
}

// The web view keeps its own storage where the data folder is found: a relative XDG variable is ignored there as
// it is for the data folder, never taken under the working folder.
TEST(AppConfig, WebViewStorageFollowsTheDataFolderRule) {
    namespace fs = std::filesystem;
    // Both fallbacks lie below HOME, so this folder catches them and the real home stays out of
    // the test.
    test::TempDir home;
    const test::ScopedEnv home_variable("HOME", home.path().string());
    const auto absolute = home.path() / "absolute";
    // taken tells whether the variable's value is the expected base. The absolute case lies below
    // home too, which lets one check cover all three cases.
    const struct {
        std::string variable_value;
        bool taken;
    } cases[] = {{"rel/base", false}, {"", false}, {absolute.string(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable_value);
        const test::ScopedEnv data("XDG_DATA_HOME", c.variable_value);
        const test::ScopedEnv cache("XDG_CACHE_HOME", c.variable_value);
        // Built after the variables are set and anew for each case, since the folders follow the
        // environment of that moment.
        const auto context = build_generated_context();
        EXPECT_EQ(context.web_data_folder, (*platform::roaming_app_data() / context.identifier / "webview").string());
        EXPECT_EQ(context.web_cache_folder, (*platform::user_cache_dir() / context.identifier / "webview").string());
        // With rel/base or nothing, the folder must be below home but not below home/absolute; a
        // value resolved against the working folder would fail the last check.
        for (const fs::path folder : {context.web_data_folder, context.web_cache_folder}) {
            EXPECT_TRUE(folder.is_absolute()) << folder;
            EXPECT_EQ(folder.string().starts_with(absolute.string()), c.taken) << folder;
            EXPECT_TRUE(folder.string().starts_with(home.path().string())) << folder;
        }
    }
}

TEST(AppConfig, GrantsExactlyTheListedPluginCommandsSorted) {
    const auto context = build_generated_context();
    // Equals the sum of the group counts below, 7 + 3 + 4 + 5 + 22 + 8 + 1 + 1 + 11 + 4 + 26, so a
    // grant outside those groups would show. A new grant changes both.
    ASSERT_EQ(context.grants.size(), 92u);
    EXPECT_TRUE(std::ranges::is_sorted(context.grants));
    // In a sorted list equal names are neighbours, so this finds every duplicate.
    EXPECT_EQ(std::ranges::adjacent_find(context.grants), context.grants.end());
    const auto count = [&](std::string_view group) {
        return std::ranges::count_if(context.grants, [&](const std::string& name) {
            // The bar ends the group name, so a longer name starting with the same letters is not
            // counted.
            return name.starts_with("plugin:" + std::string(group) + "|");
        });
    };
    const std::pair<std::string_view, long> groups[] = {{"app", 7},   {"dialog", 3},  {"event", 4},     {"image", 5},
                                                        {"menu", 22}, {"path", 8},    {"resources", 1}, {"shell", 1},
                                                        {"tray", 11}, {"webview", 4}, {"window", 26}};
    for (const auto& [group, expected] : groups) EXPECT_EQ(count(group), expected) << group;

    for (const auto* granted : {"plugin:app|shell_version", "plugin:dialog|open", "plugin:dialog|save",
                                "plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open",
                                "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:window|title"})
        EXPECT_TRUE(shell::is_granted(context, granted, "main")) << granted;
    // Each belongs to a group that has grants, so these show that permission goes by command, not
    // by plugin.
    for (const auto* refused : {"plugin:window|set_title", "plugin:webview|create_webview", "plugin:dialog|ask",
                                "plugin:dialog|confirm", "plugin:shell|execute", "plugin:window|set_fullscreen"})
        EXPECT_FALSE(shell::is_granted(context, refused, "main")) << refused;
}

TEST(AppConfig, CarriesTheEmbeddedPage) {
    const auto context = build_generated_context();
    ASSERT_FALSE(context.assets.empty());
    std::vector<std::string_view> paths;
    for (const auto& asset : context.assets) {
        paths.push_back(asset.path);
        EXPECT_TRUE(asset.path.starts_with('/')) << asset.path;
        EXPECT_TRUE(shell::decompress_asset(asset).has_value()) << asset.path;
    }
    EXPECT_TRUE(std::ranges::is_sorted(paths));
    // /settings has no page of its own; the lookup must answer it with the index page.
    const auto* page = shell::find_asset(context.assets, "/settings");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "/index.html");
    auto document = shell::decompress_asset(*page).value();
    // Lower case makes the checks below independent of how the markup is written; unsigned char
    // keeps bytes above 127 from reaching tolower as negative values.
    std::ranges::transform(document, document.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(document.starts_with("<!doctype html>"));
    EXPECT_NE(document.find("id=\"root\""), std::string::npos);
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const shell::Icon& icon, int column, int row) {
    // Rows follow one another with four bytes per pixel: column 12 of row 10 in a 32-wide icon
    // starts at (10 * 32 + 12) * 4 = 1328. The alpha byte is left out.
    const auto* p = &icon.rgba[(static_cast<size_t>(row) * icon.width + column) * 4];
    return {p[0], p[1], p[2]};
}

TEST(AppIcon, IsAnIndigoSquareWithAWhiteLetterInItsBox) {
    const auto icon = build_generated_context().default_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    int white = 0, darkest_blue_red = 255;
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column) {
            EXPECT_EQ(icon.rgba[(row * 32 + column) * 4 + 3], 255);
            const auto [r, g, b] = pixel(icon, column, row);
            // The letter's box is 8 columns by 10 rows, 80 pixels; outside it each pixel must be
            // the plain background.
            const bool in_box = column >= 12 && column <= 19 && row >= 10 && row <= 19;
            if (!in_box) {
                EXPECT_TRUE(r == 99 && g == 102 && b == 241) << column << "," << row;
                continue;
            }
            white += (r == 255 && g == 255 && b == 255) ? 1 : 0;
            darkest_blue_red = std::min(darkest_blue_red, r);
        }
    EXPECT_GT(white, 25);             // the strokes' cores are pure white
    EXPECT_GE(darkest_blue_red, 85);  // the fringe stays faint
    // Background red is 99 and white's is 255, so blending the two never goes below 99; a lower
    // value shows that a darker fringe is drawn.
    EXPECT_LT(darkest_blue_red, 99);
    // The stem fills the left columns from top to bottom; the gap between the arms stays indigo.
    for (int row = 10; row <= 19; ++row) EXPECT_EQ(pixel(icon, 12, row).r, 255) << row;
    EXPECT_LT(pixel(icon, 18, 15).r, 200);
}

TEST(AppIcon, ScalesTheSameDesign) {
    // Eight times the 32-pixel icon, so a position there is multiplied by 8: column 12 becomes 96
    // to 103, and 100 is its middle.
    const auto large = draw_app_icon(256);
    ASSERT_EQ(large.rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(pixel(large, 0, 0).b, 241);
    EXPECT_EQ(pixel(large, 12 * 8 + 4, 15 * 8).r, 255);  // inside the stem
    EXPECT_EQ(pixel(large, 21 * 8, 15 * 8).r, 99);       // right of the letter
}

}  // namespace
}  // namespace korvane
