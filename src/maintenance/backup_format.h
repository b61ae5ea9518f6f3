#pragma once
// The backup document's entries one at a time: read in file order as the reader meets them, or written one by one
// in the document's layout, so that neither side holds more than an entry of it.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "maintenance/backup.h"

namespace korvane {

using BackupEntry = std::variant<BackupGame, BackupCollection, BackupCollectionGame>;
using TakeEntry = std::function<json::StrictReader::Result(BackupEntry&&)>;

// The document's version and date go to backup, its entries to take, in file order.
json::StrictReader::Result read_backup_entries(json::StrictReader& reader, LibraryBackup& backup,
                                               const TakeEntry& take);

// The entry as it stands in its list of the document: each line indented by four spaces, no separator. None when,
// with the separator before it, it is longer than backup_entry_max_bytes: the import could not read it back.
std::optional<std::string> list_entry_text(const BackupGame& game);
std::optional<std::string> list_entry_text(const BackupCollection& collection);
std::optional<std::string> list_entry_text(const BackupCollectionGame& member);
// How a refusal names the entry.
std::string entry_name(const BackupGame& game);
std::string entry_name(const BackupCollection& collection);
std::string entry_name(const BackupCollectionGame& member);

// The document's text around its lists: what comes before the games, between two lists, and after the last.
std::string document_opening(const LibraryBackup& backup);
inline constexpr std::string_view list_opening = "[\n";
inline constexpr std::string_view list_separator = ",\n";
inline constexpr std::string_view list_closing = "\n  ]";
inline constexpr std::string_view empty_list = "[]";
inline constexpr std::string_view collections_key = ",\n  \"collections\": ";
inline constexpr std::string_view collection_games_key = ",\n  \"collection_games\": ";
inline constexpr std::string_view document_closing = "\n}";

}  // namespace korvane
