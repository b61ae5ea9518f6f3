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

// Prepares, binds ?1.. and steps to the end; answers the number of changed rows or SQLite's error text.
template <class... Params>
result<int> execute(Connection& conn, std::string_view sql, const Params&... params) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return std::unexpected(bound.error());
    return statement->execute();
}

inline constexpr const char* no_rows_text = "Query returned no rows";

// The first row read by read_row(const Statement&) -> result<T>; no row fails with no_rows_text.
template <class T, class ReadRow, class... Params>
result<T> query_row(Connection& conn, std::string_view sql, ReadRow read_row, const Params&... params) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return std::unexpected(bound.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(no_rows_text));
    return read_row(*statement);
}

// Steps through every row of a prepared, bound statement; the first row that fails to step or to read fails all.
template <class T, class ReadRow>
result<std::vector<T>> collect_all(Statement& statement, ReadRow read_row) {
    std::vector<T> rows;
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        auto value = read_row(statement);
        if (!value) return std::unexpected(value.error());
        rows.push_back(std::move(*value));
    }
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
    std::optional<std::string> error_;
};

}  // namespace korvane::sqlite
