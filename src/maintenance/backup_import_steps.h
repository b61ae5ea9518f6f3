#pragma once
// One entry of a backup applied to the library: a game added, or its history given to a row that has none yet; a
// collection added; a membership restored. Each step runs inside the import's batch transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "maintenance/backup.h"
#include "support/sqlite.h"

namespace korvane {

// What a run of import steps did: counted, and the warnings to log once the run is committed.
struct StepsOutcome {
    ImportResult counts;
    std::vector<std::string> warnings;
};

// The steps' statements, each prepared once for a run of steps and used again by every step after.
class StepStatements {
public:
    explicit StepStatements(sqlite::Connection& conn) : conn_(conn) {}
    sqlite::Connection& connection() { return conn_; }

    template <class... Params>
    sqlite::result<int> execute(const char* sql, const Params&... params) {
        auto statement = bound(sql, params...);
        if (!statement) return std::unexpected(std::move(statement.error()));
        auto done = (*statement)->execute();
        (*statement)->reset();
        return done;
    }
    // The first column of the first row as an integer; none without a row or on a failure.
    template <class... Params>
    std::optional<std::int64_t> first_integer(const char* sql, const Params&... params) {
        auto statement = bound(sql, params...);
        if (!statement) return std::nullopt;
        auto row = (*statement)->step();
        std::optional<std::int64_t> value;
        if (row && *row) value = (*statement)->integer_or_none(0);
        (*statement)->reset();
        return value;
    }

private:
    template <class... Params>
    sqlite::result<sqlite::Statement*> bound(const char* sql, const Params&... params) {
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            auto statement = conn_.prepare(sql);
            if (!statement) return std::unexpected(std::move(statement.error()));
            found = prepared_.emplace(sql, std::move(*statement)).first;
        }
        if (auto done = found->second.bind_all(params...); !done) return std::unexpected(std::move(done.error()));
        return &found->second;
    }

    sqlite::Connection& conn_;
    std::unordered_map<const char*, sqlite::Statement> prepared_;
};

void import_entry(StepStatements& sql, const BackupGame& game, StepsOutcome& out);
void import_entry(StepStatements& sql, const BackupCollection& collection, StepsOutcome& out);
void import_entry(StepStatements& sql, const BackupCollectionGame& member, StepsOutcome& out);

// Adds the counts to result and logs the warnings.
void add_outcome(ImportResult& result, StepsOutcome&& outcome);

// The paths of the file's games taken for a row at another path, with that row, kept for the import's memberships
// in a table of the connection's temporary database, so that however many there are, they never weigh on memory.
sqlite::result<void> create_moved_games_table(sqlite::Connection& conn);
void drop_moved_games_table(sqlite::Connection& conn);

}  // namespace korvane
