/*
 * Covers the per-console emulator overrides from two sides: the commands that set, list and delete
 * them, and get_emulator_override, which is called directly. The two sides treat an unreadable row
 * differently, and the second test holds them to that.
 */
#include <gtest/gtest.h>

#include "library/emulator_overrides.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

TEST(EmulatorOverrides, SetReplacesListsAndDeletes) {
    TestApp app;
    EXPECT_EQ(app.call("get_emulator_overrides").json, "[]");
    const char* set = "set_emulator_override";
    EXPECT_EQ(app.call(set, R"({"consoleId": "ps2", "emulatorPath": "/bin/old", "extraArgs": "-x"})").json, "null");
    // The same console again replaces the first row, and with it the "-x" arguments.
    EXPECT_EQ(app.call(set, R"({"consoleId": "ps2", "emulatorPath": "/bin/pcsx2", "extraArgs": ""})").json, "null");
    EXPECT_EQ(app.call("get_emulator_overrides").json,
              R"([{"console_id":"ps2","emulator_path":"/bin/pcsx2","extra_args":""}])");
    EXPECT_EQ(app.call("delete_emulator_override", R"({"consoleId": "gc"})").json, "null");
    EXPECT_EQ(app.call("delete_emulator_override", R"({"consoleId": "ps2"})").json, "null");
    EXPECT_EQ(app.call("get_emulator_overrides").json, "[]");
    // Empty extraArgs are accepted above, but leaving the key out is an error.
    EXPECT_EQ(app.call(set, R"({"consoleId": "ps2", "emulatorPath": "/bin/pcsx2"})").error(),
              "invalid args `extraArgs` for command `set_emulator_override`: command set_emulator_override missing "
              "required key extraArgs");
}

TEST(EmulatorOverrides, UnreadableRowFailsTheListAndIsNoOverrideForTheLauncher) {
    TestApp app;
    // X'00' is a blob where text is expected, so the ps2 row exists but cannot be read; the gc row
    // is sound.
    app.exec("INSERT INTO emulator_overrides VALUES ('ps2', '/bin/pcsx2', X'00'), ('gc', '/bin/dolphin', '-b')");
    auto listed = app.call("get_emulator_overrides");
    ASSERT_FALSE(listed.ok);
    EXPECT_TRUE(listed.error().starts_with("Erreur collect : ")) << listed.error();

    auto broken = get_emulator_override(app.db(), "ps2");
    // The outer result says whether the lookup worked, the inner one whether there is an override.
    // The unreadable row counts as a lookup that worked and found none, while the poisoned lock
    // below is an outer error.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->has_value());
    auto found = get_emulator_override(app.db(), "gc");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->extra_args, "-b");
    EXPECT_FALSE(get_emulator_override(app.db(), "snes")->has_value());

    app.db().conn().poison();
    EXPECT_EQ(get_emulator_override(app.db(), "gc").error(), test::poisoned_lock_error("Erreur lock DB : "));
}

}  // namespace
}  // namespace korvane
