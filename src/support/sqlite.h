#pragma once
// RAII wrapper over the SQLite C API. Values are always bound as ?N parameters; column readers come in a
// strict form (wrong type or invalid UTF-8 is an error) and a lenient form (anything odd reads as absent).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

namespace korvane::sqlite {

class Statement;
class CachedStatement;

// SQLite's error text, readable as a string, with its extended result code: SQLITE_CONSTRAINT_UNIQUE for a
// duplicate key, SQLITE_ERROR for a fault the wrapper finds itself (a wrong column type, invalid text).
class Error : public std::string {
public:
    Error(std::string message, int code = SQLITE_ERROR) : std::string(std::move(message)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

template <class T>
using result = std::expected<T, Error>;

class Connection {
public:
    // Opens with the given flags, extended result codes on and the busy timeout set.
    static result<Connection> open(const std::string& path, int flags, int busy_timeout_ms);

    result<void> exec(std::string_view batch);
    result<Statement> prepare(std::string_view sql);
    // The statement of sql prepared once for this connection, handed out again reset and with its bindings
    // cleared. While a handle is out, a request for the same text prepares another statement: each handle is
    // its caller's alone. For SQL texts fixed in the code (each text is kept for the connection's life); a
    // handle must not outlive its connection, but may outlive a move of it.
    result<CachedStatement> prepare_cached(std::string_view sql);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    // Rows changed through this connection since it was opened.
    std::int64_t total_changes() const;
    // The file of the main database; empty for one in memory.
    std::string filename() const;
    // Whether a transaction is open: false again once SQLite rolled it back by itself after a failure.
    bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }
    // The connection's last error with its extended code.
    Error last_error() const;

private:
    struct closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    using StatementCache = std::map<std::string, Statement, std::less<>>;
    explicit Connection(sqlite3* db);
    std::unique_ptr<sqlite3, closer> db_;
    // On the heap so that handles out keep their way back when the connection is moved; finalised before db_.
    std::unique_ptr<StatementCache> cache_;
    friend class CachedStatement;
};

class Statement {
public:
    // Binds ?index (1-based).
    result<void> bind(int index, std::int64_t value);
    result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    result<void> bind(int index, double value);
    result<void> bind(int index, std::string_view value);
    result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    result<void> bind(int index, std::nullopt_t);
    template <class T>
    result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }
    // Binds every value to ?1, ?2, ... in order.
    template <class... Values>
    result<void> bind_all(const Values&... values) {
        result<void> outcome;
        int index = 0;
        ((outcome = outcome ? bind(++index, values) : outcome), ...);
        return outcome;
    }

    // true: a row is ready; false: done.
    result<bool> step();
    // Steps to the end; answers the number of changed rows.
    result<int> execute();
    void reset();

    int column_count() const;
    int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    std::string column_name(int column) const;

    // Strict readers. A view is valid until the next step.
    result<std::string_view> text_view(int column) const;
    result<std::optional<std::string_view>> optional_text_view(int column) const;
    result<std::string> text(int column) const;
    result<std::optional<std::string>> optional_text(int column) const;
    result<std::int64_t> integer(int column) const;
    result<std::optional<std::int64_t>> optional_integer(int column) const;
    result<double> real(int column) const;  // INTEGER or REAL
    result<std::optional<double>> optional_real(int column) const;

    // Lenient readers: NULL, a wrong type or invalid text give nullopt.
    std::optional<std::string_view> text_view_or_none(int column) const;
    std::optional<std::string> text_or_none(int column) const;
    std::optional<std::int64_t> integer_or_none(int column) const;
    std::optional<double> real_or_none(int column) const;

private:
    friend class Connection;
    struct finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    result<void> check_bind(int code) const;
    Error last_error() const;
    std::string type_error(int column) const;

    std::unique_ptr<sqlite3_stmt, finalizer> statement_;
    sqlite3* db_;
};

// A statement lent by Connection::prepare_cached: reset, its bindings cleared and given back to the cache when the
// handle goes.
class CachedStatement {
public:
    CachedStatement(CachedStatement&&) noexcept = default;
    CachedStatement& operator=(CachedStatement&& other) noexcept;
    ~CachedStatement();

    Statement& operator*() { return entry_.mapped(); }
    Statement* operator->() { return &entry_.mapped(); }

private:
    friend class Connection;
    CachedStatement(Connection::StatementCache::node_type entry, Connection::StatementCache& cache)
        : entry_(std::move(entry)), cache_(&cache) {}
    void give_back();

    Connection::StatementCache::node_type entry_;
    Connection::StatementCache* cache_;
};

}  // namespace korvane::sqlite
