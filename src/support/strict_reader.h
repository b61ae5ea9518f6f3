#pragma once
// A strict reader of whole JSON documents, from a text or a stream, into typed records whose errors tell where
// reading stopped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::json {

// What an error text shows of a value found: the value itself (`string "x"`, "integer `5`"), or only its
// kind ("string", "integer"), so that no part of the text read ever reaches a message.
enum class Echo { values, kinds };

// Reads one JSON text strictly, value by value. Every error is "{message} at line {l} column {c}" (line
// from 1, column in bytes from the line's start) and names what was found and what was expected:
// "invalid type: string \"x\", expected a boolean", "missing field `name`", "trailing characters", ...
class StrictReader {
public:
    using Result = std::expected<void, std::string>;
    using Element = std::function<Result()>;
    // Where the text of a stream comes from, valid UTF-8 only: writes up to size bytes at buffer and answers how
    // many; 0 once the text ends (or cannot be read further, which the source itself keeps).
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    struct Field {
        std::string_view key;
        bool required;
        std::function<Result(StrictReader&)> read;
    };

    explicit StrictReader(std::string_view text, Echo echo = Echo::values) : text_(text), echo_(echo) {}
    // Reads the text of source as it goes, holding only the entry being read: the document is a record of lists,
    // and each of its other members, and each element of those lists, is an entry of at most entry_limit bytes
    // (with the white space and separator before it). A longer one fails as "entry longer than {} bytes".
    StrictReader(Source source, std::size_t entry_limit, Echo echo = Echo::values);

    std::expected<std::string, std::string> string();
    std::expected<bool, std::string> boolean();
    std::expected<std::int64_t, std::string> i64();
    std::expected<std::uint32_t, std::string> u32();
    std::expected<double, std::string> f64();
    // Any value as a tree (a key given twice keeps its last value).
    std::expected<nlohmann::json, std::string> any();
    // True after reading a null; false, with nothing read, when another value follows.
    std::expected<bool, std::string> null();
    // A JSON array; element() reads one element each time it is called.
    Result sequence(const Element& element);
    // A record named `name`, as an object (keys in any order, unknown keys skipped, a key twice rejected,
    // required keys demanded) or as an array of exactly its fields' values in order.
    Result record(std::string_view name, std::span<const Field> fields);
    // Only white space may follow the value.
    Result finish();
    // How many bytes of the text have been read.
    std::size_t position() const { return base_ + index_; }

private:
    struct Number;

    // Whether count bytes from index_ on are there, reading more of a stream when needed.
    bool available(std::size_t count = 1) { return index_ + count <= text_.size() || fill(count); }
    bool fill(std::size_t count);
    void drop_read_text();
    // Between two values of the document's record or of one of its lists: the next entry begins here.
    void mark_entry_boundary() {
        if (depth_ == free_depth_) entry_start_ = position();
    }
    // After a closing bracket.
    void leave() {
        --depth_;
        free_depth_ = std::min(free_depth_, depth_);
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    std::optional<char> peek_non_space() {
        while (available() && is_space(text_[index_])) ++index_;
        if (!available()) return std::nullopt;
        return text_[index_];
    }
    std::string error_at(std::size_t index, std::string_view message) const;
    std::string error_here(std::string_view message) const { return error_at(index_, message); }
    std::string error_at_peek(std::string_view message) const;
    std::string invalid_type(std::string_view expected);
    std::string described_as(std::string_view kind, const std::string& value) const;
    Result ident(std::string_view rest);
    std::expected<bool, std::string> scan_number();
    std::expected<Number, std::string> number();
    std::expected<std::string, std::string> string_body();
    Result escape(std::string& out);
    std::expected<std::uint32_t, std::string> hex_escape();
    Result enter();
    std::expected<bool, std::string> next_element(bool& first);
    std::expected<bool, std::string> next_key(bool& first);
    std::expected<std::string, std::string> key();
    Result colon();
    Result end_sequence();
    Result end_object();
    Result value(nlohmann::json* out);
    Result map_value(nlohmann::json* out);
    Result array_record(std::string_view name, std::span<const Field> fields);
    Result object_record(std::span<const Field> fields);
    template <class Int>
    std::expected<Int, std::string> integer(std::string_view expected);

    std::string_view text_;  // the whole text, or the part of a stream still held
    Echo echo_;
    std::size_t index_ = 0;
    int depth_ = 0;

    // Reading a stream: text_ views window_, which starts base_ bytes into the text; the line breaks before it
    // are counted, and where the line it starts in begins is kept. A number being read stays held from pin_ on.
    Source source_;
    std::string window_;
    std::size_t base_ = 0;
    std::size_t lines_before_ = 0;
    std::size_t line_start_before_ = 0;
    std::size_t pin_ = std::string_view::npos;
    // The entry being read began at entry_start_; entries end between the values of the containers up to
    // free_depth_ (the document's record and its lists).
    std::size_t entry_limit_ = std::string_view::npos;
    std::size_t entry_start_ = 0;
    int free_depth_ = 0;
    bool over_limit_ = false;
};

// Typed reading: records provide `StrictReader::Result read_value(StrictReader&, Record&)` beside them.
StrictReader::Result read_value(StrictReader& reader, std::string& out);
StrictReader::Result read_value(StrictReader& reader, bool& out);
StrictReader::Result read_value(StrictReader& reader, std::int64_t& out);
StrictReader::Result read_value(StrictReader& reader, std::uint32_t& out);
StrictReader::Result read_value(StrictReader& reader, double& out);
StrictReader::Result read_value(StrictReader& reader, nlohmann::json& out);

template <class T>
StrictReader::Result read_value(StrictReader& reader, std::optional<T>& out) {
    auto is_null = reader.null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto read = read_value(reader, value); !read) return read;
    out = std::move(value);
    return {};
}

template <class T>
StrictReader::Result read_value(StrictReader& reader, std::vector<T>& out) {
    out.clear();
    return reader.sequence([&]() -> StrictReader::Result {
        T element{};
        if (auto read = read_value(reader, element); !read) return read;
        out.push_back(std::move(element));
        return {};
    });
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A record field read into target; optional fields may be missing.
template <class T>
StrictReader::Field field(std::string_view key, T& target) {
    return {key, !is_optional<T>::value, [&target](StrictReader& reader) { return read_value(reader, target); }};
}

// The whole text as one T, with nothing but white space after it.
template <class T>
std::expected<T, std::string> read_document(std::string_view text, Echo echo = Echo::values) {
    StrictReader reader(text, echo);
    T value{};
    if (auto read = read_value(reader, value); !read) return std::unexpected(read.error());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

// An answer of an outside service: its errors tell where reading stopped and the kind of what was found,
// never any of its text (answers hold addresses that carry credentials).
template <class T>
std::expected<T, std::string> read_answer(std::string_view body) {
    return read_document<T>(body, Echo::kinds);
}

}  // namespace korvane::json
