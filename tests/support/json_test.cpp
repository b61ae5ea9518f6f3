// The JSON value helpers: the typed readers of command arguments and their mismatch descriptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/json.h"

namespace korvane {
namespace {

// Two kinds of error are told apart: "invalid type" when the JSON value is of another kind,
// "invalid value" when it is an integer that does not fit. Nothing is converted, so "10" in quotes
// is no integer and 1 is no boolean.
TEST(JsonReader, TypedReadsAndMismatchDescriptions) {
    namespace kj = korvane::json;
    auto parse = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_EQ(kj::read_i64(parse("-9223372036854775808")).value(), INT64_MIN);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775807")).value(), INT64_MAX);
    // One more than INT64_MAX still parses as an unsigned integer, hence a range error and not a
    // type error.
    EXPECT_EQ(kj::read_i64(parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    // A fraction part makes it floating point, even when the number is whole.
    EXPECT_EQ(kj::read_i64(parse("10.0")).error(), "invalid type: floating point `10.0`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("\"10\"")).error(), "invalid type: string \"10\", expected i64");
    EXPECT_EQ(kj::read_i32(parse("3000000000")).error(), "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(kj::read_i32(parse("70000")).value(), 70000);
    EXPECT_EQ(kj::read_bool(parse("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(kj::read_bool(parse("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(kj::read_string(parse("null")).error(), "invalid type: null, expected a string");
    // One bad element fails the whole list, and the error describes that element.
    EXPECT_EQ(kj::read_string_list(parse("[\"a\", 1]")).error(), "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(kj::read_string_list(parse("[]")).value().empty());
}

}  // namespace
}  // namespace korvane
