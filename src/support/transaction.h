#pragma once
// A change made whole: every statement of a piece of work committed together, or none of them, whether the work
// fails, throws, or SQLite gives the transaction up by itself (a full disk, a trigger's ROLLBACK).
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/sqlite.h"

namespace korvane::sqlite {

enum class Kind {
    Deferred,   // BEGIN: takes the locks as the statements need them (a read transaction)
    Immediate,  // BEGIN IMMEDIATE: waits for the write lock here, on the busy timeout, never later inside the work
    Savepoint,  // nests inside a caller's transaction, or is a deferred one of its own
};

// The failure of a commit whose transaction SQLite had already rolled back.
inline constexpr const char* transaction_lost_text = "transaction annulée par SQLite";

// An open transaction of a connection, rolled back when it goes uncommitted. It must not outlive its connection.
class Transaction {
public:
    static result<Transaction> begin(Connection& conn, Kind kind);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)), kind_(other.kind_) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { roll_back(); }

    // Commits (a savepoint: releases it). On failure the transaction is rolled back; transaction_lost_text when
    // SQLite had rolled it back already.
    result<void> commit();

private:
    Transaction(Connection& conn, Kind kind) : conn_(&conn), kind_(kind) {}
    void roll_back();

    Connection* conn_;  // none once committed or rolled back
    Kind kind_;
};

// work() -> std::expected<T, E> inside one transaction of the given kind: committed when it succeeds, rolled back
// when it fails. Answers work's result, or the failure to begin or commit as E (SQLite's text after
// failure_prefix).
template <class Work>
std::invoke_result_t<Work&> in_transaction(Connection& conn, Kind kind, Work&& work,
                                           std::string_view failure_prefix = {}) {
    using Outcome = std::invoke_result_t<Work&>;
    const auto failed = [&](const Error& error) {
        return Outcome(std::unexpect,
                       typename Outcome::error_type(Error(std::string(failure_prefix) + error, error.code())));
    };
    auto transaction = Transaction::begin(conn, kind);
    if (!transaction) return failed(transaction.error());
    Outcome done = work();
    if (!done) return done;
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return done;
}

}  // namespace korvane::sqlite
