// The strict reader's structure: arrays, objects and records (by key or by position), any value as a tree, the
// nesting limit and the end of the document.
#include "support/strict_reader.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "support/strict_reader_number.h"

namespace korvane::json {
namespace {

// value(), sequence() and map_value() call one another for nested data; this bound, checked in
// enter(), keeps a deeply nested text from using up the call stack.
constexpr int max_depth = 128;

}  // namespace

// At an opening bracket: counts one more level of nesting and steps over it.
// The document's value, and a list directly inside it, hold entries.
StrictReader::Result StrictReader::enter() {
    // With depth_ at 126 the bracket is accepted and makes 127; with depth_ at 127 the sum is 128
    // and the bracket is refused before any state changes.
    if (depth_ + 1 >= max_depth) return std::unexpected(error_at_peek("recursion limit exceeded"));
    // Worked out before depth_ and index_ move, since it needs the old depth and the bracket
    // itself. In `{"a":[{}]}` the outer brace raises free_depth_ to 1 and the list raises it to 2,
    // while the brace inside the list leaves it at 2.
    const bool holds_entries = depth_ == free_depth_ && (depth_ == 0 || (depth_ == 1 && text_[index_] == '['));
    ++depth_;
    ++index_;
    if (holds_entries) free_depth_ = depth_;
    return {};
}

// Returns true when an element should follow, false at the closing bracket, which stays unread for
// end_sequence() to step over. first belongs to the caller's loop and must start true: it waives
// the comma before the first element only.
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

// The same steps as next_element(), for an object. It does not check what the key is: in `{1:2}`
// it returns true and key() then refuses the 1.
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

// Also ends array_record(), which stops asking for elements once its fields are filled, so more
// than a bracket may stand here. With one field, `[1,2]` gives trailing characters and `[1,]`
// gives trailing comma.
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

// Both callers come here once next_key() has returned false, so the brace it left unread is
// stepped over and the level closed here.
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
    // Every scalar ends here, so with a null out the text is still checked but nothing is stored.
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
            // Set before the elements are read, so an empty list comes out as an empty array and
            // not as null.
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

std::expected<nlohmann::json, std::string> StrictReader::any() {
    nlohmann::json out;
    if (auto read = value(&out); !read) return std::unexpected(read.error());
    return out;
}

// element must read exactly one value each time, as next_element() then expects a comma or the
// closing bracket. For `[]` it is not called.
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

// Fields are filled in table order and each must be present, whatever its required flag says; only
// object_record() looks at that flag. Elements beyond the last field are refused by
// end_sequence().
StrictReader::Result StrictReader::array_record(std::string_view name, std::span<const Field> fields) {
    if (auto entered = enter(); !entered) return entered;
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // The bracket left by next_element() is stepped over before the error is made. With
            // three fields, `[1,2]` stops at i = 2 and reports invalid length 2 with 3 elements
            // expected.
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
    // One flag per field, at the same position as in fields: it catches a second copy of a key and
    // later shows which fields did not come.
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
        // An unlisted key gives a position equal to fields.size(), one past the flags, so the test
        // of found must come first. Only listed keys are refused when repeated.
        if (found != fields.end() && seen[position]) {
            peek_non_space();
            return std::unexpected(error_here(fmt::format("duplicate field `{}`", *name)));
        }
        if (auto separated = colon(); !separated) return separated;
        if (found == fields.end()) {
            // An unlisted member is still read in full, so bad syntax in it fails the record, but
            // its value is dropped.
            if (auto skipped = value(nullptr); !skipped) return skipped;
            continue;
        }
        seen[position] = true;
        if (auto read = found->read(*this); !read) return read;
    }
    if (auto ended = end_object(); !ended) return ended;
    // Must wait for the closing brace, since members may come in any order. The first missing
    // required field in table order is named; for a missing optional field, read is simply not
    // called.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            return std::unexpected(error_here(fmt::format("missing field `{}`", fields[i].key)));
        }
    }
    return {};
}

// Call it once the document's value has been read: `[] []` fails, as nothing but white space may
// follow.
StrictReader::Result StrictReader::finish() {
    mark_entry_boundary();
    // White space past an entry's limit fails too (error_at then names the limit).
    if (peek_non_space() || over_limit_) return std::unexpected(error_at_peek("trailing characters"));
    return {};
}

}  // namespace korvane::json
