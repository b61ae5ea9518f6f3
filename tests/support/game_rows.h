#pragma once
// The games table as text rows, for tests that check what was recorded.
#include <string>
#include <vector>

#include "database.h"

namespace korvane::test {

// file_path, name, console_id and file_hash of every game, in the given order.
inline std::vector<std::vector<std::string>> game_rows(Database& db, const std::string& order_by) {
    auto conn = db.lock();
    auto statement =
        (*conn)->prepare("SELECT file_path, name, console_id, file_hash FROM games ORDER BY " + order_by);
    std::vector<std::vector<std::string>> rows;
    while (*statement->step()) {
        rows.push_back({*statement->text(0), *statement->text(1), *statement->text(2), *statement->text(3)});
    }
    return rows;
}

}  // namespace korvane::test
