/*
 * Switches the startup setting through update_setting and checks two places that must agree: the
 * value stored in the database and the desktop entry in the autostart folder. Failures are forced
 * on each side in turn, with a folder standing where the entry belongs or a trigger refusing the
 * update. After a failure, both places must be as they were before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/files.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestApp;

// Doubled braces are how fmt writes a literal brace. The value goes into the JSON unescaped, so it
// must hold no quotes or backslashes.
std::string startup_call(const char* value) {
    return fmt::format(R"({{"key": "startup_with_windows", "value": "{}"}})", value);
}

// Reads the value back through get_settings. The "(none)" result keeps a missing row distinct from
// a stored "false".
std::string stored_startup(TestApp& app) {
    for (const auto& row : app.call("get_settings").value()) {
        if (row["key"] == "startup_with_windows") return row["value"];
    }
    return "(none)";
}

fs::path entry_of(TestApp& app) { return app.home().config_dir() / "autostart" / "korvane.desktop"; }

TEST(StartupSetting, WritesAndRemovesTheSessionEntryWithTheStoredValue) {
    TestApp app;
    EXPECT_EQ(app.call("update_setting", startup_call("true")).json, "null");
    EXPECT_EQ(stored_startup(app), "true");
    EXPECT_TRUE(test::read_file(entry_of(app)).starts_with("[Desktop Entry]\n"));

    EXPECT_EQ(app.call("update_setting", R"({"key": "fullscreen", "value": "true"})").json, "null");
    EXPECT_TRUE(fs::exists(entry_of(app)));  // other keys leave it alone

    EXPECT_EQ(app.call("update_setting", startup_call("false")).json, "null");
    EXPECT_EQ(stored_startup(app), "false");
    EXPECT_FALSE(fs::exists(entry_of(app)));
}

TEST(StartupSetting, AnEntryThatCannotBeWrittenOrRemovedKeepsTheStoredValue) {
    TestApp app;
    // Neither writing nor removing the entry as a file works on a folder, which makes both
    // directions fail without touching permissions.
    fs::create_directories(entry_of(app));  // a folder where the file belongs
    auto on = app.call("update_setting", startup_call("true"));
    EXPECT_TRUE(on.error().starts_with("Erreur écriture entrée de démarrage " + entry_of(app).string() + " : "))
        << on.json;
    EXPECT_EQ(stored_startup(app), "false");

    fs::remove(entry_of(app));
    // Gets to a stored "true" with a real entry first, so the removal that fails next has a value
    // to preserve.
    ASSERT_EQ(app.call("update_setting", startup_call("true")).json, "null");
    fs::remove(entry_of(app));
    fs::create_directories(entry_of(app));
    auto off = app.call("update_setting", startup_call("false"));
    EXPECT_TRUE(off.error().starts_with("Erreur suppression entrée de démarrage ")) << off.json;
    EXPECT_EQ(stored_startup(app), "true");
}

// The user's own entry (their arguments and keys added) is back byte for byte when the value cannot be stored,
// whichever way the switch went.
TEST(StartupSetting, AValueTheDatabaseRefusesPutsTheUsersEntryBackByteForByte) {
    TestApp app;
    const std::string own = "[Desktop Entry]\nType=Application\nExec=/opt/korvane --plein-ecran\nX-GNOME-Delay=5\n";
    // RAISE(ABORT) undoes the update and passes its text on, which then ends the command's error
    // message.
    const auto refuse = [&] {
        app.exec(
            "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'base en lecture "
            "seule'); END;");
    };
    refuse();
    auto on = app.call("update_setting", startup_call("true"));
    EXPECT_EQ(on.error(), "Erreur update setting 'startup_with_windows' : base en lecture seule");
    // No entry existed before the call, so putting things back means leaving none.
    EXPECT_FALSE(fs::exists(entry_of(app)));

    for (const char* value : {"true", "false"}) {
        SCOPED_TRACE(value);
        test::write_file(entry_of(app), own);
        EXPECT_FALSE(app.call("update_setting", startup_call(value)).ok);
        EXPECT_EQ(test::read_file(entry_of(app)), own);
        // Exactly one item in the folder shows that no temporary or backup copy stays beside the
        // restored entry.
        EXPECT_EQ(std::distance(fs::directory_iterator(entry_of(app).parent_path()), fs::directory_iterator()), 1);
        EXPECT_EQ(stored_startup(app), "false");
    }

    app.exec("DROP TRIGGER refuse_update;");
    ASSERT_EQ(app.call("update_setting", startup_call("true")).json, "null");
    const std::string written = test::read_file(entry_of(app));
    // Confirms that a successful switch replaced the user's text, so the comparison after the next
    // refusal is against the newly written entry.
    EXPECT_NE(written, own);
    refuse();
    EXPECT_FALSE(app.call("update_setting", startup_call("false")).ok);
    EXPECT_EQ(test::read_file(entry_of(app)), written);
    EXPECT_EQ(stored_startup(app), "true");
}

}  // namespace
}  // namespace korvane
