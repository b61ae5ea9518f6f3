#include "support/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "support/text.h"

namespace korvane::json {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

template <class Int>
std::expected<Int, std::string> read_integer(const nlohmann::json& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(invalid_value(value, expected));
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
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
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", dump(value));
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

bool nests_deeper_than(const nlohmann::json& value, int limit) {
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (level > limit) return true;
        for (const auto& child : *node) pending.emplace_back(&child, level + 1);
    }
    return false;
}

namespace {

constexpr int max_depth = 128;
constexpr std::size_t stream_read_size = 64 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character of a string taken as it is: not its end, an escape or a control character.
bool is_plain_text(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

// How many characters from the start of text are taken as they are; eight at a time while none of them is a
// quote, a backslash or below 0x20 (a byte below n shows in (word - n) & ~word & high bits).
std::size_t plain_text_length(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101, high_bits = 0x8080808080808080;
    const auto any_below = [](std::uint64_t word, std::uint64_t n) { return (word - n) & ~word & high_bits; };
    std::size_t length = 0;
    for (std::uint64_t word = 0; length + sizeof word <= text.size(); length += sizeof word) {
        std::memcpy(&word, text.data() + length, sizeof word);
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
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Whether a decimal text whose conversion is out of range is too large (rather than too small).
bool overflows(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const auto exponent_at = text.find_first_of("eE");
    long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = text.substr(exponent_at + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        long magnitude = 0;
        for (char c : digits) magnitude = std::min<long>(magnitude * 10 + (c - '0'), 1'000'000'000'000'000);
        exponent = negative ? -magnitude : magnitude;
        text = text.substr(0, exponent_at);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const auto first_significant = whole.find_first_not_of('0');
    if (first_significant != std::string_view::npos) {
        return static_cast<long>(whole.size() - first_significant) + exponent > 0;
    }
    // Below 1: each zero after the point lowers the magnitude by one, as "0.05e400" is 5e398.
    if (point == std::string_view::npos) return false;
    const auto leading_zeros = text.substr(point + 1).find_first_not_of('0');
    return leading_zeros != std::string_view::npos && exponent - static_cast<long>(leading_zeros) > 0;
}

}  // namespace

struct StrictReader::Number {
    std::variant<std::uint64_t, std::int64_t, double> value;
    std::string describe() const {
        if (const auto* whole = std::get_if<std::uint64_t>(&value)) return fmt::format("integer `{}`", *whole);
        if (const auto* signed_whole = std::get_if<std::int64_t>(&value)) {
            return fmt::format("integer `{}`", *signed_whole);
        }
        return fmt::format("floating point `{}`", float_text(std::get<double>(value)));
    }
    std::string_view kind() const { return std::holds_alternative<double>(value) ? "floating point" : "integer"; }
};

StrictReader::StrictReader(Source source, std::size_t entry_limit, Echo echo)
    : echo_(echo), source_(std::move(source)), entry_limit_(entry_limit) {}

// Reads on until count bytes from index_ on are held, the text ends or the entry read reaches its limit; what was
// read before index_ (and before a number being read) is let go first.
bool StrictReader::fill(std::size_t count) {
    if (!source_ || over_limit_) return false;
    drop_read_text();
    while (index_ + count > text_.size()) {
        const std::size_t end = base_ + window_.size();
        const std::size_t allowed = entry_start_ + entry_limit_;
        if (end >= allowed) {
            over_limit_ = true;
            return false;
        }
        const std::size_t held = window_.size();
        window_.resize(held + std::min(stream_read_size, allowed - end));
        const std::size_t got = source_(window_.data() + held, window_.size() - held);
        window_.resize(held + got);
        text_ = window_;
        if (got == 0) return false;
    }
    return true;
}

void StrictReader::drop_read_text() {
    const std::size_t kept_from = std::min(index_, pin_);
    const char* const start = window_.data();
    for (const char* at = start; (at = static_cast<const char*>(std::memchr(at, '\n', kept_from - (at - start))));) {
        ++lines_before_;
        line_start_before_ = base_ + static_cast<std::size_t>(++at - start);
    }
    window_.erase(0, kept_from);
    text_ = window_;
    base_ += kept_from;
    index_ -= kept_from;
    if (pin_ != std::string_view::npos) pin_ -= kept_from;
}

// Between two values of the document's record or of one of its lists: the next entry begins here.
void StrictReader::mark_entry_boundary() {
    if (depth_ == free_depth_) entry_start_ = position();
}

// After a closing bracket.
void StrictReader::leave() {
    --depth_;
    free_depth_ = std::min(free_depth_, depth_);
}

std::optional<char> StrictReader::peek_non_space() {
    while (available() && is_space(text_[index_])) ++index_;
    if (!available()) return std::nullopt;
    return text_[index_];
}

// An entry that reached its limit stops the reading there, whatever else went wrong after.
std::string StrictReader::error_at(std::size_t index, std::string_view message) const {
    std::string limit_message;
    if (over_limit_) {
        limit_message = fmt::format("entry longer than {} bytes", entry_limit_);
        message = limit_message;
        index = text_.size();
    }
    const std::string_view before = text_.substr(0, index);
    const auto last_break = before.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? line_start_before_ : base_ + last_break + 1;
    const auto line = 1 + lines_before_ + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return fmt::format("{} at line {} column {}", message, line, base_ + index - line_start);
}

std::string StrictReader::error_at_peek(std::string_view message) const {
    return error_at(std::min(index_ + 1, text_.size()), message);
}

std::string StrictReader::described_as(std::string_view kind, const std::string& value) const {
    return echo_ == Echo::values ? value : std::string(kind);
}

// Reads the value that is there to describe it; brackets are described without being read.
std::string StrictReader::invalid_type(std::string_view expected) {
    const auto frame = [&](const std::string& found) {
        return error_here(fmt::format("invalid type: {}, expected {}", found, expected));
    };
    const auto c = peek_non_space();
    if (!c) return error_at_peek("EOF while parsing a value");
    switch (*c) {
        case 'n':
            ++index_;
            if (auto read = ident("ull"); !read) return read.error();
            return frame("unit value");
        case 't':
        case 'f': {
            ++index_;
            if (auto read = ident(*c == 't' ? "rue" : "alse"); !read) return read.error();
            return frame(described_as("boolean", fmt::format("boolean `{}`", *c == 't')));
        }
        case '"': {
            ++index_;
            auto text = string_body();
            if (!text) return text.error();
            return frame(described_as("string", "string " + debug_quoted(*text)));
        }
        case '[': return frame("sequence");
        case '{': return frame("map");
        default: break;
    }
    if (*c == '-' || is_digit(*c)) {
        auto number_found = number();
        if (!number_found) return number_found.error();
        return frame(described_as(number_found->kind(), number_found->describe()));
    }
    return error_at_peek("expected value");
}

StrictReader::Result StrictReader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (!available()) return std::unexpected(error_here("EOF while parsing a value"));
        if (text_[index_++] != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// At a '-' or a digit: steps over the number's text; true when it has neither fraction nor exponent.
std::expected<bool, std::string> StrictReader::scan_number() {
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
    if (lead == '0' && at("0123456789")) return std::unexpected(error_at_peek("invalid number"));
    if (!is_digit(lead)) return std::unexpected(error_here("invalid number"));
    digits();
    bool whole = true;
    if (at(".")) {
        ++index_;
        whole = false;
        if (digits() == 0) {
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
    const std::size_t start = pin_;
    pin_ = std::string_view::npos;
    if (!whole) return std::unexpected(whole.error());
    const std::string_view text = text_.substr(start, index_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const bool negative = text.front() == '-';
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
    if (!available(4)) {
        index_ = text_.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        const auto digit = hex_value(text_[index_++]);
        if (!digit) return std::unexpected(error_here("invalid escape"));
        code = code * 16 + *digit;
    }
    return code;
}

// At an opening bracket: counts one more level of nesting and steps over it.
// The document's value, and a list directly inside it, hold entries.
StrictReader::Result StrictReader::enter() {
    if (depth_ + 1 >= max_depth) return std::unexpected(error_at_peek("recursion limit exceeded"));
    const bool holds_entries = depth_ == free_depth_ && (depth_ == 0 || (depth_ == 1 && text_[index_] == '['));
    ++depth_;
    ++index_;
    if (holds_entries) free_depth_ = depth_;
    return {};
}

std::expected<bool, std::string> StrictReader::next_element(bool& first) {
    mark_entry_boundary();
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a list"));
    if (*c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return std::unexpected(error_at_peek("expected `,` or `]`"));
    ++index_;
    const auto after = peek_non_space();
    if (!after) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*after == ']') return std::unexpected(error_at_peek("trailing comma"));
    return true;
}

std::expected<bool, std::string> StrictReader::next_key(bool& first) {
    mark_entry_boundary();
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c == '}') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return std::unexpected(error_at_peek("expected `,` or `}`"));
    ++index_;
    const auto after = peek_non_space();
    if (!after) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*after == '}') return std::unexpected(error_at_peek("trailing comma"));
    return true;
}

std::expected<std::string, std::string> StrictReader::key() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(error_at_peek("key must be a string"));
    ++index_;
    return string_body();
}

StrictReader::Result StrictReader::colon() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(error_at_peek("expected `:`"));
    ++index_;
    return {};
}

StrictReader::Result StrictReader::end_sequence() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a list"));
    if (*c == ']') {
        ++index_;
        leave();
        return {};
    }
    if (*c == ',') {
        ++index_;
        const auto after = peek_non_space();
        if (after == ']') return std::unexpected(error_at_peek("trailing comma"));
    }
    return std::unexpected(error_at_peek("trailing characters"));
}

StrictReader::Result StrictReader::end_object() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing an object"));
    if (*c == '}') {
        ++index_;
        leave();
        return {};
    }
    return std::unexpected(error_at_peek(*c == ',' ? "trailing comma" : "trailing characters"));
}

// Any value, kept in out when given, only checked otherwise.
StrictReader::Result StrictReader::value(nlohmann::json* out) {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    const auto keep = [&](nlohmann::json value) {
        if (out) *out = std::move(value);
        return Result{};
    };
    switch (*c) {
        case 'n':
        case 't':
        case 'f': {
            ++index_;
            const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
            if (auto read = ident(rest); !read) return read;
            if (*c == 'n') return keep(nullptr);
            return keep(*c == 't');
        }
        case '"': {
            ++index_;
            auto text = string_body();
            if (!text) return std::unexpected(text.error());
            return keep(std::move(*text));
        }
        case '[':
            if (out) *out = nlohmann::json::array();
            return sequence([&]() -> Result {
                nlohmann::json element;
                if (auto read = value(out ? &element : nullptr); !read) return read;
                if (out) out->push_back(std::move(element));
                return {};
            });
        case '{': return map_value(out);
        default: break;
    }
    if (*c == '-' || is_digit(*c)) {
        auto found = number();
        if (!found) return std::unexpected(found.error());
        return std::visit([&](auto number) { return keep(number); }, found->value);
    }
    return std::unexpected(error_at_peek("expected value"));
}

// At an opening brace: every member, kept in out when given (a key given twice keeps its last value).
StrictReader::Result StrictReader::map_value(nlohmann::json* out) {
    if (auto entered = enter(); !entered) return entered;
    if (out) *out = nlohmann::json::object();
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return end_object();
        auto name = key();
        if (!name) return std::unexpected(name.error());
        if (auto separated = colon(); !separated) return separated;
        nlohmann::json member;
        if (auto read = value(out ? &member : nullptr); !read) return read;
        if (out) (*out)[*name] = std::move(member);
    }
}

std::expected<std::string, std::string> StrictReader::string() {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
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
        if (*whole > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range();
        return static_cast<Int>(*whole);
    }
    if (const auto* signed_whole = std::get_if<std::int64_t>(&number_found->value)) {
        if (*signed_whole < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return out_of_range();
        return static_cast<Int>(*signed_whole);
    }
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
    return std::visit([](auto number) { return static_cast<double>(number); }, found->value);
}

std::expected<nlohmann::json, std::string> StrictReader::any() {
    nlohmann::json out;
    if (auto read = value(&out); !read) return std::unexpected(read.error());
    return out;
}

std::expected<bool, std::string> StrictReader::null() {
    const auto c = peek_non_space();
    if (c != 'n') return false;
    ++index_;
    if (auto read = ident("ull"); !read) return std::unexpected(read.error());
    return true;
}

StrictReader::Result StrictReader::sequence(const Element& element) {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(invalid_type("a sequence"));
    if (auto entered = enter(); !entered) return entered;
    bool first = true;
    for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto read = element(); !read) return read;
    }
    return end_sequence();
}

StrictReader::Result StrictReader::record(std::string_view name, std::span<const Field> fields) {
    const auto c = peek_non_space();
    if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
    if (*c == '[') return array_record(name, fields);
    if (*c == '{') return object_record(fields);
    return std::unexpected(invalid_type(fmt::format("struct {}", name)));
}

StrictReader::Result StrictReader::array_record(std::string_view name, std::span<const Field> fields) {
    if (auto entered = enter(); !entered) return entered;
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            ++index_;
            return std::unexpected(error_here(
                fmt::format("invalid length {}, expected struct {} with {} elements", i, name, fields.size())));
        }
        if (auto read = fields[i].read(*this); !read) return read;
    }
    return end_sequence();
}

StrictReader::Result StrictReader::object_record(std::span<const Field> fields) {
    if (auto entered = enter(); !entered) return entered;
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto name = key();
        if (!name) return std::unexpected(name.error());
        const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == *name; });
        const auto position = static_cast<std::size_t>(found - fields.begin());
        if (found != fields.end() && seen[position]) {
            peek_non_space();
            return std::unexpected(error_here(fmt::format("duplicate field `{}`", *name)));
        }
        if (auto separated = colon(); !separated) return separated;
        if (found == fields.end()) {
            if (auto skipped = value(nullptr); !skipped) return skipped;
            continue;
        }
        seen[position] = true;
        if (auto read = found->read(*this); !read) return read;
    }
    if (auto ended = end_object(); !ended) return ended;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            return std::unexpected(error_here(fmt::format("missing field `{}`", fields[i].key)));
        }
    }
    return {};
}

StrictReader::Result StrictReader::finish() {
    mark_entry_boundary();
    // White space past an entry's limit fails too (error_at then names the limit).
    if (peek_non_space() || over_limit_) return std::unexpected(error_at_peek("trailing characters"));
    return {};
}

namespace {

template <class T>
StrictReader::Result store(std::expected<T, std::string> read, T& out) {
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
}

}  // namespace

StrictReader::Result read_value(StrictReader& reader, std::string& out) { return store(reader.string(), out); }
StrictReader::Result read_value(StrictReader& reader, bool& out) { return store(reader.boolean(), out); }
StrictReader::Result read_value(StrictReader& reader, std::int64_t& out) { return store(reader.i64(), out); }
StrictReader::Result read_value(StrictReader& reader, std::uint32_t& out) { return store(reader.u32(), out); }
StrictReader::Result read_value(StrictReader& reader, double& out) { return store(reader.f64(), out); }
StrictReader::Result read_value(StrictReader& reader, nlohmann::json& out) { return store(reader.any(), out); }

}  // namespace korvane::json
