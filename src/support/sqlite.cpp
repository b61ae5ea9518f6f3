/*
 * Wraps a SQLite connection and its prepared statements, handing failures back as returned errors.
 * A statement is prepared, its parameters are bound, and step then moves through the rows; the
 * column readers apply to the row step last reached. SQLite keeps only the latest error of a
 * connection, so its text is fetched right after the failing call. prepare_cached lends a
 * statement out of the connection's cache and CachedStatement gives it back, so it must not
 * outlive that cache.
 */
#include "support/sqlite.h"

#include <fmt/format.h>

#include "support/text.h"

namespace korvane::sqlite {
namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

// The cache lives on the heap so that its address holds when the Connection is moved; lent
// statements refer back to it.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

result<Connection> Connection::open(const std::string& path, int flags, int busy_timeout_ms) {
    // SQLite takes the path as a C string: an embedded NUL would cut it short and open another
    // file.
    if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) {
        return std::unexpected(std::string("path is not valid text for SQLite"));
    }
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before the code is checked, because SQLite usually hands out a handle even when
    // opening fails; it holds the error text and still has to be closed.
    Connection connection(raw);
    if (code != SQLITE_OK) {
        if (raw) return std::unexpected(connection.last_error());
        // Without a handle, as when memory ran out, only the code is left to describe the failure.
        return std::unexpected(Error(sqlite3_errstr(code), code));
    }
    // From here on calls return extended codes. The comparisons with SQLITE_OK, SQLITE_ROW and
    // SQLITE_DONE are unaffected, as these have no extended forms in those results.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return connection;
}

result<void> Connection::exec(std::string_view batch) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    std::string sql(batch);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        Error error = last_error();
        // Prefers the message sqlite3_exec made for the failing statement and keeps the
        // connection's code. SQLite allocated that message, so it is copied into the Error before
        // sqlite3_free, which accepts null.
        if (message) error = Error(message, error.code());
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

// The length is passed, so sql needs no terminating NUL. Only the first statement of the text is
// compiled, since the tail is not asked for; several statements go through exec.
result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::unexpected(last_error());
    }
    return Statement(raw, db_.get());
}

result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
    auto kept = cache_->find(sql);
    if (kept == cache_->end()) {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        kept = cache_->emplace(std::string(sql), std::move(*statement)).first;
    }
    // extract takes the entry out of the map while it is lent. A nested request for the same text
    // therefore compiles its own statement, and two users cannot disturb each other's rows or
    // parameters.
    return CachedStatement(cache_->extract(kept), *cache_);
}

CachedStatement& CachedStatement::operator=(CachedStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back to its own cache before entry_ and cache_ are
        // replaced. The source's entry_ is left empty by the move, so its destructor gives nothing
        // back.
        give_back();
        entry_ = std::move(other.entry_);
        cache_ = other.cache_;
    }
    return *this;
}

CachedStatement::~CachedStatement() { give_back(); }

// A second statement of the same text, given back while the first is already there, is finalised.
void CachedStatement::give_back() {
    if (entry_.empty()) return;
    // Reset on return, not on the next loan: an unfinished read would otherwise stay open in the
    // cache, and old parameters would reach the next user.
    entry_.mapped().reset();
    cache_->insert(std::move(entry_));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
int Connection::changes() const { return sqlite3_changes(db_.get()); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_.get()); }

// Empty for an in-memory or temporary database, which has no file.
std::string Connection::filename() const {
    const char* file = sqlite3_db_filename(db_.get(), "main");
    return file ? file : "";
}
Error Connection::last_error() const { return Error(sqlite3_errmsg(db_.get()), sqlite3_extended_errcode(db_.get())); }

Error Statement::last_error() const { return Error(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

result<void> Statement::check_bind(int code) const {
    if (code != SQLITE_OK) return std::unexpected(last_error());
    return {};
}

// Parameter indexes count from 1, whereas the column indexes of the readers count from 0.
result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(statement_.get(), index, value));
}

result<void> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(statement_.get(), index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so value may be gone before step
// runs.
result<void> Statement::bind(int index, std::string_view value) {
    return check_bind(
        sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

result<void> Statement::bind(int index, std::nullopt_t) {
    return check_bind(sqlite3_bind_null(statement_.get(), index));
}

result<bool> Statement::step() {
    int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return std::unexpected(last_error());
}

// Steps to the end so that a statement which also returns rows runs completely. The count is that
// of the latest INSERT, UPDATE or DELETE on the connection; other statements leave it as it was.
result<int> Statement::execute() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return sqlite3_changes(db_);
    }
}

// sqlite3_reset keeps the bound values, hence the second call. Its result only repeats the error
// of the last step, which step has already reported.
void Statement::reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }
int Statement::column_type(int column) const { return sqlite3_column_type(statement_.get(), column); }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(statement_.get(), column);
    return name ? name : "";
}

std::string Statement::type_error(int column) const {
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(column)), column,
                       column_name(column));
}

// The view points into SQLite's memory and ends with the next step or reset; text gives a copy
// that lasts.
result<std::string_view> Statement::text_view(int column) const {
    // Checked before the read, because sqlite3_column_text would convert a number to text instead
    // of failing.
    if (column_type(column) != SQLITE_TEXT) return std::unexpected(type_error(column));
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form just
    // returned.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column));
    const std::string_view value = bytes ? std::string_view(bytes, size) : std::string_view();
    if (!is_valid_utf8(value)) {
        return std::unexpected(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, column_name(column)));
    }
    return value;
}

result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
    // NULL is sorted out first, as text_view would report it as a wrong type; any other mismatch
    // is still an error.
    if (column_type(column) == SQLITE_NULL) return std::optional<std::string_view>();
    auto value = text_view(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string_view>(*value);
}

result<std::string> Statement::text(int column) const {
    auto value = text_view(column);
    if (!value) return std::unexpected(value.error());
    return std::string(*value);
}

result<std::optional<std::string>> Statement::optional_text(int column) const {
    auto value = optional_text_view(column);
    if (!value) return std::unexpected(value.error());
    return *value ? std::optional<std::string>(**value) : std::nullopt;
}

// Strict: a stored 3.0 has type Real and is refused, not truncated.
result<std::int64_t> Statement::integer(int column) const {
    if (column_type(column) != SQLITE_INTEGER) return std::unexpected(type_error(column));
    return sqlite3_column_int64(statement_.get(), column);
}

result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (column_type(column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = integer(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

// Whole numbers may be stored as integers, so a stored 3 is accepted and read as 3.0.
result<double> Statement::real(int column) const {
    int type = column_type(column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(column));
    return sqlite3_column_double(statement_.get(), column);
}

result<std::optional<double>> Statement::optional_real(int column) const {
    if (column_type(column) == SQLITE_NULL) return std::optional<double>();
    auto value = real(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<double>(*value);
}

// The reason is dropped: NULL, another type and invalid UTF-8 all give none. Callers that must
// tell them apart need optional_text_view.
std::optional<std::string_view> Statement::text_view_or_none(int column) const {
    auto value = text_view(column);
    return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

std::optional<std::string> Statement::text_or_none(int column) const {
    auto value = text_view_or_none(column);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::int64_t> Statement::integer_or_none(int column) const {
    auto value = integer(column);
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<double> Statement::real_or_none(int column) const {
    auto value = real(column);
    return value ? std::optional<double>(*value) : std::nullopt;
}

}  // namespace korvane::sqlite
