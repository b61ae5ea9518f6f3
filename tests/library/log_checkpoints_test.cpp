#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/database.h"
#include "library/log_checkpoints.h"
#include "testkit/database_lock.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

constexpr std::uintmax_t written_bytes = 2000 * 2500;

std::int64_t setting(Database& db, const char* name) {
    auto conn = db.lock();
    EXPECT_TRUE(conn.has_value());
    return sqlite::query_row<std::int64_t>(**conn, std::string("PRAGMA ") + name,
                                           [](const sqlite::Statement& row) { return row.integer(0); })
        .value();
}

std::vector<std::int64_t> settings(Database& db) {
    std::vector<std::int64_t> values;
    for (const auto& aside : shared_settings_aside) values.push_back(setting(db, aside.name));
    return values;
}

std::vector<std::int64_t> settings_aside() {
    std::vector<std::int64_t> values;
    for (const auto& aside : shared_settings_aside) values.push_back(aside.aside);
    return values;
}

// Far more pages than the shared connection's threshold, in one commit.
void write_rows(Database& db) {
    auto conn = db.lock();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((*conn)
                    ->exec("CREATE TABLE filler(v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO filler SELECT printf('%.2500c', 'x') FROM n")
                    .has_value());
}

// While the checkpoints are aside a commit leaves its pages in the log; once they end, the log is in the library
// file and the shared connection checkpoints and syncs again as it did before.
TEST(CheckpointsAside, MoveTheLogOutsideTheSharedConnectionAndGiveItsSettingsBack) {
    test::TempDataHome home;
    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto file = test::library_file(home.data_dir());
    const auto before = settings(**db);
    ASSERT_NE(before, settings_aside());
    {
        CheckpointsAside aside(**db);
        EXPECT_EQ(settings(**db), settings_aside());
        write_rows(**db);
        EXPECT_LT(std::filesystem::file_size(file), written_bytes);
    }
    EXPECT_GT(std::filesystem::file_size(file), written_bytes);
    EXPECT_EQ(settings(**db), before);
}

// Beside the writer, the log reaches the library file while the writer does nothing more, its own checkpoints off.
TEST(CheckpointsBeside, MoveTheLogWhileTheWriterGoesOn) {
    test::TempDataHome home;
    auto db = database_new();
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto file = test::library_file(home.data_dir());
    const auto before = settings(**db);
    {
        const CheckpointsBeside beside(**db);
        EXPECT_EQ(settings(**db), settings_aside());
        write_rows(**db);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::filesystem::file_size(file) < written_bytes && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(log_checkpoint_interval / 10);
        }
        EXPECT_GT(std::filesystem::file_size(file), written_bytes);
    }
    EXPECT_EQ(settings(**db), before);
}

}  // namespace
}  // namespace korvane
