// The backup document's format: its records as JSON values, read strictly and written in the document's layout.
#include "maintenance/backup_format.h"

#include <array>
#include <random>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvane {
namespace {

using Field = json::StrictReader::Field;
using json::field;

// By default dump throws on a string that is not valid UTF-8. With this handler the bad bytes come
// out as U+FFFD, so one damaged title does not abort an export.
constexpr auto replace_invalid = nlohmann::ordered_json::error_handler_t::replace;

// A list of the document whose entries go to take, each once read.
template <class Entry>
Field entry_list(std::string_view key, const TakeEntry& take) {
    // The field keeps a reference to take, so take must outlive it. read_backup_entries meets this
    // by building its fields and reading with them in the same call.
    return {key, true, [&take](json::StrictReader& reader) {
                return reader.sequence([&]() -> json::StrictReader::Result {
                    Entry entry{};
                    if (auto read = read_value(reader, entry); !read) return read;
                    // An error returned by take goes back to the reader just as a read error does,
                    // which lets the import stop in the middle of a list.
                    return take(BackupEntry(std::move(entry)));
                });
            }};
}

// The game's fields in file order, each passed to visit(key, member); the results in that order.
template <class Game, class Visit>
auto backup_game_fields(Game& game, Visit visit) {
    // The array needs one result type for all members: Field when reading, a pair of key and JSON
    // value when writing. Both directions share this list, so a field added here is both read and
    // written.
    return std::array{
        visit("name", game.name),
        visit("file_path", game.file_path),
        visit("file_hash", game.file_hash),
        visit("console_id", game.console_id),
        visit("is_favorite", game.is_favorite),
        visit("play_count", game.play_count),
        visit("total_play_time", game.total_play_time),
        visit("last_played_at", game.last_played_at),
        visit("added_at", game.added_at),
        visit("screenscraper_id", game.screenscraper_id),
        visit("title", game.title),
        visit("description", game.description),
        visit("year", game.year),
        visit("genre", game.genre),
        visit("publisher", game.publisher),
        visit("region", game.region),
        visit("rating", game.rating),
        visit("has_multiplayer", game.has_multiplayer),
        visit("max_players", game.max_players),
    };
}

// What stands before an entry of a list: its separator and the indentation of its first line.
constexpr std::size_t separator_bytes = 6;
// Entries sit two levels deep, inside the document's object and then a list, at two spaces a
// level.
constexpr std::string_view list_indent = "    ";

// Lays the entry out as a document of its own, then shifts it right. An entry of three plain
// fields takes five lines, so it gains 20 spaces.
template <class Entry>
std::optional<std::string> indented_entry(const Entry& entry) {
    const std::string written = nlohmann::ordered_json(entry).dump(2, ' ', false, replace_invalid);
    std::string text(list_indent);
    text.reserve(written.size() + written.size() / 8);
    for (const char c : written) {
        text += c;
        // dump escapes newlines inside strings, so a raw one here is always a line break of the
        // layout and the added spaces never alter a value.
        if (c == '\n') text += list_indent;
    }
    if (text.size() + separator_bytes > backup_entry_max_bytes) return std::nullopt;
    return text;
}

}  // namespace

// Entries reach take before the rest of the document is read, so a failure can come after many
// were handed over. A caller that must not act on a broken document has to read it through first,
// as check_backup does.
json::StrictReader::Result read_backup_entries(json::StrictReader& reader, LibraryBackup& backup,
                                               const TakeEntry& take) {
    const std::array fields = {
        field("version", backup.version),
        field("exported_at", backup.exported_at),
        entry_list<BackupGame>("games", take),
        entry_list<BackupCollection>("collections", take),
        entry_list<BackupCollectionGame>("collection_games", take),
    };
    return reader.record("LibraryBackup", fields);
}

std::optional<std::string> list_entry_text(const BackupGame& game) { return indented_entry(game); }
std::optional<std::string> list_entry_text(const BackupCollection& collection) { return indented_entry(collection); }
std::optional<std::string> list_entry_text(const BackupCollectionGame& member) { return indented_entry(member); }

std::string entry_name(const BackupGame& game) { return fmt::format("le jeu « {} »", game.name); }
std::string entry_name(const BackupCollection& collection) {
    return fmt::format("la collection « {} »", collection.name);
}
std::string entry_name(const BackupCollectionGame& member) {
    return fmt::format("le jeu {} de la collection « {} »", member.game_file_path, member.collection_name);
}

// Stops right after the games key, so a list opening or an empty list must follow. The date goes
// through dump to get its quotes and escapes, and the spacing matches dump with an indent of two.
std::string document_opening(const LibraryBackup& backup) {
    return fmt::format("{{\n  \"version\": {},\n  \"exported_at\": {},\n  \"games\": ", backup.version,
                       nlohmann::ordered_json(backup.exported_at).dump(-1, ' ', false, replace_invalid));
}

// ordered_json keeps insertion order, so the keys come out in the order of backup_game_fields.
void to_json(nlohmann::ordered_json& out, const BackupGame& game) {
    out = nlohmann::ordered_json::object();
    const auto as_json = [](std::string_view name, const auto& member) {
        return std::pair{name, nlohmann::ordered_json(member)};
    };
    for (auto& [key, value] : backup_game_fields(game, as_json)) out[std::string(key)] = std::move(value);
}

void to_json(nlohmann::ordered_json& out, const BackupCollection& collection) {
    out = nlohmann::ordered_json{
        {"name", collection.name}, {"icon", collection.icon}, {"created_at", collection.created_at}};
}

void to_json(nlohmann::ordered_json& out, const BackupCollectionGame& member) {
    out = nlohmann::ordered_json{{"collection_name", member.collection_name},
                                 {"game_file_path", member.game_file_path},
                                 {"added_at", member.added_at}};
}

// Converts the whole library in memory, where the export streams it. A key added here must also go
// into the streamed layout and into read_backup_entries.
void to_json(nlohmann::ordered_json& out, const LibraryBackup& backup) {
    out = nlohmann::ordered_json{
        {"version", backup.version},         {"exported_at", backup.exported_at},           {"games", backup.games},
        {"collections", backup.collections}, {"collection_games", backup.collection_games},
    };
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupGame& game) {
    const auto fields =
        backup_game_fields(game, [](std::string_view name, auto& member) { return field(name, member); });
    return reader.record("BackupGame", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollection& collection) {
    const std::array fields = {field("name", collection.name), field("icon", collection.icon),
                               field("created_at", collection.created_at)};
    return reader.record("BackupCollection", fields);
}

json::StrictReader::Result read_value(json::StrictReader& reader, BackupCollectionGame& member) {
    const std::array fields = {field("collection_name", member.collection_name),
                               field("game_file_path", member.game_file_path), field("added_at", member.added_at)};
    return reader.record("BackupCollectionGame", fields);
}

// The lists are emptied first, so a reused backup does not mix two documents. After a failure it
// holds the entries read up to that point.
json::StrictReader::Result read_value(json::StrictReader& reader, LibraryBackup& backup) {
    backup.games.clear();
    backup.collections.clear();
    backup.collection_games.clear();
    return read_backup_entries(reader, backup, [&](BackupEntry&& entry) {
        if (auto* game = std::get_if<BackupGame>(&entry)) {
            backup.games.push_back(std::move(*game));
        } else if (auto* collection = std::get_if<BackupCollection>(&entry)) {
            backup.collections.push_back(std::move(*collection));
        } else {
            // The last alternative is taken without a test: a fourth type in BackupEntry would
            // make std::get throw here.
            backup.collection_games.push_back(std::get<BackupCollectionGame>(std::move(entry)));
        }
        return json::StrictReader::Result{};
    });
}

// No entry is measured against backup_entry_max_bytes here, unlike in list_entry_text.
std::string serialize_library_backup(const LibraryBackup& backup) {
    return nlohmann::ordered_json(backup).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<LibraryBackup, std::string> deserialize_library_backup(std::string_view text) {
    return json::read_document<LibraryBackup>(text);
}

// Both bounds are included: the number runs from 1 to 9007199254740991 and is never 0. It is drawn
// at random, so two runs are very unlikely, but not certain, to differ.
std::uint64_t new_progress_run() {
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> pick(1, (std::uint64_t{1} << 53) - 1);  // exact as a page number
    return pick(source);
}

// The unit depends on the sender: the export counts games, the import counts entries of all three
// lists.
void to_json(nlohmann::ordered_json& out, const LibraryBackupProgress& progress) {
    out = nlohmann::ordered_json{{"run", progress.run}, {"processed", progress.processed}, {"total", progress.total}};
}

}  // namespace korvane
