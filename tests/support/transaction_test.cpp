#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/statements.h"
#include "support/transaction.h"
#include "testkit/database_lock.h"
#include "testkit/test_env.h"

namespace korvane::sqlite {
namespace {

Connection open_file(const std::filesystem::path& file) {
    auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 50);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t(v TEXT);"
                           "CREATE TRIGGER IF NOT EXISTS refused BEFORE INSERT ON t WHEN new.v = 'refused' "
                           "BEGIN SELECT RAISE(ROLLBACK, 'refused by the trigger'); END;")
                    .has_value());
    return std::move(*conn);
}

std::int64_t rows(Connection& conn) {
    return query_row<std::int64_t>(conn, "SELECT COUNT(*) FROM t", [](const Statement& row) { return row.integer(0); })
        .value();
}

result<void> insert(Connection& conn, const char* value) {
    auto done = execute(conn, "INSERT INTO t VALUES (?1)", value);
    if (!done) return std::unexpected(done.error());
    return {};
}

constexpr Kind every_kind[] = {Kind::Deferred, Kind::Immediate, Kind::Savepoint};

// Every kind keeps the work's change when it succeeds and none of it when it fails, throws, or SQLite rolled the
// transaction back under it; the connection is left outside any transaction.
TEST(Transaction, KeepsAllOrNothingOfTheWork) {
    test::TempDir tmp;
    Connection conn = open_file(tmp.path() / "t.sqlite");
    for (const Kind kind : every_kind) {
        ASSERT_TRUE(conn.exec("DELETE FROM t").has_value());
        auto kept = in_transaction(conn, kind, [&] { return insert(conn, "kept"); });
        EXPECT_TRUE(kept.has_value());

        auto failed = in_transaction(conn, kind, [&]() -> std::expected<int, std::string> {
            (void)insert(conn, "undone");
            return std::unexpected("the work failed");
        });
        EXPECT_EQ(failed.error(), "the work failed");

        EXPECT_THROW((void)in_transaction(conn, kind,
                                          [&]() -> result<void> {
                                              (void)insert(conn, "undone");
                                              throw std::runtime_error("thrown");
                                          }),
                     std::runtime_error);

        auto lost = in_transaction(conn, kind, [&]() -> result<void> {
            (void)insert(conn, "undone");
            EXPECT_FALSE(insert(conn, "refused").has_value());
            return {};
        });
        ASSERT_FALSE(lost.has_value());
        EXPECT_EQ(lost.error(), transaction_lost_text);

        EXPECT_EQ(rows(conn), 1);
        EXPECT_FALSE(conn.in_transaction());
    }
}

// A savepoint inside a transaction undoes only its own part; once SQLite gave up the enclosing transaction, both
// answer that it was lost.
TEST(Transaction, SavepointNestsInsideTheCallersTransaction) {
    test::TempDir tmp;
    Connection conn = open_file(tmp.path() / "t.sqlite");
    auto outer = in_transaction(conn, Kind::Immediate, [&]() -> result<void> {
        if (auto done = insert(conn, "outer"); !done) return done;
        auto inner = in_transaction(conn, Kind::Savepoint, [&]() -> result<void> {
            (void)insert(conn, "inner");
            return std::unexpected(Error("inner failed"));
        });
        EXPECT_FALSE(inner.has_value());
        EXPECT_TRUE(conn.in_transaction());
        return {};
    });
    EXPECT_TRUE(outer.has_value());
    EXPECT_EQ(rows(conn), 1);

    auto lost_outer = in_transaction(conn, Kind::Immediate, [&]() -> result<void> {
        (void)insert(conn, "undone");
        auto inner = in_transaction(conn, Kind::Savepoint, [&] { return insert(conn, "refused"); });
        EXPECT_FALSE(inner.has_value());
        return {};
    });
    ASSERT_FALSE(lost_outer.has_value());
    EXPECT_EQ(lost_outer.error(), transaction_lost_text);
    EXPECT_EQ(rows(conn), 1);
}

// With the write lock held by another program, an immediate transaction fails at its start, on the busy timeout,
// with the prefix and SQLite's code, and the work never runs.
TEST(Transaction, ImmediateFailsAtItsStartWhileAnotherHoldsTheWriteLock) {
    test::TempDir tmp;
    const auto file = tmp.path() / "t.sqlite";
    Connection conn = open_file(file);
    const test::DatabaseWriteLock lock(file);
    bool ran = false;
    auto refused = in_transaction(
        conn, Kind::Immediate,
        [&] {
            ran = true;
            return result<void>();
        },
        "Erreur : ");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), SQLITE_BUSY);
    EXPECT_EQ(refused.error(), "Erreur : database is locked");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvane::sqlite
