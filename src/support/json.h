#pragma once
// JSON value helpers: optional values as null, safe dumping, and the strict typed readers used for command
// arguments (their mismatch descriptions name the value found and the type expected).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class Json>
    static void to_json(Json& out, const std::optional<T>& value) {
        if (value) {
            out = *value;
        } else {
            out = nullptr;
        }
    }
};
}  // namespace nlohmann

namespace korvane::json {

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump(const nlohmann::ordered_json& value);
std::string dump(const nlohmann::json& value);

// "string \"10\"", "floating point `10.0`", "integer `5`", "boolean `true`", "null", "a sequence", "a map".
std::string describe(const nlohmann::json& value);

// Strict readers: the error is the mismatch description, e.g. "invalid type: string \"10\", expected i64".
std::expected<std::int64_t, std::string> read_i64(const nlohmann::json& value);
std::expected<std::int32_t, std::string> read_i32(const nlohmann::json& value);
std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& value);
std::expected<bool, std::string> read_bool(const nlohmann::json& value);
std::expected<std::string, std::string> read_string(const nlohmann::json& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& value);
std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const nlohmann::json& value);

// Whether arrays and objects nest more than `limit` levels (the value itself, when one, is level 1); walks
// the tree with a heap stack, so any depth is measured safely.
bool nests_deeper_than(const nlohmann::json& value, int limit);

}  // namespace korvane::json
