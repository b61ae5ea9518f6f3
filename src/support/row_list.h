#pragma once
// List queries whose error texts carry the caller's prefixes: prepare_prefix when preparing fails,
// query_prefix when binding fails, collect_prefix when a row fails to step or to be read.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/statements.h"

namespace korvane {

struct RowListTexts {
    std::string prepare_prefix;
    std::string query_prefix;
    std::string collect_prefix;
};

// "Erreur prepare {what} : ", "Erreur query {what} : ", "Erreur collect {what} : "; without what,
// "Erreur prepare : " and so on.
RowListTexts list_texts(std::string_view what = {});

// Hands each row to visit_row(const sqlite::Statement&) -> sqlite::result<void>; a row that fails to step or
// to be visited fails the list.
template <class VisitRow, class... Params>
std::expected<void, std::string> visit_rows(sqlite::Connection& conn, std::string_view sql, const RowListTexts& texts,
                                            VisitRow visit_row, const Params&... params) {
    const auto fail = [](const std::string& prefix, const std::string& cause) {
        return std::unexpected(prefix + cause);
    };
    auto statement = conn.prepare(sql);
    if (!statement) return fail(texts.prepare_prefix, statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return fail(texts.query_prefix, bound.error());
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(texts.collect_prefix, row.error());
        if (!*row) return {};
        if (auto visited = visit_row(*statement); !visited) return fail(texts.collect_prefix, visited.error());
    }
}

// visit_rows collecting each row read by read_row(const sqlite::Statement&) -> sqlite::result<T>.
template <class T, class ReadRow, class... Params>
std::expected<std::vector<T>, std::string> collect_rows(sqlite::Connection& conn, std::string_view sql,
                                                        const RowListTexts& texts, ReadRow read_row,
                                                        const Params&... params) {
    std::vector<T> rows;
    auto visited = visit_rows(
        conn, sql, texts,
        [&](const sqlite::Statement& row) -> sqlite::result<void> {
            auto value = read_row(row);
            if (!value) return std::unexpected(std::move(value.error()));
            rows.push_back(std::move(*value));
            return {};
        },
        params...);
    if (!visited) return std::unexpected(std::move(visited.error()));
    return rows;
}

}  // namespace korvane
