#pragma once
// A game file found in a game folder, recorded with what hangs on its name: a row that follows it from another
// name takes the console its new extension names, and the program's saves named after the old name follow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/found_file.h"
#include "library/game_identity.h"

namespace korvane {

// Folds the rows (the one that moved first) into the oldest, which takes the file as it lies now: its path, the
// name it gives, its fingerprint when given and, renamed to another console's extension, that console. Once that
// is committed, the program's saves named after the first row's file follow the new name (inside a transaction
// of the caller's, the caller has them follow after its commit). A path recorded in a row outside rows fails with the
// code SQLITE_CONSTRAINT_UNIQUE, and nothing changes.
sqlite::result<std::int64_t> join_found_file(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                             const std::string& file_path, std::optional<std::string_view> fingerprint);

// Records the file as record_found_file does, its console following a rename to another console's extension; once
// a move is committed, the program's saves named after the file it moved from follow it.
sqlite::result<FoundOutcome> record_found(sqlite::Connection& conn, const FoundFile& file,
                                          const std::vector<RecordedFile>& rows, const FileGone& gone);

}  // namespace korvane
