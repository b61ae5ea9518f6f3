#pragma once
// Collections: named groups of games, and their memberships in both directions.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

class Database;

struct Collection {
    std::int64_t id = 0;
    std::string name;
    std::string icon;
    std::string created_at;
    std::int64_t game_count = 0;
};
void to_json(nlohmann::ordered_json& out, const Collection& collection);

// By name, byte order.
std::expected<std::vector<Collection>, std::string> list_collections(Database& db);
std::expected<Collection, std::string> create_collection(Database& db, const std::string& name,
                                                         const std::string& icon);
std::expected<void, std::string> delete_collection(Database& db, std::int64_t collection_id);
// A game already in the collection stays as it was; unknown ids fail on the foreign keys.
std::expected<void, std::string> add_game_to_collection(Database& db, std::int64_t collection_id, std::int64_t game_id);
std::expected<void, std::string> remove_game_from_collection(Database& db, std::int64_t collection_id,
                                                             std::int64_t game_id);
std::expected<std::vector<std::int64_t>, std::string> get_collection_game_ids(Database& db, std::int64_t collection_id);
std::expected<std::vector<std::int64_t>, std::string> get_game_collections(Database& db, std::int64_t game_id);

}  // namespace korvane
