#pragma once
// The library backup file: every game with its enrichment, every collection and every membership, keyed by
// file path and collection name instead of row ids. Export writes the whole library; import adds what the
// library lacks and never changes or removes anything.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/backup_rows.h"
#include "scanning/importer.h"
#include "shell/events.h"
#include "support/json.h"
#include "support/strict_reader.h"

namespace korvane {

// The file has no bound; each entry of it (a game, a collection, a membership, each other member of the top
// record), with the white space and separator before it, is at most this long, which bounds the memory a reading
// holds. An export refuses a library with an entry that would not fit.
inline constexpr std::size_t backup_entry_max_bytes = 16 * 1024 * 1024;

struct LibraryBackup {
    std::uint32_t version = 1;
    std::string exported_at;
    std::vector<BackupGame> games;
    std::vector<BackupCollection> collections;
    std::vector<BackupCollectionGame> collection_games;
};

void to_json(nlohmann::ordered_json& out, const BackupGame& game);
void to_json(nlohmann::ordered_json& out, const BackupCollection& collection);
void to_json(nlohmann::ordered_json& out, const BackupCollectionGame& member);
void to_json(nlohmann::ordered_json& out, const LibraryBackup& backup);

json::StrictReader::Result read_value(json::StrictReader& reader, BackupGame& game);
json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollection& collection);
json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollectionGame& member);
json::StrictReader::Result read_value(json::StrictReader& reader, LibraryBackup& backup);

// The document, indented by two spaces per level, non-ASCII text unescaped.
std::string serialize_library_backup(const LibraryBackup& backup);
// The reader's error text names what was wrong and where reading stopped.
std::expected<LibraryBackup, std::string> deserialize_library_backup(std::string_view text);

// A number that tells one run's progress events from another's (two runs at once each draw their own figures).
std::uint64_t new_progress_run();

// A backup run's progress, in its events: the export's games read out of the library's (then all of them once
// the file is written); the import's entries of the file (games, collections, memberships) done, out of all.
struct LibraryBackupProgress {
    std::uint64_t run = 0;
    std::uint32_t processed = 0;
    std::uint32_t total = 0;
};
void to_json(nlohmann::ordered_json& out, const LibraryBackupProgress& progress);
inline constexpr std::uint32_t export_progress_games = 1000;

// Writes the whole library to path, replacing the file only once the new one is on disk; answers the number
// of games written. The library is read through a connection of its own, in one read transaction, so the
// shared connection is never held. Sends "library_export_progress" every export_progress_games games read and
// once written. A path naming anything but a regular file (a folder, a FIFO, a device), or a library with an entry
// longer than backup_entry_max_bytes, is refused. The temporary files of earlier exports to path that were cut
// short are removed first.
std::expected<std::uint32_t, std::string> export_library(const shell::AppHandle& app, const std::string& path);

// The import runs in batches, each one transaction under the shared connection's lock for about this long (less once
// another command waits for the lock), then a progress event and a pause, after which the commands waiting for the
// lock take it first.
inline constexpr std::chrono::milliseconds library_import_batch_time{20};
inline constexpr std::chrono::milliseconds library_import_pause{1};

// Adds the games, collections and memberships the library lacks; games already there count as skipped, and so
// does a game whose path is not recorded but whose fingerprint is that of a row at another path (the library moved
// since the export; its memberships go to that row). Only a regular file is read, as a stream, whole once to check
// it (a file refused writes nothing), then again to import it, holding a bounded part of it: memory does not grow
// with the file. Should the file fail to read the second time (it changed meanwhile), the import stops there and
// says so in its errors. Sends "library_import_progress" after each batch.
std::expected<ImportResult, std::string> import_library(const shell::AppHandle& app, Database& db,
                                                        const std::string& path);

}  // namespace korvane
