/*
 * Tests the text helpers that make names and paths comparable: UTF-8 checking and coding,
 * trimming, two kinds of lower-casing, composition of accents and the check of file paths. Most
 * cases are tables of an input and its exact output. Bytes that are not valid UTF-8 are expected
 * to come out as U+FFFD where a text is rewritten, instead of making the call fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/text.h"

namespace korvane {
namespace {

TEST(Text, Utf8ValidationAndLossyPaths) {
    EXPECT_TRUE(is_valid_utf8("Pokémon 📁"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(path_to_text_lossy(std::filesystem::path("/roms/a\xFF"
                                                       "b.sfc")),
              "/roms/a\xEF\xBF\xBD"
              "b.sfc");
    EXPECT_EQ(trim_unicode("\u00A0 \tMario\u3000\n"), "Mario");
    EXPECT_EQ(trim_unicode("   "), "");
}

TEST(Text, Utf8EncodeDecodeRoundTrip) {
    // These take one, two, three, four and four bytes in UTF-8; the last is the highest code point
    // there is.
    for (const char32_t code_point : {U'A', U'\u00E9', U'\u20AC', U'\U0001F4C1', U'\U0010FFFF'}) {
        std::string encoded;
        append_utf8(encoded, code_point);
        const auto decoded = decode_utf8(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->code_point, code_point);
        EXPECT_EQ(decoded->length, encoded.size());
    }
    EXPECT_FALSE(decode_utf8("").has_value());
    EXPECT_FALSE(decode_utf8("\xE2\x82").has_value());  // cut short
}

// One lower-casing for extensions, folder names, save names and pad names, whatever the locale.
TEST(Text, LowercaseTable) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    // Lower-casing goes beyond ASCII and may change the length: U+0130 becomes an "i" and a
    // combining dot. A sigma at the end of a word gets the ordinary small form U+03C3, not the
    // final one, so the result does not depend on its place.
    const Case cases[] = {
        {"ISO Mixed 123", "iso mixed 123"},
        {"\u00C9COLE \u0178 \u00DF \u1E9E", "\u00E9cole \u00FF \u00DF \u00DF"},
        {"\u0130stanbul ISTANBUL", "i\u0307stanbul istanbul"},
        {"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u0391\u03A3", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03B1\u03C3"},
        {"\u041C\u041E\u0421\u041A\u0412\u0410 \u0401", "\u043C\u043E\u0441\u043A\u0432\u0430 \u0451"},
        {"\u212A \U0001F4C1", "k \U0001F4C1"},
        {"A\xFF"
         "B\xC3",
         "a\uFFFDb\uFFFD"},
        {"", ""},
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(lowercase_text(text), lowered) << text;
}

// Protocol and format words: only A-Z change, so a Turkish or German locale cannot turn ".ISO" into something else.
TEST(Text, AsciiCaseLeavesEveryOtherByte) {
    // "@" and "[" stand right before "A" and right after "Z" in ASCII, so they catch a range that
    // is one too wide.
    EXPECT_EQ(ascii_lowercase("Disc.BIN \u00C9\u0130 [Z@]"), "disc.bin \u00C9\u0130 [z@]");
    EXPECT_TRUE(equals_ignoring_ascii_case(".P2s", ".p2S"));
    EXPECT_FALSE(equals_ignoring_ascii_case(".bin", ".bi"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\u00C9", "\u00E9"));
    // These two differ by the same single bit as an upper and a lower case letter, but are no
    // letters.
    EXPECT_FALSE(equals_ignoring_ascii_case("[", "{"));
}

// Names copied from a Mac carry accents as separate combining marks; compared texts take the composed form.
TEST(Text, ComposedFormTable) {
    using namespace std::string_literals;
    // Strings rather than character pointers, because one case has a NUL in the middle and the
    // text after it must be composed too.
    const std::pair<std::string, std::string> cases[] = {
        {"Aste\u0301rix & Obe\u0301lix", "Ast\u00E9rix & Ob\u00E9lix"},
        {"E\u0301toile", "\u00C9toile"},
        {"\u00C9toile d\u00E9j\u00E0 compos\u00E9e", "\u00C9toile d\u00E9j\u00E0 compos\u00E9e"},
        {"\u30AB\u3099 \u212B", "\u30AC \u00C5"},
        {"A\xFF"
         "e\u0301",
         "A\uFFFD\u00E9"},
        {"e\u0301\0e\u0301"s, "\u00E9\0\u00E9"s},
        {"", ""},
    };
    for (const auto& [text, composed] : cases) EXPECT_EQ(composed_text(text), composed) << text;
}

TEST(Text, FilePathFaults) {
    EXPECT_EQ(file_path_fault("/roms/a.sfc"), std::nullopt);
    EXPECT_EQ(file_path_fault("roms/a.sfc"), "chemin de fichier non absolu");
    // A drive letter does not make a path absolute here; it has to start with "/".
    EXPECT_EQ(file_path_fault("C:\\Jeux\\a.sfc"), "chemin de fichier non absolu");
    EXPECT_EQ(file_path_fault(""), "chemin de fichier non absolu");
    // The length is given because a view of the bare literal would end at the NUL, after the 16
    // bytes of "/roms/victim.doc", and find no fault.
    EXPECT_EQ(file_path_fault(std::string_view("/roms/victim.doc\0.sfc", 22)),
              "chemin de fichier contenant un caractère NUL");
}

}  // namespace
}  // namespace korvane
