#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "scanning/roms_folder.h"

namespace korvane {
namespace {

TEST(RomsFolder, StoredFormsFromTheSharedTable) {
    std::ifstream in(std::string(KORVANE_TEST_FIXTURES) + "/roms_folder_cases.json");
    const auto table = nlohmann::json::parse(in);
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& row : table.at("cases")) {
        const auto value = row.at("value").get<std::string>();
        EXPECT_EQ(roms_folders(value), row.at("folders").get<std::vector<std::string>>()) << value;
    }
}

}  // namespace
}  // namespace korvane
