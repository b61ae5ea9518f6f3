#pragma once
// One entry of a backup applied to the library: a game added, or its history given to a row that has none yet; a
// collection added; a membership restored. Each step runs inside the import's batch transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/backup.h"
#include "support/sqlite.h"

namespace korvane {

// What a run of import steps did: counted, and the warnings to log once the run is committed.
struct StepsOutcome {
    ImportResult counts;
    std::vector<std::string> warnings;
};

void import_entry(sqlite::Connection& conn, const BackupGame& game, StepsOutcome& out);
void import_entry(sqlite::Connection& conn, const BackupCollection& collection, StepsOutcome& out);
void import_entry(sqlite::Connection& conn, const BackupCollectionGame& member, StepsOutcome& out);

// Adds the counts to result and logs the warnings.
void add_outcome(ImportResult& result, StepsOutcome&& outcome);

}  // namespace korvane
