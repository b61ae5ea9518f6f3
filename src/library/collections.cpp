/*
 * Lists, creates and deletes collections and edits which games belong to them, with one SQL
 * statement per operation. Each operation takes the database's lock, directly or through
 * execute_locked, and list results are read while it is held. Failures come back as text with a
 * French prefix that can be shown as it is. Deleting a collection relies on the schema's cascades
 * to remove its memberships, so the connection must have foreign keys switched on.
 */
#include "library/collections.h"

#include <fmt/format.h>

#include "library/database.h"
#include "support/row_list.h"
#include "support/statements.h"
#include "support/time.h"

namespace korvane {
namespace {

// The positions follow the SELECT in list_collections: id, name, icon, created_at, then the
// computed count. The two have to change together.
sqlite::result<Collection> read_collection(const sqlite::Statement& row) {
    sqlite::RowReader take;
    Collection collection{take(row.integer(0)), take(row.text(1)), take(row.text(2)), take(row.text(3)),
                          take(row.integer(4))};
    return take.finish(std::move(collection));
}

sqlite::result<std::int64_t> read_id(const sqlite::Statement& row) { return row.integer(0); }

// Shared by both directions of the membership lookup: sql takes one id as ?1 and returns ids in
// its first column. The guard in conn lives until the return, so the rows are collected under the
// lock.
std::expected<std::vector<std::int64_t>, std::string> list_ids(Database& db, std::string_view sql, std::int64_t id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<std::int64_t>(**conn, sql, list_texts(), read_id, id);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Collection& collection) {
    // ordered_json keeps the keys in the order written here.
    out = nlohmann::ordered_json{
        {"id", collection.id},
        {"name", collection.name},
        {"icon", collection.icon},
        {"created_at", collection.created_at},
        {"game_count", collection.game_count},
    };
}

std::expected<std::vector<Collection>, std::string> list_collections(Database& db) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // Counting cg.game_id rather than rows matters for an empty collection: the LEFT JOIN still
    // gives it one row, with a NULL game_id, which counts as 0 where COUNT(*) would say 1.
    return collect_rows<Collection>(**conn,
                                    "SELECT c.id, c.name, c.icon, c.created_at, COUNT(cg.game_id) as game_count\n"
                                    "FROM collections c\n"
                                    "LEFT JOIN collection_games cg ON cg.collection_id = c.id\n"
                                    "GROUP BY c.id\n"
                                    "ORDER BY c.name",
                                    list_texts("collections"), read_collection);
}

std::expected<Collection, std::string> create_collection(Database& db, const std::string& name,
                                                         const std::string& icon) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // Taken once, so the stored row and the returned collection carry the same time.
    const std::string created_at = now_rfc3339_utc();
    auto done = sqlite::execute(**conn, "INSERT INTO collections (name, icon, created_at) VALUES (?1, ?2, ?3)", name,
                                icon, created_at);
    if (!done) return std::unexpected(fmt::format("Erreur création collection : {}", done.error()));
    // The guard is still held here, so no other user of this connection can insert in between and
    // change the last row id. A new collection has no memberships yet, hence the count of 0.
    return Collection{(*conn)->last_insert_rowid(), name, icon, created_at, 0};
}

std::expected<void, std::string> delete_collection(Database& db, std::int64_t collection_id) {
    // The memberships go with the row through ON DELETE CASCADE; the games themselves stay.
    return execute_locked(db, lock_db_prefix, "DELETE FROM collections WHERE id = ?1",
                          "Erreur suppression collection : ", collection_id);
}

std::expected<void, std::string> add_game_to_collection(Database& db, std::int64_t collection_id,
                                                        std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    // OR IGNORE passes over a repeated pair of ids, but SQLite doesn't apply it to foreign keys,
    // which is why an unknown id still ends in the error below.
    auto done = sqlite::execute(
        **conn, "INSERT OR IGNORE INTO collection_games (collection_id, game_id, added_at) VALUES (?1, ?2, ?3)",
        collection_id, game_id, now_rfc3339_utc());
    if (!done) return std::unexpected(fmt::format("Erreur ajout jeu à collection : {}", done.error()));
    return {};
}

std::expected<void, std::string> remove_game_from_collection(Database& db, std::int64_t collection_id,
                                                             std::int64_t game_id) {
    return execute_locked(db, lock_db_prefix, "DELETE FROM collection_games WHERE collection_id = ?1 AND game_id = ?2",
                          "Erreur retrait jeu de collection : ", collection_id, game_id);
}

std::expected<std::vector<std::int64_t>, std::string> get_collection_game_ids(Database& db,
                                                                              std::int64_t collection_id) {
    // In the whole list's order (by name, ties by id), so that the page can draw a collection's first games
    // before the whole list has arrived.
    return list_ids(db,
                    "SELECT cg.game_id FROM collection_games cg LEFT JOIN games g ON g.id = cg.game_id "
                    "WHERE cg.collection_id = ?1 ORDER BY g.name ASC, cg.game_id ASC",
                    collection_id);
}

std::expected<std::vector<std::int64_t>, std::string> get_game_collections(Database& db, std::int64_t game_id) {
    // No order is asked for, so callers shouldn't rely on one.
    return list_ids(db, "SELECT collection_id FROM collection_games WHERE game_id = ?1", game_id);
}

}  // namespace korvane
