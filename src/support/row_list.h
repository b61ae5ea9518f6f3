#pragma once
// A list query whose error texts carry the caller's prefixes: prepare_prefix when preparing fails,
// query_prefix when binding fails, collect_prefix when a row fails to step or to read.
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

// read_row(const sqlite::Statement&) -> sqlite::result<T>; the first row that fails fails the whole list.
template <class T, class ReadRow, class... Params>
std::expected<std::vector<T>, std::string> collect_rows(sqlite::Connection& conn, std::string_view sql,
                                                        const RowListTexts& texts, ReadRow read_row,
                                                        const Params&... params) {
    const auto fail = [](const std::string& prefix, const std::string& cause) {
        return std::unexpected(prefix + cause);
    };
    auto statement = conn.prepare(sql);
    if (!statement) return fail(texts.prepare_prefix, statement.error());
    if (auto bound = statement->bind_all(params...); !bound) return fail(texts.query_prefix, bound.error());
    auto rows = sqlite::collect_all<T>(*statement, read_row);
    if (!rows) return fail(texts.collect_prefix, rows.error());
    return rows;
}

}  // namespace korvane
