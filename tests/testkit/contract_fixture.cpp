#include "testkit/contract_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/files.h"

namespace korvane::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines only one of the two texts holds: "- " the committed one's, "+ " the table's.
std::string line_difference(const std::string& committed, const std::string& table) {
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

std::string row_text(const ContractRow& row, std::string_view field) {
    std::vector<std::string> keys;
    for (const auto& key : row.keys) keys.push_back(nlohmann::json(key).dump());
    return fmt::format(R"({{ "name": {}, "{}": [{}] }})", nlohmann::json(row.name).dump(), field,
                       fmt::join(keys, ", "));
}

}  // namespace

std::string contract_rows_text(const std::vector<ContractRow>& rows, std::string_view field) {
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back("    " + row_text(row, field));
    return fmt::format("[\n{}\n  ]", fmt::join(lines, ",\n"));
}

void expect_fixture_holds(const std::string& file_name, const std::string& text, const std::string& test_filter) {
    const std::filesystem::path fixture = std::string(KORVANE_TEST_FIXTURES) + "/" + file_name;
    const char* update = std::getenv("KORVANE_UPDATE_FIXTURES");
    if (update && *update) write_file(fixture, text);
    const std::string committed = read_file(fixture);
    if (committed != text) {
        ADD_FAILURE() << "The table and " << fixture << " differ:\n"
                      << line_difference(committed, text) << "After a deliberate change to the table, regenerate "
                      << "the fixture with: KORVANE_UPDATE_FIXTURES=1 build/dev/korvane_tests "
                      << "--gtest_filter='" << test_filter << "'";
    }
}

}  // namespace korvane::test
