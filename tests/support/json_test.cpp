#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/json.h"

namespace korvane {
namespace {

TEST(JsonReader, TypedReadsAndMismatchDescriptions) {
    namespace kj = korvane::json;
    auto parse = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_EQ(kj::read_i64(parse("-9223372036854775808")).value(), INT64_MIN);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775807")).value(), INT64_MAX);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("10.0")).error(), "invalid type: floating point `10.0`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("\"10\"")).error(), "invalid type: string \"10\", expected i64");
    EXPECT_EQ(kj::read_i32(parse("3000000000")).error(), "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(kj::read_i32(parse("70000")).value(), 70000);
    EXPECT_EQ(kj::read_bool(parse("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(kj::read_bool(parse("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(kj::read_string(parse("null")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(kj::read_string_list(parse("[\"a\", 1]")).error(), "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(kj::read_string_list(parse("[]")).value().empty());
}

TEST(StrictReader, NumbersAtTheEdgesOfTheirTypes) {
    const struct {
        const char* text;
        std::string i64;
        std::string u32;
    } cases[] = {
        {"-9223372036854775808", "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 20",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 20"},
        {"-0", "0", "0"},
        {"4294967295", "4294967295", "4294967295"},
        {"1E2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
        {" 7 ", "7", "7"},
    };
    const auto as_text = [](auto read) { return read ? std::to_string(*read) : read.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(as_text(json::read_document<std::int64_t>(c.text)), c.i64) << c.text;
        EXPECT_EQ(as_text(json::read_document<std::uint32_t>(c.text)), c.u32) << c.text;
    }
    EXPECT_EQ(json::read_document<double>("1e-400").value(), 0.0);
    EXPECT_EQ(json::read_document<double>("0.0005e-400").value(), 0.0);
    for (const char* huge : {"0.5e400", "-0.000002e2844674407370955467440737095517", "0.05e99999999999999999999"})
        EXPECT_EQ(json::read_document<double>(huge).error().substr(0, 19), "number out of range") << huge;
    EXPECT_EQ(json::read_document<double>("-12.5e1").value(), -125.0);
}

TEST(StrictReader, AnyValueKeepsItsTree) {
    auto tree =
        json::read_document<nlohmann::json>(R"( {"a": [1, -2, 2.5, "\u00e9", null, true], "a": {"b": {}}, "c": []} )");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->dump(), R"({"a":{"b":{}},"c":[]})");
    auto list = json::read_document<nlohmann::json>(R"([1, -2, 2.5, "\u00e9", null, false])");
    EXPECT_EQ(list->dump(), R"([1,-2,2.5,"é",null,false])");
    EXPECT_EQ(json::read_document<nlohmann::json>("{\"a\":1}\n\n  x").error(),
              "trailing characters at line 3 column 3");
    EXPECT_EQ(json::read_document<std::string>("\"\xff\"").error(), "invalid unicode code point at line 1 column 3");
}

}  // namespace
}  // namespace korvane
