/*
 * Runs a query under the database lock and joins each result row's columns with bars, so SELECT 1,
 * NULL, 'a' gives "1|-|a"; SQL that cannot be prepared throws.
 */
#include "testkit/table_rows.h"

#include <fmt/format.h>

namespace korvane::test {

std::vector<std::string> table_rows(Database& db, const std::string& sql) {
    auto conn = db.lock();
    auto statement = (*conn)->prepare(sql);
    if (!statement) throw std::runtime_error(statement.error());
    std::vector<std::string> out;
    while (*statement->step()) {
        std::string row;
        for (int column = 0; column < statement->column_count(); ++column) {
            if (column > 0) row += "|";
            switch (statement->column_type(column)) {
                case SQLITE_NULL: row += "-"; break;
                case SQLITE_INTEGER: row += std::to_string(*statement->integer_or_none(column)); break;
                case SQLITE_FLOAT: row += fmt::format("{}", *statement->real_or_none(column)); break;
                // Text and blobs both arrive here; a value that cannot be read as text shows as
                // "?".
                default: row += statement->text_or_none(column).value_or("?");
            }
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace korvane::test
