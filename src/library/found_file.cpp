#include "library/found_file.h"

#include "library/games.h"

namespace korvane {

namespace {

sqlite::result<FoundOutcome> insert_found(sqlite::Connection& conn, const FoundFile& file) {
    auto inserted = insert_game(conn, {file.name, file.path, file.fingerprint, file.console_id});
    if (!inserted) {
        if (inserted.error().code() == SQLITE_CONSTRAINT_UNIQUE) return FoundOutcome{FoundAs::PathTaken, 0, {}};
        return std::unexpected(std::move(inserted.error()));
    }
    return FoundOutcome{FoundAs::Inserted, conn.last_insert_rowid(), {}};
}

// The first of rows is the one the file stands for: moved here from its path, or the row of this path.
sqlite::result<FoundOutcome> join_found(sqlite::Connection& conn, const FoundFile& file,
                                        const std::vector<RecordedFile>& rows,
                                        const ConsoleAfterMove& console_after_move) {
    const bool moved = rows.front().path != file.path;
    const auto console = moved ? console_after_move(rows.front().path) : std::nullopt;
    auto kept = join_game_rows(conn, rows, {file.name, file.path, file.fingerprint, console});
    if (!kept) {
        if (kept.error().code() == SQLITE_CONSTRAINT_UNIQUE) return FoundOutcome{FoundAs::PathTaken, 0, {}};
        return std::unexpected(std::move(kept.error()));
    }
    return FoundOutcome{moved ? FoundAs::Moved : FoundAs::Changed, *kept, rows};
}

}  // namespace

sqlite::result<FoundOutcome> record_found_file(sqlite::Connection& conn, const FoundFile& file,
                                               const std::vector<RecordedFile>& rows, const FileGone& gone,
                                               const ConsoleAfterMove& console_after_move) {
    if (file.fingerprint.empty()) {  // a row is never given an empty fingerprint, nor joined on one
        const auto at_path = recorded_at(conn, file.path);
        if (at_path && *at_path) return FoundOutcome{FoundAs::Recorded, (*at_path)->file.id, {}};
        return insert_found(conn, file);
    }
    // No row has its fingerprint: the file is new unless its path is recorded, which the insert finds by itself.
    if (rows.empty()) {
        auto inserted = insert_found(conn, file);
        if (!inserted || inserted->as != FoundAs::PathTaken) return inserted;
    }
    const auto found = file_on_record(conn, rows, file.path, file.fingerprint, gone).value_or(FileOnRecord{});
    if (!found.to_join.empty()) return join_found(conn, file, found.to_join, console_after_move);
    if (found.path_recorded) return FoundOutcome{FoundAs::Recorded, 0, {}};
    if (!rows.empty() && !file.copy_is_a_game) return FoundOutcome{FoundAs::Copy, 0, {}};
    return insert_found(conn, file);
}

}  // namespace korvane
