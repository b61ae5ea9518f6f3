#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "support/sqlite.h"

namespace korvane::sqlite {
namespace {

Connection memory_connection() {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(conn->exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);").has_value());
    return std::move(*conn);
}

constexpr const char* rows_from = "SELECT v, ?1 FROM t WHERE v >= coalesce(?2, 0) ORDER BY v";

std::optional<std::int64_t> next_value(Statement& statement) {
    auto row = statement.step();
    if (!row || !*row) return std::nullopt;
    return statement.integer_or_none(0);
}

// A statement comes back as the same one, from its first row and unbound, however its last user left it.
TEST(SqliteCache, HandsTheSameStatementBackResetAndUnbound) {
    Connection conn = memory_connection();
    const Statement* first = nullptr;
    {
        auto statement = conn.prepare_cached(rows_from);
        ASSERT_TRUE(statement.has_value());
        first = &**statement;
        ASSERT_TRUE((*statement)->bind_all("label", 2).has_value());
        EXPECT_EQ(next_value(**statement), 2);
    }
    auto again = conn.prepare_cached(rows_from);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(&**again, first);
    ASSERT_TRUE((*again)->step().value());
    EXPECT_EQ((*again)->integer(0), 1);
    EXPECT_EQ((*again)->column_type(1), SQLITE_NULL);
}

// While one handle is out, the same text gives a statement of its own with its own cursor; once both are back,
// one of them is handed out again.
TEST(SqliteCache, NeverLendsOneStatementTwice) {
    Connection conn = memory_connection();
    auto outer = conn.prepare_cached(rows_from);
    ASSERT_TRUE(outer.has_value());
    const Statement* outer_statement = &**outer;
    EXPECT_EQ(next_value(**outer), 1);
    {
        auto inner = conn.prepare_cached(rows_from);
        ASSERT_TRUE(inner.has_value());
        EXPECT_NE(&**inner, outer_statement);
        EXPECT_EQ(next_value(**inner), 1);
        EXPECT_EQ(next_value(**inner), 2);
    }
    EXPECT_EQ(next_value(**outer), 2);
    outer = conn.prepare_cached("SELECT 1");
    ASSERT_TRUE(outer.has_value());
    auto later = conn.prepare_cached(rows_from);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(next_value(**later), 1);
}

// A handle out while its connection moves goes back to the moved connection; a text that does not prepare is an
// error each time and leaves the cache as it was.
TEST(SqliteCache, FollowsAMovedConnectionAndRefusesBadText) {
    Connection conn = memory_connection();
    std::optional<Connection> moved;
    const Statement* lent = nullptr;
    {
        auto statement = conn.prepare_cached(rows_from);
        ASSERT_TRUE(statement.has_value());
        lent = &**statement;
        moved.emplace(std::move(conn));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto bad = moved->prepare_cached("SELECT FROM nowhere");
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().code(), SQLITE_ERROR);
    }
    auto again = moved->prepare_cached(rows_from);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(&**again, lent);
}

}  // namespace
}  // namespace korvane::sqlite
