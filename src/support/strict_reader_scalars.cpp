// The strict reader's single values: literals, numbers (integers that fit their type, floating point) and
// strings with their escapes, and the typed reads of each.
#include "support/strict_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "support/strict_reader_number.h"
#include "support/text.h"

namespace korvane::json {
namespace {

// A character of a string taken as it is: not its end, an escape or a control character.
bool is_plain_text(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

// How many characters from the start of text are taken as they are; eight at a time while none of them is a
// quote, a backslash or below 0x20 (a byte below n shows in (word - n) & ~word & high bits).
std::size_t plain_text_length(std::string_view text) {
    // Multiplying a byte value by ones repeats it in all eight bytes of a word, so 0x20 * ones
    // compares eight characters at once.
    constexpr std::uint64_t ones = 0x0101010101010101, high_bits = 0x8080808080808080;
    // The subtraction can borrow into the next byte and mark it wrongly, but only above a byte
    // that really is below n. The result therefore answers whether some byte matches, not which
    // one. ~word drops bytes from 0x80 up, so UTF-8 sequences pass as plain text.
    const auto any_below = [](std::uint64_t word, std::uint64_t n) { return (word - n) & ~word & high_bits; };
    std::size_t length = 0;
    for (std::uint64_t word = 0; length + sizeof word <= text.size(); length += sizeof word) {
        // memcpy reads the word at any alignment. Byte order does not matter, as only the presence
        // of a match is tested.
        std::memcpy(&word, text.data() + length, sizeof word);
        // XOR with a repeated character turns its matches into zero bytes, which are the only
        // bytes below 1. On a hit the word is left uncounted, and the loop after this one finds
        // the exact place byte by byte.
        if (any_below(word, 0x20 * ones) | any_below(word ^ ('"' * ones), ones) | any_below(word ^ ('\\' * ones), ones))
            break;
    }
    while (length < text.size() && is_plain_text(text[length])) ++length;
    return length;
}

std::optional<std::uint32_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // A whole double such as 5.0 may format as "5"; the added ".0" keeps it distinct from an
    // integer in messages. A text with an exponent, such as "1e+20", stays as it is, and so do
    // infinities and NaN.
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Whether a decimal text whose conversion is out of range is too large (rather than too small).
bool overflows(std::string_view text) {
    // The sign plays no part in the magnitude. The text has passed scan_number, so an exponent
    // mark is followed by at least one digit.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const auto exponent_at = text.find_first_of("eE");
    long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = text.substr(exponent_at + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        long magnitude = 0;
        // The cap stops a very long exponent from overflowing magnitude: once reached, each
        // further digit gives the cap again. Only the sign of the final sum counts, so the lost
        // precision matters only for texts of a comparable number of digits.
        for (char c : digits) magnitude = std::min<long>(magnitude * 10 + (c - '0'), 1'000'000'000'000'000);
        exponent = negative ? -magnitude : magnitude;
        text = text.substr(0, exponent_at);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const auto first_significant = whole.find_first_not_of('0');
    if (first_significant != std::string_view::npos) {
        // Digits before the point, less leading zeros, plus the exponent give the decimal
        // magnitude: "123e400" gives 3 + 400 = 403, too large; "1e-400" gives 1 - 400 = -399, too
        // small. As the conversion has already failed, the sign alone decides.
        return static_cast<long>(whole.size() - first_significant) + exponent > 0;
    }
    // Below 1: each zero after the point lowers the magnitude by one, as "0.05e400" is 5e398.
    if (point == std::string_view::npos) return false;
    const auto leading_zeros = text.substr(point + 1).find_first_not_of('0');
    // A fraction of zeros alone has no significant digit and never counts as too large.
    return leading_zeros != std::string_view::npos && exponent - static_cast<long>(leading_zeros) > 0;
}

}  // namespace

std::string StrictReader::Number::describe() const {
    // number() stores non-negative integers as uint64_t and negative ones as int64_t, so both
    // alternatives are described as integers.
    if (const auto* whole = std::get_if<std::uint64_t>(&value)) return fmt::format("integer `{}`", *whole);
    if (const auto* signed_whole = std::get_if<std::int64_t>(&value)) {
        return fmt::format("integer `{}`", *signed_whole);
    }
    return fmt::format("floating point `{}`", float_text(std::get<double>(value)));
}

// The caller has already stepped over the first letter. Each character is requested separately
// because a stream may end its held part inside the word, and a mismatch is consumed before the
// error, so the column counts it.
StrictReader::Result StrictReader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (!available()) return std::unexpected(error_here("EOF while parsing a value"));
        if (text_[index_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// At a '-' or a digit: steps over the number's text; true when it has neither fraction nor exponent.
std::expected<bool, std::string> StrictReader::scan_number() {
    // available() may drop read text and shift index_, so the digits are counted here rather than
    // taken from a difference of positions.
    const auto digits = [&] {
        std::size_t count = 0;
        while (available() && is_digit(text_[index_])) ++index_, ++count;
        return count;
    };
    const auto at = [&](std::string_view chars) {
        return available() && chars.find(text_[index_]) != std::string_view::npos;
    };
    if (text_[index_] == '-') ++index_;
    if (!available()) return std::unexpected(error_here("EOF while parsing a value"));
    const char lead = text_[index_++];
    // JSON allows no leading zeros: "01" fails, with the column at the second digit although it
    // has not been consumed. "0", "0.5" and "0e1" go on.
    if (lead == '0' && at("0123456789")) return std::unexpected(error_at_peek("invalid number"));
    if (!is_digit(lead)) return std::unexpected(error_here("invalid number"));
    digits();
    bool whole = true;
    if (at(".")) {
        ++index_;
        whole = false;
        if (digits() == 0) {
            // "1." at the end of the text is reported as EOF, while "1.x" is an invalid number.
            return std::unexpected(error_at_peek(available() ? "invalid number" : "EOF while parsing a value"));
        }
    }
    if (at("eE")) {
        ++index_;
        whole = false;
        if (at("+-")) ++index_;
        if (!available()) return std::unexpected(error_here("EOF while parsing a value"));
        if (!is_digit(text_[index_++])) return std::unexpected(error_here("invalid number"));
        digits();
    }
    return whole;
}

// At a '-' or a digit: the number, as an integer when it has no fraction, no exponent and fits.
std::expected<StrictReader::Number, std::string> StrictReader::number() {
    pin_ = index_;  // reading more of a stream keeps the number's text
    auto whole = scan_number();
    // The start is taken from pin_ after the scan, not from the earlier index_: when a refill
    // drops the text before the number, drop_read_text lowers pin_ by the same amount.
    const std::size_t start = pin_;
    // Released before the error check too, since a pin left behind would make later refills keep
    // all text from here on.
    pin_ = std::string_view::npos;
    if (!whole) return std::unexpected(whole.error());
    // This view points into the held text, so nothing may call available() until the conversions
    // below are done.
    const std::string_view text = text_.substr(start, index_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const bool negative = text.front() == '-';
    // An integer too big for its type falls through to the double conversion: 18446744073709551615
    // stays an integer, while 18446744073709551616 becomes floating point.
    if (*whole) {
        if (negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Number{value};
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Number{value};
        }
    }
    double value = 0;
    // An out-of-range result leaves value unset by the conversion, so the text decides: "1e400" is
    // an error, while "-1e-400" becomes -0.0.
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
        if (overflows(text)) return std::unexpected(error_here("number out of range"));
        value = negative ? -0.0 : 0.0;
    }
    return Number{value};
}

// After the opening quote: the text up to the closing quote, escapes decoded.
std::expected<std::string, std::string> StrictReader::string_body() {
    std::string out;
    for (;;) {
        // Guarantees at least one held character, so each pass either consumes text or returns.
        if (!available()) return std::unexpected(error_here("EOF while parsing a string"));
        const std::size_t plain = plain_text_length(text_.substr(index_));
        out.append(text_.substr(index_, plain));
        index_ += plain;
        if (index_ == text_.size()) continue;  // the part held ended: read on
        const char c = text_[index_++];
        if (c == '"') break;
        if (c != '\\') {
            return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (auto decoded = escape(out); !decoded) return std::unexpected(decoded.error());
    }
    // Source promises valid UTF-8, so only a text given directly is checked. Decoded escapes
    // cannot cause a failure here, as unpaired surrogates are rejected in escape().
    if (!source_ && !is_valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
    return out;
}

StrictReader::Result StrictReader::escape(std::string& out) {
    if (!available()) return std::unexpected(error_here("EOF while parsing a string"));
    switch (text_[index_++]) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error_here("invalid escape"));
    }
    auto code = hex_escape();
    if (!code) return std::unexpected(code.error());
    // A low surrogate is valid only as the second half of a pair, which is read below; here it has
    // come first.
    if (*code >= 0xDC00 && *code <= 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
    if (*code >= 0xD800 && *code <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (!available()) return std::unexpected(error_here("EOF while parsing a string"));
            if (text_[index_++] != expected) return std::unexpected(error_here("unexpected end of hex escape"));
        }
        auto low = hex_escape();
        if (!low) return std::unexpected(low.error());
        if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error_here("lone leading surrogate in hex escape"));
        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, *code);
    return {};
}

std::expected<std::uint32_t, std::string> StrictReader::hex_escape() {
    // All four digits must be held before the loop indexes them directly. When fewer remain,
    // index_ moves to the end so that the error points there.
    if (!available(4)) {
        index_ = text_.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const auto digit = hex_value(text_[index_++]);
        if (!digit) return std::unexpected(error_here("invalid escape"));
        // Each digit shifts the earlier ones by four bits: "00e9" gives 14 * 16 + 9 = 0xE9.
        code = code * 16 + *digit;
    }
    return code;
}

std::expected<std::string, std::string> StrictReader::string() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    // invalid_type reads scalar values in order to name them, so a malformed one yields its own
    // syntax error instead.
    if (*c != '"') return std::unexpected(invalid_type("a string"));
    ++index_;
    return string_body();
}

std::expected<bool, std::string> StrictReader::boolean() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c != 't' && *c != 'f') return std::unexpected(invalid_type("a boolean"));
    ++index_;
    if (auto read = ident(*c == 't' ? "rue" : "alse"); !read) return std::unexpected(read.error());
    // c holds a copy of the letter, so it stays valid even if ident() has refilled the window.
    return *c == 't';
}

template <class Int>
std::expected<Int, std::string> StrictReader::integer(std::string_view expected) {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
    auto number_found = number();
    if (!number_found) return std::unexpected(number_found.error());
    const std::string described = described_as(number_found->kind(), number_found->describe());
    const auto out_of_range = [&] {
        return std::unexpected(error_here(fmt::format("invalid value: {}, expected {}", described, expected)));
    };
    if (const auto* whole = std::get_if<std::uint64_t>(&number_found->value)) {
        // Compared as uint64_t before narrowing, so 4294967296 is refused for u32 rather than
        // wrapping to 0.
        if (*whole > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range();
        return static_cast<Int>(*whole);
    }
    if (const auto* signed_whole = std::get_if<std::int64_t>(&number_found->value)) {
        // Only the lower bound needs a check, since this alternative comes from a text with a
        // minus sign. For u32 the bound is 0: "-1" fails and "-0" gives 0.
        if (*signed_whole < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return out_of_range();
        return static_cast<Int>(*signed_whole);
    }
    // What remains is a double: "5.0", "1e3" and integers beyond 64 bits are all refused as a
    // wrong type, even when their value is whole.
    return std::unexpected(error_here(fmt::format("invalid type: {}, expected {}", described, expected)));
}

std::expected<std::int64_t, std::string> StrictReader::i64() { return integer<std::int64_t>("i64"); }

std::expected<std::uint32_t, std::string> StrictReader::u32() { return integer<std::uint32_t>("u32"); }

std::expected<double, std::string> StrictReader::f64() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type("f64"));
    auto found = number();
    if (!found) return std::unexpected(found.error());
    // Integers are accepted too; those beyond 2^53 may be rounded.
    return std::visit([](auto number) { return static_cast<double>(number); }, found->value);
}

std::expected<bool, std::string> StrictReader::null() {
    const auto c = peek_non_space();
    // At the end of the text c is empty and compares unequal, so the answer is false and the read
    // that follows reports the EOF. White space before the value has been skipped either way.
    if (c != 'n') return false;
    ++index_;
    if (auto read = ident("ull"); !read) return std::unexpected(read.error());
    return true;
}

namespace {

// On failure out keeps its former value.
template <class T>
StrictReader::Result store(std::expected<T, std::string> read, T& out) {
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
}

}  // namespace

// These overloads are the leaves of typed reading: the optional and vector templates and field()
// reach them by overload on the target's type.
StrictReader::Result read_value(StrictReader& reader, std::string& out) { return store(reader.string(), out); }
StrictReader::Result read_value(StrictReader& reader, bool& out) { return store(reader.boolean(), out); }
StrictReader::Result read_value(StrictReader& reader, std::int64_t& out) { return store(reader.i64(), out); }
StrictReader::Result read_value(StrictReader& reader, std::uint32_t& out) { return store(reader.u32(), out); }
StrictReader::Result read_value(StrictReader& reader, double& out) { return store(reader.f64(), out); }
StrictReader::Result read_value(StrictReader& reader, nlohmann::json& out) { return store(reader.any(), out); }

}  // namespace korvane::json
