#include <gtest/gtest.h>

#include <stdexcept>

#include "command_table.h"
#include "support/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

TEST(Commands, SettingsThroughTheDispatcher) {
    TestApp app;
    auto settings = app.call("get_settings", R"({"ignored": 1})");
    ASSERT_TRUE(settings.ok) << settings.json;
    EXPECT_EQ(settings.value().size(), 9u);
    EXPECT_EQ(settings.value()[0].dump(), R"({"key":"bios_folder","value":""})");

    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    EXPECT_EQ(app.call("update_setting", R"({"key": "retroarch_path", "value": "/opt/ra"})").json, "null");
    auto after = app.call("get_settings").value();
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[5].dump(), R"({"key":"retroarch_path","value":"/opt/ra"})");
    EXPECT_EQ(after[9].dump(), R"({"key":"theme","value":"light"})");

    EXPECT_EQ(app.call("update_setting", R"({"key": "theme"})").error(),
              "invalid args `value` for command `update_setting`: command update_setting missing required key value");
    EXPECT_FALSE(app.call("Get_settings").handled);
}

TEST(Commands, ThrowingHolderPoisonsTheDatabaseForLaterCalls) {
    TestApp app;
    try {
        auto held = app.db().lock();
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app.call("get_settings").error(), "Erreur lock DB : poisoned lock: another task failed inside");
}

TEST(Commands, ConnectedControllersCopyOrEmptyWhenPoisoned) {
    TestApp app;
    (**app.state().input->controllers->lock()).push_back({"GamepadId(0)", "Pad", "xbox"});
    EXPECT_EQ(app.call("get_connected_controllers").json,
              R"j([{"guid":"GamepadId(0)","name":"Pad","controller_type":"xbox"}])j");
    app.state().input->controllers->poison();
    EXPECT_EQ(app.call("get_connected_controllers").json, "[]");
}

}  // namespace
}  // namespace korvane
