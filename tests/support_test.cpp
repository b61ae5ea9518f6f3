#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/guarded.h"
#include "support/json.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/thread_pool.h"
#include "support/time.h"

namespace korvane {
namespace {

using namespace std::chrono;

TEST(Guarded, PoisonedForGoodWhenAHolderThrows) {
    guarded<int> value(1);
    ASSERT_TRUE(value.lock().has_value());
    try {
        auto held = value.lock();
        **held = 2;
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    auto again = value.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, CaughtExceptionInsideTheScopeDoesNotPoison) {
    guarded<int> value(1);
    {
        auto held = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_TRUE(value.lock().has_value());
}

TEST(Time, Rfc3339UtcFractionDigits) {
    const auto base = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    struct Case {
        nanoseconds fraction;
        const char* expected;
    } cases[] = {
        {0ns, "2024-01-02T03:04:05+00:00"},
        {120ms, "2024-01-02T03:04:05.120+00:00"},
        {1us, "2024-01-02T03:04:05.000001+00:00"},
        {7ns, "2024-01-02T03:04:05.000000007+00:00"},
        {123456789ns, "2024-01-02T03:04:05.123456789+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(system_time(base + c.fraction)), c.expected);
    }
}

TEST(Time, LocalTimeCarriesItsOffset) {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const auto winter = sys_days(2024y / 1 / 2) + 3h;
    const auto summer = sys_days(2024y / 7 / 2) + 3h;
    EXPECT_EQ(rfc3339_local(system_time(winter)), "2024-01-02T04:00:00+01:00");
    EXPECT_EQ(rfc3339_local(system_time(summer)), "2024-07-02T05:00:00+02:00");
    unsetenv("TZ");
    tzset();
}

TEST(Text, Utf8ValidationAndLossyPaths) {
    EXPECT_TRUE(is_valid_utf8("Pokémon 📁"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_EQ(path_to_text_lossy(std::filesystem::path("/roms/a\xFF" "b.sfc")), "/roms/a\xEF\xBF\xBD" "b.sfc");
    EXPECT_EQ(trim_unicode("\u00A0 \tMario\u3000\n"), "Mario");
    EXPECT_EQ(trim_unicode("   "), "");
}

TEST(OsError, SystemMessageWithCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(JsonReader, TypedReadsAndMismatchDescriptions) {
    namespace kj = korvane::json;
    auto parse = [](const char* text) { return nlohmann::json::parse(text); };
    EXPECT_EQ(kj::read_i64(parse("-9223372036854775808")).value(), INT64_MIN);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775807")).value(), INT64_MAX);
    EXPECT_EQ(kj::read_i64(parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("10.0")).error(), "invalid type: floating point `10.0`, expected i64");
    EXPECT_EQ(kj::read_i64(parse("\"10\"")).error(), "invalid type: string \"10\", expected i64");
    EXPECT_EQ(kj::read_i32(parse("3000000000")).error(),
              "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(kj::read_i32(parse("70000")).value(), 70000);
    EXPECT_EQ(kj::read_bool(parse("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(kj::read_bool(parse("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(kj::read_string(parse("null")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(kj::read_string_list(parse("[\"a\", 1]")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(kj::read_string_list(parse("[]")).value().empty());
}

TEST(StrictReader, NumbersAtTheEdgesOfTheirTypes) {
    const struct {
        const char* text;
        std::string i64;
        std::string u32;
    } cases[] = {
        {"-9223372036854775808", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
         "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 20",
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
    auto tree = json::read_document<nlohmann::json>(R"( {"a": [1, -2, 2.5, "\u00e9", null, true], "a": {"b": {}}, "c": []} )");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->dump(), R"({"a":{"b":{}},"c":[]})");
    auto list = json::read_document<nlohmann::json>(R"([1, -2, 2.5, "\u00e9", null, false])");
    EXPECT_EQ(list->dump(), R"([1,-2,2.5,"é",null,false])");
    EXPECT_EQ(json::read_document<nlohmann::json>("{\"a\":1}\n\n  x").error(), "trailing characters at line 3 column 3");
    EXPECT_EQ(json::read_document<std::string>("\"\xff\"").error(), "invalid unicode code point at line 1 column 3");
}

TEST(ThreadPool, SerialQueueKeepsOrderAndDrainsOnDestruction) {
    std::vector<int> order;
    {
        ThreadPool serial(1);
        for (int i = 0; i < 50; ++i) serial.post([&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace korvane
