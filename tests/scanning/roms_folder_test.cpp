/*
 * Checks how a stored setting value becomes a list of folders, first as pure parsing against a
 * JSON table of cases, then through a test database whose settings row is changed step by step.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "scanning/roms_folder.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

TEST(RomsFolder, StoredFormsFromTheSharedTable) {
    std::ifstream in(std::string(KORVANE_TEST_FIXTURES) + "/roms_folder_cases.json");
    const auto table = nlohmann::json::parse(in);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& row : table.at("cases")) {
        const auto value = row.at("value").get<std::string>();
        EXPECT_EQ(roms_folders(value), row.at("folders").get<std::vector<std::string>>()) << value;
    }
}

TEST(RomsFolder, StoredSettingReadsAsNoFolderOnEveryFailureButAPoisonedLock) {
    test::TestApp app;
    using Folders = std::vector<std::string>;
    EXPECT_EQ(stored_roms_folders(app.db()), Folders{});
    // UPDATE adds no row, so the next check also proves that a new app already has this key.
    app.exec("UPDATE settings SET value = '/games' WHERE key = 'roms_folder'");
    EXPECT_EQ(stored_roms_folders(app.db()), Folders{"/games"});
    app.exec("DELETE FROM settings WHERE key = 'roms_folder'");
    EXPECT_EQ(stored_roms_folders(app.db()), Folders{});
    // The plain INSERT relies on the DELETE above having removed the key.
    app.exec("INSERT INTO settings (key, value) VALUES ('roms_folder', x'2f67')");  // a blob, not a text
    EXPECT_EQ(stored_roms_folders(app.db()), Folders{});
    app.db().conn().poison();
    // Only this case yields an error instead of an empty list, with the caller's prefix put before
    // the lock message.
    EXPECT_EQ(stored_roms_folders(app.db(), "Lock DB: ").error(), "Lock DB: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace korvane
