// The strict reader's text: the part of a stream held and read on as needed, the entries and their limit, and the
// error texts with the line and column where reading stopped.
#include "support/strict_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/strict_reader_number.h"
#include "support/text.h"

namespace korvane::json {
namespace {

constexpr std::size_t stream_read_size = 64 * 1024;

}  // namespace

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

}  // namespace korvane::json
