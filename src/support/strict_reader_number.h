#pragma once
// What the strict reader's files share: a number as read, and the characters a number starts with.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/strict_reader.h"

namespace korvane::json {

struct StrictReader::Number {
    std::variant<std::uint64_t, std::int64_t, double> value;
    std::string describe() const;
    std::string_view kind() const { return std::holds_alternative<double>(value) ? "floating point" : "integer"; }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace korvane::json
