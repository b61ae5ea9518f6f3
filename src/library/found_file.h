#pragma once
// Recording a game file found in a game folder (by a scan, an import or the watcher): what the library makes of it
// against the rows recorded under its fingerprint.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/game_identity.h"
#include "support/sqlite.h"

namespace korvane {

struct FoundFile {
    std::string_view name;
    std::string_view path;
    std::string_view fingerprint;  // "" when the file could not be read: only its path is looked up
    std::string_view console_id;
    // A copy of a recorded file that is still there: a game of its own (an import compares paths), or nothing new
    // (a scan compares contents).
    bool copy_is_a_game = false;
};

enum class FoundAs {
    Inserted,   // a new row
    Moved,      // the row of a file gone from another path follows it here
    Changed,    // the row of its path takes its new fingerprint
    Recorded,   // recorded as it is
    Copy,       // a copy of a recorded file still there, left unrecorded
    PathTaken,  // its path is recorded under another fingerprint by another writer meanwhile
};

struct FoundOutcome {
    FoundAs as = FoundAs::Recorded;
    std::int64_t id = 0;               // the row inserted, or kept by the join
    std::vector<RecordedFile> joined;  // Moved and Changed: the rows joined, the one the file stands for first
};

// The console a file takes when its row moved to it from another path; none: the row keeps its own.
using ConsoleAfterMove = std::function<std::optional<std::string>(std::string_view from)>;

// Records the file against rows (those of its fingerprint; their files gone or not as gone says). A file whose rows
// cannot be looked up is taken for a new one: the insert is tried.
sqlite::result<FoundOutcome> record_found_file(sqlite::Connection& conn, const FoundFile& file,
                                               const std::vector<RecordedFile>& rows, const FileGone& gone,
                                               const ConsoleAfterMove& console_after_move);

}  // namespace korvane
