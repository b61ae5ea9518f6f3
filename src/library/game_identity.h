#pragma once
// The identity of a game file: its fingerprint, the rows recorded under it, which row a found file stands for, and
// the joins of rows that stand for one file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sqlite.h"

namespace korvane {

// A recorded game's file where it lies now: its path and the name that path gives, and when known its fingerprint
// and the console its new name names (renamed to another console's extension).
struct GameFileNow {
    std::string_view name;
    std::string_view file_path;
    std::optional<std::string_view> file_hash;
    std::optional<std::string_view> console_id;
};

// The fingerprint of empty content, which every zero-byte file has.
inline constexpr std::string_view empty_content_fingerprint = "d41d8cd98f00b204e9800998ecf8427e";
// Whether a fingerprint tells one file from another: neither none (the file could not be read) nor that of empty
// content.
bool fingerprint_identifies_file(std::string_view fingerprint);

// A recorded game file: its row and path.
struct RecordedFile {
    std::int64_t id = 0;
    std::string path;
};
// The rows recorded under a fingerprint, oldest first; none for a fingerprint that identifies no file.
sqlite::result<std::vector<RecordedFile>> recorded_files(sqlite::Connection& conn, std::string_view fingerprint);
// The row recorded at a path, with its console and the fingerprint it holds.
struct RecordedRow {
    RecordedFile file;
    std::string console_id;
    std::optional<std::string> file_hash;
};
sqlite::result<std::optional<RecordedRow>> recorded_at(sqlite::Connection& conn, std::string_view path);
// Whether a recorded file is gone (absent from a place that is there, not out of reach on a drive that is out);
// the caller knows the game folders.
using FileGone = std::function<bool(std::string_view path)>;
// Of the rows of one fingerprint, the one that a file of that fingerprint found at path stands for: the oldest whose
// file is gone. None when a row records path itself: a row whose file is gone joins only into a file that no row
// records, one row per file (two copies are two games).
std::optional<RecordedFile> row_found_at(const std::vector<RecordedFile>& rows, std::string_view path,
                                         const FileGone& gone);
// A file of a fingerprint found at a path, against `rows` (those of its fingerprint): whether its path is recorded,
// and the rows to join at that path under that fingerprint: the row of the path when it holds another fingerprint
// (the file changed where it lies), else the row of row_found_at. None to join when the file is recorded as it is,
// is new, or is a copy of a file still there.
struct FileOnRecord {
    bool path_recorded = false;
    std::vector<RecordedFile> to_join;
};
sqlite::result<FileOnRecord> file_on_record(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            std::string_view path, std::string_view fingerprint, const FileGone& gone);
// Folds the rows into the oldest of them, which takes the file as it is now (its path, name, and fingerprint and
// console when given), in one step: the row kept holds everything the others held (favourite, plays and play time,
// sessions, save states, collections, metadata, online-database id, cover). Answers the id kept. A path recorded in
// a row outside `rows` fails with the code SQLITE_CONSTRAINT_UNIQUE, and nothing changes.
sqlite::result<std::int64_t> join_game_rows(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                            const GameFileNow& file);
// A disc whose tracks were recorded as games of their own before its cue sheet named them: the first track's row
// becomes the disc's game (it takes console_id) and the rows of the other tracks are folded into it as
// join_game_rows folds, in one step. Answers the rows folded; nothing changes when the first track has no row.
sqlite::result<std::vector<RecordedFile>> join_disc_tracks(sqlite::Connection& conn, std::string_view first_track,
                                                           const std::vector<std::string>& later_tracks,
                                                           std::string_view console_id);

}  // namespace korvane
