// Reading a call message from the page without recursion, so that no text can exhaust the stack.
#include <fmt/format.h>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

using nlohmann::json;

// The parser and its tree builder keep their own heap stacks; the callback leaves out every container nested
// past the limit, so the tree that is kept, and every later copy or dump of it, stays shallow.
json parse_bounded(std::string_view text, bool& too_deep) {
    const json::parser_callback_t keep_shallow = [&too_deep](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // The message itself is depth 0, so a container's depth is its nesting level inside the arguments.
        if (opens && depth > max_call_nesting) {
            too_deep = true;
            return false;
        }
        return true;
    };
    return json::parse(text, keep_shallow, false);
}

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (const char c : text.substr(at, 4)) {
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether the escape at `at` (a backslash inside a string) is a lone surrogate; `skip` is how many characters
// the escape spans.
bool lone_surrogate_at(std::string_view text, std::size_t at, std::size_t& skip) {
    skip = 2;
    if (at + 1 >= text.size() || text[at + 1] != 'u') return false;
    const auto unit = hex_unit(text, at + 2);
    if (!unit) return false;
    skip = 6;
    if (is_low_surrogate(*unit)) return true;
    if (!is_high_surrogate(*unit)) return false;
    const bool escape_follows = text.substr(at + 6, 2) == "\\u";
    const auto next = escape_follows ? hex_unit(text, at + 8) : std::nullopt;
    if (next && is_low_surrogate(*next)) {
        skip = 12;
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> without_lone_surrogates(std::string_view text) {
    std::string repaired(text);
    bool found = false;
    bool in_string = false;
    for (std::size_t i = 0; i < repaired.size();) {
        const char c = repaired[i];
        if (c == '"') in_string = !in_string;
        if (!in_string || c != '\\') {
            ++i;
            continue;
        }
        std::size_t skip = 0;
        if (lone_surrogate_at(repaired, i, skip)) {
            repaired.replace(i, 6, "\\ufffd");
            found = true;
        }
        i += skip;
    }
    if (!found) return std::nullopt;
    return repaired;
}

CallMessage read_call_message(std::string_view text) {
    bool too_deep = false;
    CallMessage read{parse_bounded(text, too_deep), std::nullopt};
    if (read.message.is_discarded()) {
        // JSON.stringify writes a lone surrogate as its escape, which is no JSON text; read the rest to answer.
        if (const auto repaired = without_lone_surrogates(text)) {
            read.message = parse_bounded(*repaired, too_deep);
            read.refusal = "an argument text holds a lone UTF-16 surrogate";
        }
    }
    if (too_deep) read.refusal = fmt::format("its arguments nest deeper than {} levels", max_call_nesting);
    if (read.message.is_discarded()) read.refusal.reset();
    return read;
}

}  // namespace korvane::shell
