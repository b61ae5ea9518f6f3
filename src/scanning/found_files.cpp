/*
 * Hands a found file to the library code that records it, then renames the saves that carry the
 * old file's name. The row comes first and the files second, and the files only when no
 * transaction is open, since a rollback would restore the old path but not the old file names.
 */
#include "scanning/found_files.h"

#include <filesystem>
#include <optional>

#include "consoles/console_recognition.h"
#include "saves/renamed_game_files.h"

namespace korvane {
namespace fs = std::filesystem;

sqlite::result<std::int64_t> join_found_file(sqlite::Connection& conn, const std::vector<RecordedFile>& rows,
                                             const std::string& file_path,
                                             std::optional<std::string_view> fingerprint) {
    // The first row supplies the old name; with no rows, from and to are the same path.
    const fs::path from = rows.empty() ? fs::path(file_path) : fs::path(rows.front().path), to(file_path);
    const std::optional<std::string> console = console_after_rename(from, to);
    const std::string name = clean_game_name(to);
    auto kept = join_game_rows(conn, rows, {name, file_path, fingerprint, console});
    if (kept && !conn.in_transaction()) rename_game_files(from, to);
    return kept;
}

sqlite::result<FoundOutcome> record_found(sqlite::Connection& conn, const FoundFile& file,
                                          const std::vector<RecordedFile>& rows, const FileGone& gone) {
    const fs::path to(file.path);
    // The old path is settled inside record_found_file, so the console is worked out through a
    // callback that receives it.
    auto outcome = record_found_file(conn, file, rows, gone,
                                     [&](std::string_view from) { return console_after_rename(fs::path(from), to); });
    if (outcome && outcome->as == FoundAs::Moved && !conn.in_transaction()) {
        rename_game_files(outcome->joined.front().path, to);
    }
    return outcome;
}

}  // namespace korvane
