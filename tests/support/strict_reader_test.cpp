// The strict reader of documents: numbers at the edges of their types, any value as a tree, streams read in
// any size, and entries over their limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/strict_reader.h"

namespace korvane {
namespace {

// Integers are judged by size before type. 9223372036854775808 is too large for i64 but still an
// integer, so it is an invalid value; 18446744073709551616 exceeds 64 unsigned bits and is read as
// floating point, so it is an invalid type. The column is that of the number's last character: 19
// for the 19 digits of the first.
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
    // Puts a number and an error into the same form, so one column of the table can expect either.
    const auto as_text = [](auto read) { return read ? std::to_string(*read) : read.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(as_text(json::read_document<std::int64_t>(c.text)), c.i64) << c.text;
        EXPECT_EQ(as_text(json::read_document<std::uint32_t>(c.text)), c.u32) << c.text;
    }
    // A number too small for a double becomes zero, whereas one too large is an error.
    EXPECT_EQ(json::read_document<double>("1e-400").value(), 0.0);
    EXPECT_EQ(json::read_document<double>("0.0005e-400").value(), 0.0);
    // The exponents include some that overflow an integer themselves. Only the first 19
    // characters, the length of "number out of range", are compared, since the position after them
    // differs.
    for (const char* huge : {"0.5e400", "-0.000002e2844674407370955467440737095517", "0.05e99999999999999999999"})
        EXPECT_EQ(json::read_document<double>(huge).error().substr(0, 19), "number out of range") << huge;
    EXPECT_EQ(json::read_document<double>("-12.5e1").value(), -125.0);
}

TEST(StrictReader, AnyValueKeepsItsTree) {
    auto tree =
        json::read_document<nlohmann::json>(R"( {"a": [1, -2, 2.5, "\u00e9", null, true], "a": {"b": {}}, "c": []} )");
    ASSERT_TRUE(tree) << tree.error();
    // When a key is repeated the last value wins: the list first given for "a" is gone.
    EXPECT_EQ(tree->dump(), R"({"a":{"b":{}},"c":[]})");
    auto list = json::read_document<nlohmann::json>(R"([1, -2, 2.5, "\u00e9", null, false])");
    EXPECT_EQ(list->dump(), R"([1,-2,2.5,"é",null,false])");
    EXPECT_EQ(json::read_document<nlohmann::json>("{\"a\":1}\n\n  x").error(),
              "trailing characters at line 3 column 3");
    EXPECT_EQ(json::read_document<std::string>("\"\xff\"").error(), "invalid unicode code point at line 1 column 3");
}

// The text handed over read_size bytes at a time, as a stream.
json::StrictReader::Source stream_of(std::string_view text, std::size_t read_size) {
    // The offset lives in the closure, so one source can be read through only once. The text is
    // only viewed and must outlive the source. At its end the count is 0, which marks the end of
    // the stream.
    return [text, read_size, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
        const std::size_t count = std::min({size, read_size, text.size() - at});
        std::memcpy(buffer, text.data() + at, count);
        at += count;
        return count;
    };
}

// The document's tree as compact text, or the error.
std::string read_whole(json::StrictReader& reader) {
    auto value = reader.any();
    if (!value) return value.error();
    // any() stops after the value, so finish() is needed to find trailing characters.
    if (auto end = reader.finish(); !end) return end.error();
    return value->dump();
}

// The expected result comes from reading the same document whole, so this test pins agreement
// between the two ways of reading, error positions included, and not the texts themselves. The
// documents mix valid ones with ones broken inside an escape, a number or a word.
TEST(StrictReader, AStreamReadsAsTheWholeTextWhateverItsReadSize) {
    const std::string documents[] = {
        "{\n  \"games\": [\n    {\"a\": 12345678901234567890123, \"b\": -0.000125e+3, \"c\": [true, false, null]},\n"
        "    {\"d\": \"caf\\u00e9 \\ud83c\\udfae \\\"q\\\" \\/\\\\ \\b\\f\\n\\r\\t\", \"e\": \"\xc3\xa9t\xc3\xa9\"}\n  "
        "],\n"
        "  \"x\": {}\n}\n",
        "[1, \"x\",\n [],\n\n []] \n\t ",
        "{\n\"a\": [1,\n2 3]}",
        "{\"a\":\n\n  \"b\\q\"}",
        "{\"a\": \"\\ud800\\u0041\"}",
        "{\"a\": \"\\u12",
        "{\"a\":\n 1e999}",
        "{\"a\": \"x\ty\"}",
        "{\"a\":\n 01}",
        "{\"a\": 1.}",
        "{\"a\": tru}",
        "{\"a\": 1}\n\n  {}",
        "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
        "",
    };
    for (const auto& document : documents) {
        json::StrictReader whole(document);
        const std::string expected = read_whole(whole);
        // Small reads split escapes, numbers and UTF-8 sequences at many different places; 65536
        // takes in each document at once.
        for (const std::size_t read_size : {1, 2, 3, 7, 65536}) {
            // The limit of 1 MiB is far above these documents, so it plays no part here.
            json::StrictReader stream(stream_of(document, read_size), 1 << 20);
            EXPECT_EQ(read_whole(stream), expected) << document << " read by " << read_size;
        }
    }
}

TEST(StrictReader, AStreamStopsAtAnEntryLongerThanItsLimit) {
    constexpr std::size_t limit = 32;
    const auto entry = [](std::size_t length) {  // an object of exactly length bytes
        // The fixed characters take 8 bytes, so length must be at least 8 or the subtraction wraps
        // around. For 32 bytes there are 24 x's.
        return R"({"a":")" + std::string(length - 8, 'x') + R"("})";
    };
    const auto entries = [&](std::size_t count, std::size_t length) {
        std::string list;
        // Entries after the first are one byte shorter to make room for their comma, so each takes
        // exactly length bytes with its separator.
        for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + entry(length - (i ? 1 : 0));
        return list;
    };
    const std::string long_string = "\"" + std::string(40, 's') + "\"";
    // An error's column is where the entry's 32nd byte lies. The opening {"games":[ takes 10
    // bytes, so an entry of 33 fails at column 42. After three full entries, 10 + 96 = 106 bytes,
    // the comma makes the fourth 33 bytes long and it fails at 138. The "version" member counts
    // from its comma, after 11 bytes, which gives 43.
    const struct {
        std::string document;
        std::string read;  // the tree's size or the error
    } cases[] = {
        // Each element of a list, with the separator before it, is an entry; the list itself is not.
        {R"({"games":[)" + entries(100, limit) + "]}", "games 100"},
        {R"({"games":[)" + entries(1, limit + 1) + "]}", "entry longer than 32 bytes at line 1 column 42"},
        {R"({"games":[)" + entries(3, limit) + "," + entry(limit) + "]}",
         "entry longer than 32 bytes at line 1 column 138"},
        {R"([[)" + entries(100, limit) + "]]", "array 1"},
        // So is each other member of the record, known or not, and each element of a list inside an entry.
        {R"({"games":[], "version":)" + long_string + "}", "entry longer than 32 bytes at line 1 column 43"},
        {R"({"games":[[)" + entries(5, 10) + "]]}", "entry longer than 32 bytes at line 1 column 42"},
        // Past the document, white space counts too.
        {R"({"games":[]})" + std::string(40, ' '), "entry longer than 32 bytes at line 1 column 44"},
        {R"({"games":[]})" + std::string(20, ' '), "games 0"},
    };
    for (const auto& c : cases) {
        for (const std::size_t read_size : {1, 5, 65536}) {
            // A reader and its source are used up by one document, so each read size gets new
            // ones.
            json::StrictReader reader(stream_of(c.document, read_size), limit);
            auto value = reader.any();
            // finish() runs only after a value was read. Otherwise an empty Result stands in, and
            // the first branch below reports the value's error without looking at it.
            auto end = value ? reader.finish() : json::StrictReader::Result{};
            std::string read;
            if (!value) {
                read = value.error();
            } else if (!end) {
                read = end.error();
            } else if (value->is_array()) {
                read = "array " + std::to_string(value->size());
            } else {
                read = "games " + std::to_string(value->at("games").size());
            }
            EXPECT_EQ(read, c.read) << c.document << " read by " << read_size;
        }
    }
}

}  // namespace
}  // namespace korvane
