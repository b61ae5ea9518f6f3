#pragma once
// Reads query results as text rows for comparisons in tests.
#include <string>
#include <vector>

#include "library/database.h"

namespace korvane::test {

// Every row of the query as "col|col|...": NULL as "-", numbers in decimal, text as it stands.
std::vector<std::string> table_rows(Database& db, const std::string& sql);

}  // namespace korvane::test
