#pragma once
// Statement helpers whose error texts carry the caller's prefixes.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/sqlite.h"

namespace korvane {

// Runs one statement with its parameters and answers the changed-row count; the error is prefix + the
// database's text.
template <class... Params>
std::expected<int, std::string> execute_with_prefix(sqlite::Connection& conn, std::string_view sql,
                                                    std::string_view prefix, const Params&... params) {
    const auto fail = [&](const std::string& cause) { return std::unexpected(std::string(prefix) + cause); };
    auto statement = conn.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return fail(bound.error());
    auto changed = statement->execute();
    if (!changed) return fail(changed.error());
    return *changed;
}

struct RowListTexts {
    std::string_view prepare_prefix;
    std::string_view query_prefix;
    std::string_view collect_prefix;
};

// A list query: prepare_prefix when preparing fails, query_prefix when binding fails, collect_prefix when a
// row fails to step or to read.
template <class T, class ReadRow, class... Params>
std::expected<std::vector<T>, std::string> collect_rows_with(sqlite::Connection& conn, std::string_view sql,
                                                             const RowListTexts& texts, ReadRow read_row,
                                                             const Params&... params) {
    const auto fail = [](std::string_view prefix, const std::string& cause) {
        return std::unexpected(std::string(prefix) + cause);
    };
    auto statement = conn.prepare(sql);
    if (!statement) return fail(texts.prepare_prefix, statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return fail(texts.query_prefix, bound.error());
    std::vector<T> rows;
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(texts.collect_prefix, row.error());
        if (!*row) return rows;
        auto value = read_row(*statement);
        if (!value) return fail(texts.collect_prefix, value.error());
        rows.push_back(std::move(*value));
    }
}

}  // namespace korvane
