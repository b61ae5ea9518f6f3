#pragma once
// Small statement helpers over a locked connection: run one statement with ?N parameters, read one row, and
// read a row's columns strictly into a record.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sqlite.h"

namespace korvane::sqlite {

namespace detail {

template <class... Params>
result<int> bind_and_execute(Statement& statement, const Params&... params) {
    if (auto bound = statement.bind_all(params...); !bound) return std::unexpected(bound.error());
    return statement.execute();
}

template <class T, class ReadRow, class... Params>
result<std::optional<T>> bind_and_read_first(Statement& statement, ReadRow& read_row, const Params&... params) {
    if (auto bound = statement.bind_all(params...); !bound) return std::unexpected(bound.error());
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    result<T> value = read_row(statement);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

}  // namespace detail

// Prepares, binds ?1.. and steps to the end; answers the number of changed rows or SQLite's error text.
template <class... Params>
result<int> execute(Connection& conn, std::string_view sql, const Params&... params) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    return detail::bind_and_execute(*statement, params...);
}

// execute through the connection's statement of sql prepared once (prepare_cached), for a statement run per file.
template <class... Params>
result<int> execute_cached(Connection& conn, std::string_view sql, const Params&... params) {
    auto statement = conn.prepare_cached(sql);
    if (!statement) return std::unexpected(statement.error());
    return detail::bind_and_execute(**statement, params...);
}

// execute, with a failure reading failure_prefix + SQLite's text (the code kept).
template <class... Params>
result<int> execute_prefixed(Connection& conn, std::string_view sql, std::string_view failure_prefix,
                             const Params&... params) {
    auto done = execute(conn, sql, params...);
    if (!done) return std::unexpected(Error(std::string(failure_prefix) + done.error(), done.error().code()));
    return done;
}

inline constexpr const char* no_rows_text = "Query returned no rows";

// The first row read by read_row(const Statement&) -> result<T>, or none when the query answers no row.
template <class T, class ReadRow, class... Params>
result<std::optional<T>> query_optional_row(Connection& conn, std::string_view sql, ReadRow read_row,
                                            const Params&... params) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    return detail::bind_and_read_first<T>(*statement, read_row, params...);
}

// query_optional_row through the connection's statement of sql prepared once (prepare_cached).
template <class T, class ReadRow, class... Params>
result<std::optional<T>> query_optional_row_cached(Connection& conn, std::string_view sql, ReadRow read_row,
                                                   const Params&... params) {
    auto statement = conn.prepare_cached(sql);
    if (!statement) return std::unexpected(statement.error());
    return detail::bind_and_read_first<T>(**statement, read_row, params...);
}

// query_optional_row where no row fails with no_rows_text.
template <class T, class ReadRow, class... Params>
result<T> query_row(Connection& conn, std::string_view sql, ReadRow read_row, const Params&... params) {
    auto row = query_optional_row<T>(conn, sql, read_row, params...);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(Error(no_rows_text, SQLITE_DONE));
    return std::move(**row);
}

// Keeps the first failure of a series of column reads:
//   RowReader take; Record record{take(row.integer(0)), take(row.text(1))}; return take.finish(record);
class RowReader {
public:
    // The value, or T{} after noting the first failure.
    template <class T>
    T operator()(result<T> value) {
        if (value) return std::move(*value);
        if (!error_) error_ = std::move(value.error());
        return T{};
    }

    template <class Record>
    result<Record> finish(Record record) {
        if (error_) return std::unexpected(std::move(*error_));
        return record;
    }
    result<void> finish() {
        if (error_) return std::unexpected(std::move(*error_));
        return {};
    }

private:
    std::optional<Error> error_;
};

}  // namespace korvane::sqlite
