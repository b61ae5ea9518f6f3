#pragma once
// Controller profiles: rows of the `controllers` table with an optional button mapping stored as JSON text,
// and the reader of a mapping in its object or array form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane {

class Database;

// The gamepad button that plays each of the seven navigation roles.
struct ControllerMapping {
    std::string confirm;
    std::string back;
    std::string favorite;
    std::string secondary;
    std::string menu;
    std::string filter_prev;
    std::string filter_next;
};
void to_json(nlohmann::ordered_json& out, const ControllerMapping& mapping);

// Reads a mapping from a JSON object (each role once, other keys ignored) or an array of the seven texts in
// role order. The error is the reader's message, e.g. "missing field `menu`".
std::expected<ControllerMapping, std::string> read_controller_mapping(const nlohmann::json& value);
// The same from JSON text: one value, only whitespace after it, no role key given twice.
std::expected<ControllerMapping, std::string> parse_controller_mapping(std::string_view text);

struct ControllerProfile {
    std::int64_t id = 0;
    std::string guid;
    std::string name;
    std::string controller_type;
    std::optional<ControllerMapping> mapping;  // absent when none is stored or the text cannot be read
};
void to_json(nlohmann::ordered_json& out, const ControllerProfile& profile);

// Every profile, ordered by name.
std::expected<std::vector<ControllerProfile>, std::string> get_controller_profiles(Database& db);
// Replaces the stored mapping of the profile whose guid is exactly `guid`.
std::expected<void, std::string> save_controller_mapping(Database& db, const std::string& guid,
                                                         const ControllerMapping& mapping);
// The same from the call's `mapping` value; one that cannot be read is refused as an invalid argument.
std::expected<void, std::string> save_controller_mapping_value(Database& db, const std::string& guid,
                                                               const nlohmann::json& mapping);

}  // namespace korvane
