/*
 * Opens a transaction or savepoint on a connection and ends it once. conn_ doubles as the open
 * flag: commit and roll_back clear it, so the destructor's rollback does nothing after either.
 */
#include "support/transaction.h"

namespace korvane::sqlite {
namespace {

constexpr const char* begin_savepoint_sql = "SAVEPOINT korvane_change";
constexpr const char* release_savepoint_sql = "RELEASE korvane_change";
// ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE removes it.
constexpr const char* roll_back_savepoint_sql = "ROLLBACK TO korvane_change; RELEASE korvane_change";

const char* begin_sql(Kind kind) {
    switch (kind) {
        case Kind::Deferred: return "BEGIN";
        case Kind::Immediate: return "BEGIN IMMEDIATE";
        case Kind::Savepoint: break;
    }
    return begin_savepoint_sql;
}

}  // namespace

result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
    if (auto begun = conn.exec(begin_sql(kind)); !begun) return std::unexpected(std::move(begun.error()));
    return Transaction(conn, kind);
}

result<void> Transaction::commit() {
    if (!conn_) return {};
    // Checked first because SQLite may have ended the transaction during the work; COMMIT would
    // then fail with no transaction active.
    if (!conn_->in_transaction()) {
        conn_ = nullptr;
        return std::unexpected(Error(transaction_lost_text, SQLITE_ABORT));
    }
    auto committed = conn_->exec(kind_ == Kind::Savepoint ? release_savepoint_sql : "COMMIT");
    if (!committed) {
        // A failed COMMIT, on a busy database for instance, can leave the transaction open.
        roll_back();
        return committed;
    }
    conn_ = nullptr;
    return {};
}

// Once SQLite rolled the transaction back by itself there is nothing left to undo (a savepoint's enclosing
// transaction went with it).
void Transaction::roll_back() {
    Connection* conn = std::exchange(conn_, nullptr);
    if (!conn || !conn->in_transaction()) return;
    (void)conn->exec(kind_ == Kind::Savepoint ? roll_back_savepoint_sql : "ROLLBACK");
}

}  // namespace korvane::sqlite
