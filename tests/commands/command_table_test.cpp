/*
 * Holds the command table to the contract shared with the page and exercises some commands through
 * a TestApp's dispatcher. Rows built from the table go two ways: printed and compared with the
 * committed fixture by the shared test kit, and checked directly for duplicate names or keys. The
 * plugin commands are absent from the table, so they are listed by hand and checked against the
 * window's grants instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/app_config.h"
#include "commands/command_table.h"
#include "testkit/contract_fixture.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

using test::ContractRow;

// The plugin commands the page bridge serves itself, with the argument keys it reads.
const std::vector<ContractRow> bridge_plugin_commands = {
    {"plugin:dialog|open", {"options"}}, {"plugin:dialog|save", {"options"}},
    {"plugin:event|listen", {"event"}},  {"plugin:event|unlisten", {"event", "eventId"}},
    {"plugin:shell|open", {"path"}},
};

// Parameters such as the database come from the application state, so the page must not be told to
// send them. Kinds not named here count as supplied by the application.
bool read_from_payload(ParamKind kind) {
    switch (kind) {
        case ParamKind::Integer:
        case ParamKind::Int32:
        case ParamKind::Boolean:
        case ParamKind::Text:
        case ParamKind::TextList:
        case ParamKind::IntegerList:
        case ParamKind::Json: return true;
        default: return false;
    }
}

// Keeps the table's own order for commands and keys, since the fixture comparison depends on it. A
// command whose parameters all come from the application still gets a row, with an empty key list.
std::vector<ContractRow> table_rows() {
    std::vector<ContractRow> rows;
    for (const Command& command : command_table()) {
        ContractRow row{command.name, {}};
        for (const ParamSpec& param : command.params) {
            if (read_from_payload(param.kind)) row.keys.push_back(param.key);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// What the page may call: the command table's names and payload keys, and the bridge's plugin commands.
std::string contract_text() {
    // The second argument is the member name under which the keys are printed, so the rows' keys
    // field appears as args in the JSON.
    return fmt::format("{{\n  \"commands\": {},\n  \"plugins\": {}\n}}\n",
                       test::contract_rows_text(table_rows(), "args"),
                       test::contract_rows_text(bridge_plugin_commands, "args"));
}

TEST(Commands, SettingsThroughTheDispatcher) {
    TestApp app;
    // An argument the command does not declare is ignored and causes no error.
    auto settings = app.call("get_settings", R"({"ignored": 1})");
    ASSERT_TRUE(settings.ok) << settings.json;
    EXPECT_EQ(settings.value().size(), 9u);
    EXPECT_EQ(settings.value()[0].dump(), R"({"key":"bios_folder","value":""})");

    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    EXPECT_EQ(app.call("update_setting", R"({"key": "retroarch_path", "value": "/opt/ra"})").json, "null");
    auto after = app.call("get_settings").value();
    // Ten is the nine initial settings plus theme, written twice but stored once; retroarch_path
    // replaces an existing value.
    ASSERT_EQ(after.size(), 10u);
    EXPECT_EQ(after[5].dump(), R"({"key":"retroarch_path","value":"/opt/ra"})");
    EXPECT_EQ(after[9].dump(), R"({"key":"theme","value":"light"})");

    EXPECT_EQ(app.call("update_setting", R"({"key": "theme"})").error(),
              "invalid args `value` for command `update_setting`: command update_setting missing required key value");
    // Names match by exact case. An unknown name is reported as not handled, which differs from a
    // handled call that fails.
    EXPECT_FALSE(app.call("Get_settings").handled);
}

TEST(Commands, ThrowingHolderPoisonsTheDatabaseForLaterCalls) {
    TestApp app;
    try {
        // Must still be held when the exception leaves the block, because its destruction during
        // unwinding poisons the lock.
        auto held = app.db().lock();
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(app.call("get_settings").error(), test::poisoned_lock_error("Erreur lock DB : "));
}

TEST(Commands, ConnectedControllersCopyOrEmptyWhenPoisoned) {
    TestApp app;
    (**app.state().input->controllers->lock()).push_back({"GamepadId(0)", "Pad", "xbox"});
    EXPECT_EQ(app.call("get_connected_controllers").json,
              R"j([{"guid":"GamepadId(0)","name":"Pad","controller_type":"xbox"}])j");
    // The pad pushed above is still in the list, so the empty answer comes from the poisoning and
    // not from a lack of controllers.
    app.state().input->controllers->poison();
    EXPECT_EQ(app.call("get_connected_controllers").json, "[]");
}

// ui/src/lib/commands.test.js checks the page's calls against the same fixture.
TEST(Commands, TableMatchesTheSharedContract) {
    // The last argument is this test's full name, so it must follow if the test is renamed.
    test::expect_fixture_holds("commands.json", contract_text(), "Commands.TableMatchesTheSharedContract");
}

TEST(Commands, NamesAreUniqueAndLeavePluginNamesToTheBridge) {
    std::set<std::string> names;
    for (const auto& row : table_rows()) {
        // insert reports false in second when the name was already there, so the duplicate itself
        // is printed.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_FALSE(row.name.starts_with("plugin:")) << row.name;
        EXPECT_EQ(std::set<std::string>(row.keys.begin(), row.keys.end()).size(), row.keys.size()) << row.name;
    }
}

TEST(Commands, PluginCommandsOfTheContractAreGrantedToTheWindow) {
    // The grants come from the generated context, so a plugin command added to the list above also
    // needs its grant for the window named main.
    const auto context = build_generated_context();
    for (const auto& plugin : bridge_plugin_commands)
        EXPECT_TRUE(shell::is_granted(context, plugin.name, "main")) << plugin.name;
}

}  // namespace
}  // namespace korvane
