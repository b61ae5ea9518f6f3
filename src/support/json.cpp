// The JSON value helpers: safe dumping, descriptions of a value found, and the strict typed readers of command
// arguments.
#include "support/json.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace korvane::json {
namespace {

// The description carries a scalar's own text, while an array or object is only named by its kind,
// so a message does not grow with the size of the list or map passed.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

// The type is judged before the range. A float is a type mismatch even when whole, and is not
// rounded; an integer outside Int is a value mismatch: 3000000000 read as int32_t gives "invalid
// value: integer `3000000000`, expected i32".
template <class Int>
std::expected<Int, std::string> read_integer(const nlohmann::json& value, std::string_view expected) {
    // Must come before the is_number_integer test, which is also true of unsigned numbers: read as
    // int64_t, a number above 2^63-1 would turn negative and slip past the upper bound.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(invalid_value(value, expected));
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // For uint32_t the minimum is 0, so -1 is refused here. Both bounds of the three
        // instantiated types fit in int64_t, so the casts lose nothing.
        if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(invalid_value(value, expected));
        }
        return static_cast<Int>(number);
    }
    return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", dump(value));
        // dump keeps the fraction of a whole float, so 10.0 does not look like the integer 10 in
        // the message that refuses it.
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", dump(value));
        // dump adds the quotes and escapes, which tells the text "10" from the number 10.
        case nlohmann::json::value_t::string: return fmt::format("string {}", dump(value));
        case nlohmann::json::value_t::array: return "a sequence";
        case nlohmann::json::value_t::object: return "a map";
        default: return "a value";
    }
}

std::expected<std::int64_t, std::string> read_i64(const nlohmann::json& value) {
    return read_integer<std::int64_t>(value, "i64");
}

std::expected<std::int32_t, std::string> read_i32(const nlohmann::json& value) {
    return read_integer<std::int32_t>(value, "i32");
}

std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& value) {
    return read_integer<std::uint32_t>(value, "u32");
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::string, std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

namespace {

// Stops at the first element that fails and passes its error on unchanged, without a position: [1,
// "x", 2.5] read as i64 gives "invalid type: string "x", expected i64". An empty array gives an
// empty vector.
template <class T>
std::expected<std::vector<T>, std::string> read_list(
    const nlohmann::json& value, std::expected<T, std::string> (*read_element)(const nlohmann::json&)) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> elements;
    elements.reserve(value.size());
    for (const auto& element : value) {
        auto read = read_element(element);
        if (!read) return std::unexpected(read.error());
        elements.push_back(std::move(*read));
    }
    return elements;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& value) {
    return read_list(value, read_string);
}

std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const nlohmann::json& value) {
    return read_list(value, read_i64);
}

// With limit 1, [[1]] is too deep, as the inner array is at level 2. With limit 2 it passes: the
// number is reached at level 3, but scalars do not count as nesting.
bool nests_deeper_than(const nlohmann::json& value, int limit) {
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Copied out, not referenced: pop_back and the later emplace_back calls would leave a
        // reference into pending dangling.
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (level > limit) return true;
        for (const auto& child : *node) pending.emplace_back(&child, level + 1);
    }
    return false;
}

}  // namespace korvane::json
