/*
 * Checks the command table against the contract the page relies on, and drives a few commands
 * through the real dispatcher of a TestApp. The table is flattened into rows of name and payload
 * keys, the rows are printed as JSON text, and that text is compared with a committed fixture byte
 * for byte, so spacing and order count as well as content. The same rows feed the uniqueness
 * checks, and the hand-written plugin rows are tested against the window's grants. Tests that call
 * commands build their own TestApp, so settings and poisoned locks do not carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "command_table.h"
#include "support/files.h"
#include "support/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

// One line of the contract. The order of args is the order of the command's parameters and ends up
// in the fixture, so swapping two parameters changes the text.
struct ContractRow {
    std::string name;
    std::vector<std::string> args;
};

// The plugin commands the page bridge serves itself, with the argument keys it reads.
const std::vector<ContractRow> bridge_plugin_commands = {
    {"plugin:dialog|open", {"options"}}, {"plugin:dialog|save", {"options"}},
    {"plugin:event|listen", {"event"}},  {"plugin:event|unlisten", {"event", "eventId"}},
    {"plugin:shell|open", {"path"}},
};

// Separates kinds decoded from the caller's JSON from those the dispatcher supplies itself. A new
// kind falls to false and stays out of the contract until it is listed here.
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

std::vector<ContractRow> table_rows() {
    std::vector<ContractRow> rows;
    for (const Command& command : command_table()) {
        ContractRow row{command.name, {}};
        for (const ParamSpec& param : command.params) {
            if (read_from_payload(param.kind)) row.args.push_back(param.key);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Names and keys go through the JSON library's dump so that quotes and backslashes are escaped;
// the doubled braces are fmt's way to print one. A row with keys a and b becomes { "name": "x",
// "args": ["a", "b"] }.
std::string row_text(const ContractRow& row) {
    std::vector<std::string> keys;
    for (const auto& key : row.args) keys.push_back(nlohmann::json(key).dump());
    return fmt::format(R"({{ "name": {}, "args": [{}] }})", nlohmann::json(row.name).dump(), fmt::join(keys, ", "));
}

// Puts one row on each line, which lets line_difference point at single commands. The closing
// bracket is indented by two to sit under the member that contract_text opens.
std::string rows_text(const std::vector<ContractRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back("    " + row_text(row));
    return fmt::format("[\n{}\n  ]", fmt::join(lines, ",\n"));
}

// What the page may call: the command table's names and payload keys, and the bridge's plugin commands.
std::string contract_text() {
    return fmt::format("{{\n  \"commands\": {},\n  \"plugins\": {}\n}}\n", rows_text(table_rows()),
                       rows_text(bridge_plugin_commands));
}

TEST(Commands, SettingsThroughTheDispatcher) {
    TestApp app;
    auto settings = app.call("get_settings", R"({"ignored": 1})");
    ASSERT_TRUE(settings.ok) << settings.json;
    EXPECT_EQ(settings.value().size(), 9u);
    EXPECT_EQ(settings.value()[0].dump(), R"({"key":"bios_folder","value":""})");

    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    // Repeating the update must overwrite: a second theme row would make the later count 11
    // instead of 10.
    EXPECT_EQ(app.call("update_setting", R"({"key": "theme", "value": "light"})").json, "null");
    EXPECT_EQ(app.call("update_setting", R"({"key": "retroarch_path", "value": "/opt/ra"})").json, "null");
    auto after = app.call("get_settings").value();
    // Nine settings at the start plus theme makes ten. The retroarch_path update adds nothing, as
    // that key was already among the nine.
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
        // The guard is destroyed while the exception unwinds, and that is what marks the lock as
        // poisoned. Leaving the block normally would not do.
        auto held = app.db().lock();
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(app.call("get_settings").error(), "Erreur lock DB : poisoned lock: another task failed inside");
}

TEST(Commands, ConnectedControllersCopyOrEmptyWhenPoisoned) {
    TestApp app;
    (**app.state().input->controllers->lock()).push_back({"GamepadId(0)", "Pad", "xbox"});
    EXPECT_EQ(app.call("get_connected_controllers").json,
              R"j([{"guid":"GamepadId(0)","name":"Pad","controller_type":"xbox"}])j");
    // Unlike the database, a poisoned controller list is not reported as an error: the call
    // answers an empty list although one pad was pushed.
    app.state().input->controllers->poison();
    EXPECT_EQ(app.call("get_connected_controllers").json, "[]");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, and a text ending in one gives no extra empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines only one of the two texts holds: "- " the committed one's, "+ " the table's.
std::string line_difference(const std::string& committed, const std::string& table) {
    // Membership is what counts, not position, and the search is linear for each line, which is
    // fine for a table of this size.
    const auto old_lines = lines_of(committed);
    const auto new_lines = lines_of(table);
    std::string difference;
    for (const auto& line : old_lines) {
        if (std::ranges::find(new_lines, line) == new_lines.end()) difference += "- " + line + "\n";
    }
    for (const auto& line : new_lines) {
        if (std::ranges::find(old_lines, line) == old_lines.end()) difference += "+ " + line + "\n";
    }
    return difference;
}

// ui/src/lib/commands.test.js checks the page's calls against the same fixture.
TEST(Commands, TableMatchesTheSharedContract) {
    const std::filesystem::path fixture = std::string(KORVANE_TEST_FIXTURES) + "/commands.json";
    const char* update = std::getenv("KORVANE_UPDATE_FIXTURES");
    // Writing comes before reading, so an update run compares the fresh file with the table. An
    // empty variable counts as unset.
    if (update && *update) test::write_file(fixture, contract_text());
    const std::string committed = test::read_file(fixture);
    const std::string table = contract_text();
    if (committed != table) {
        ADD_FAILURE() << "The command table and " << fixture << " differ:\n"
                      << line_difference(committed, table) << "After a deliberate change to the table, regenerate "
                      << "the fixture with: KORVANE_UPDATE_FIXTURES=1 build/dev/korvane_tests "
                      << "--gtest_filter='Commands.TableMatchesTheSharedContract'";
    }
}

TEST(Commands, NamesAreUniqueAndLeavePluginNamesToTheBridge) {
    std::set<std::string> names;
    for (const auto& row : table_rows()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_FALSE(row.name.starts_with("plugin:")) << row.name;
        // A set drops duplicates, so a smaller size means one command reads the same key twice.
        EXPECT_EQ(std::set<std::string>(row.args.begin(), row.args.end()).size(), row.args.size()) << row.name;
    }
}

TEST(Commands, PluginCommandsOfTheContractAreGrantedToTheWindow) {
    const auto context = build_generated_context();
    for (const auto& plugin : bridge_plugin_commands)
        EXPECT_TRUE(shell::is_granted(context, plugin.name, "main")) << plugin.name;
}

}  // namespace
}  // namespace korvane
