#pragma once
// The library database: where it lives, how it is opened, its schema, and the shared Database object.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/guarded.h"
#include "support/sqlite.h"
#include "support/statements.h"

namespace korvane {

// The shared state object: the one connection behind a poisonable mutex.
class Database {
public:
    using guard = guarded<sqlite::Connection>::guard;

    explicit Database(sqlite::Connection connection) : conn_(std::move(connection)) {}

    // Locks the connection; a poisoned lock answers prefix + "poisoned lock: another task failed inside".
    // Prefixes in use: "Erreur lock DB : ", "Lock DB : ", "Lock DB: ".
    std::expected<guard, std::string> lock(std::string_view prefix = "Erreur lock DB : ");
    guarded<sqlite::Connection>& conn() { return conn_; }

private:
    guarded<sqlite::Connection> conn_;
};

inline constexpr int database_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int database_busy_timeout_ms = 5000;

// Full path of library.sqlite, creating Korvane/db when missing.
std::expected<std::filesystem::path, std::string> database_path();
// Opens a connection to the library file with the flags, extended codes and busy timeout; no pragma run.
std::expected<sqlite::Connection, std::string> open_library_connection(const std::filesystem::path& path);
// Opens, configures, creates the schema and inserts the default settings.
std::expected<std::unique_ptr<Database>, std::string> database_new();

extern const std::string_view schema_sql;

// Runs a list query on a locked connection, handing each row to visit_row(const sqlite::Statement&) ->
// sqlite::result<void>, with the three error texts of a list: "Erreur prepare {what} : {}", "Erreur query
// {what} : {}" (binding), "Erreur collect {what} : {}" (a row that fails to step or to be read fails the list).
template <class VisitRow, class... Params>
std::expected<void, std::string> visit_rows(sqlite::Connection& conn, std::string_view sql, std::string_view what,
                                            VisitRow visit_row, const Params&... params) {
    auto statement = conn.prepare(sql);
    if (!statement) return std::unexpected(fmt::format("Erreur prepare {} : {}", what, statement.error()));
    if (auto bound = statement->bind_all(params...); !bound) {
        return std::unexpected(fmt::format("Erreur query {} : {}", what, bound.error()));
    }
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(fmt::format("Erreur collect {} : {}", what, row.error()));
        if (!*row) return {};
        if (auto visited = visit_row(*statement); !visited) {
            return std::unexpected(fmt::format("Erreur collect {} : {}", what, visited.error()));
        }
    }
}

// visit_rows collecting each row read by read_row(const sqlite::Statement&) -> sqlite::result<T>.
template <class T, class ReadRow, class... Params>
std::expected<std::vector<T>, std::string> collect_rows(sqlite::Connection& conn, std::string_view sql,
                                                        std::string_view what, ReadRow read_row,
                                                        const Params&... params) {
    std::vector<T> rows;
    auto visited = visit_rows(
        conn, sql, what,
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
