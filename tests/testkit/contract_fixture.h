#pragma once
// The fixtures the page's tests read to know what the back end holds: each row a name and its keys.
#include <string>
#include <string_view>
#include <vector>

namespace korvane::test {

struct ContractRow {
    std::string name;
    std::vector<std::string> keys;
};

// The rows as the fixture's JSON array, one row a line: `{ "name": …, "<field>": [...] }`.
std::string contract_rows_text(const std::vector<ContractRow>& rows, std::string_view field);

// Fails the running test when tests/fixtures/<file_name> is not `text`; with KORVANE_UPDATE_FIXTURES set, the
// fixture is rewritten first. `test_filter` names the test that rewrites it, for the failure text.
void expect_fixture_holds(const std::string& file_name, const std::string& text, const std::string& test_filter);

}  // namespace korvane::test
