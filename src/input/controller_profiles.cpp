/*
 * Moves controller mappings between JSON and the `controllers` table. One table of roles, pairing
 * a JSON key with a member pointer, drives the writer and the readers, so they agree on names and
 * order. Loading passes stored text through the strict parser and turns an unreadable mapping into
 * an absent one. Saving from a JSON value validates it first, then overwrites the mapping of the
 * row with that guid.
 */
#include "input/controller_profiles.h"

#include <array>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "library/database.h"
#include "support/row_list.h"
#include "support/json.h"
#include "support/strict_reader.h"
#include "support/log.h"
#include "support/statements.h"

namespace korvane {
namespace {

// Ties a JSON key to the field that holds its text, so `mapping.*role.text` reads or writes the
// right member without a switch.
struct Role {
    const char* key;
    std::string ControllerMapping::*text;
};

// Order matters as much as the names: it gives the positions of the array form, the key order of
// the written JSON and the missing field that is reported first. Swapping two rows would change
// what an existing array means.
constexpr std::array<Role, 7> roles{{
    {"confirm", &ControllerMapping::confirm},
    {"back", &ControllerMapping::back},
    {"favorite", &ControllerMapping::favorite},
    {"secondary", &ControllerMapping::secondary},
    {"menu", &ControllerMapping::menu},
    {"filter_prev", &ControllerMapping::filter_prev},
    {"filter_next", &ControllerMapping::filter_next},
}};

const Role* find_role(std::string_view key) {
    for (const auto& role : roles) {
        if (key == role.key) return &role;
    }
    return nullptr;
}

// Tracks which roles were given instead of testing for empty texts, so an empty string is a valid
// value. With only "confirm" given, the error names "back", the next role in the table.
std::expected<ControllerMapping, std::string> read_object_form(const nlohmann::json& object) {
    ControllerMapping mapping;
    std::set<std::string_view> given;
    for (const auto& [key, value] : object.items()) {
        const Role* role = find_role(key);
        if (!role) continue;
        auto text = json::read_string(value);
        if (!text) return std::unexpected(text.error());
        mapping.*role->text = std::move(*text);
        // Keeps a view of the table's own literal, which outlives the set, and not of the loop's
        // key.
        given.insert(role->key);
    }
    for (const auto& role : roles) {
        if (!given.contains(role.key)) return std::unexpected(fmt::format("missing field `{}`", role.key));
    }
    return mapping;
}

// Length is checked along the way, so the first problem by position is reported: three valid texts
// fail at index 3 with "invalid length 3", but a non-text at index 1 is reported before the short
// length is noticed.
std::expected<ControllerMapping, std::string> read_array_form(const nlohmann::json& array) {
    ControllerMapping mapping;
    for (std::size_t index = 0; index < roles.size(); ++index) {
        if (index >= array.size()) {
            return std::unexpected(fmt::format("invalid length {}, expected struct ControllerMapping with {} elements",
                                               index, roles.size()));
        }
        auto text = json::read_string(array[index]);
        if (!text) return std::unexpected(text.error());
        mapping.*roles[index].text = std::move(*text);
    }
    if (array.size() > roles.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    }
    return mapping;
}

// Column numbers follow the SELECT in get_controller_profiles, so the two must change together.
sqlite::result<ControllerProfile> read_profile(const sqlite::Statement& row) {
    sqlite::RowReader take;
    auto mapping_json = take(row.optional_text(4));
    ControllerProfile profile{take(row.integer(0)), take(row.text(1)), take(row.text(2)), take(row.text(3)),
                              std::nullopt};
    if (mapping_json) {
        // A text that does not parse leaves the mapping empty and the row valid, so one bad
        // mapping does not make the whole list fail.
        if (auto mapping = parse_controller_mapping(*mapping_json)) profile.mapping = std::move(*mapping);
    }
    return take.finish(std::move(profile));
}

const auto& profiles_log() { return log::logger(log::Target::ControllerProfiles); }

std::expected<std::string, std::string> mapping_text(const ControllerMapping& mapping) {
    try {
        // `dump` throws on text that is not valid UTF-8; the catch turns that into the error value
        // callers expect.
        return nlohmann::ordered_json(mapping).dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ControllerMapping& mapping) {
    out = nlohmann::ordered_json::object();
    for (const auto& role : roles) out[role.key] = mapping.*role.text;
}

void to_json(nlohmann::ordered_json& out, const ControllerProfile& profile) {
    out = nlohmann::ordered_json{{"id", profile.id},
                                 {"guid", profile.guid},
                                 {"name", profile.name},
                                 {"controller_type", profile.controller_type},
                                 {"mapping", profile.mapping}};
}

std::expected<ControllerMapping, std::string> read_controller_mapping(const nlohmann::json& value) {
    if (value.is_object()) return read_object_form(value);
    if (value.is_array()) return read_array_form(value);
    return std::unexpected(fmt::format("invalid type: {}, expected struct ControllerMapping", json::describe(value)));
}

// Gives the strict reader one field per role, bound to its member, so JSON text uses the same keys
// as the other forms.
json::StrictReader::Result read_value(json::StrictReader& reader, ControllerMapping& mapping) {
    std::vector<json::StrictReader::Field> fields;
    for (const auto& role : roles) fields.push_back(json::field(role.key, mapping.*role.text));
    return reader.record("ControllerMapping", fields);
}

std::expected<ControllerMapping, std::string> parse_controller_mapping(std::string_view text) {
    return json::read_document<ControllerMapping>(text);
}

std::expected<std::vector<ControllerProfile>, std::string> get_controller_profiles(Database& db) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    return collect_rows<ControllerProfile>(**conn,
                                           "SELECT id, guid, name, type, mapping_json FROM controllers ORDER BY name",
                                           list_texts("controllers"), read_profile);
}

std::expected<void, std::string> save_controller_mapping(Database& db, const std::string& guid,
                                                         const ControllerMapping& mapping) {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    // Serialising comes before the UPDATE, so a mapping that cannot be written leaves the stored
    // one untouched.
    auto text = mapping_text(mapping);
    if (!text) return std::unexpected(fmt::format("Erreur sérialisation mapping : {}", text.error()));
    auto changed = sqlite::execute(**conn, "UPDATE controllers SET mapping_json = ?1 WHERE guid = ?2", *text, guid);
    if (!changed) return std::unexpected(fmt::format("Erreur update mapping : {}", changed.error()));
    // SQLite counts matched rows even when the new text equals the old, so zero means that no row
    // has this guid, not that nothing changed.
    if (*changed == 0) return std::unexpected(fmt::format("Manette {} introuvable en DB", guid));
    profiles_log()->info("Mapping mis à jour pour la manette {}", guid);
    return {};
}

std::expected<void, std::string> save_controller_mapping_value(Database& db, const std::string& guid,
                                                               const nlohmann::json& mapping) {
    // Validation runs before the database is locked, and a refused value never reaches it.
    auto read = read_controller_mapping(mapping);
    if (!read) {
        return std::unexpected(
            fmt::format("invalid args `mapping` for command `save_controller_mapping`: {}", read.error()));
    }
    return save_controller_mapping(db, guid, *read);
}

}  // namespace korvane
