#pragma once
// The scan's writes, committed in batches: one transaction holds the files recorded until it counts
// scan_batch_files of them or has been open for scan_batch_time. A kill loses at most the batch that was open, which
// the next scan records again; the library stays whole.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/database.h"
#include "support/transaction.h"

namespace korvane {

// Each commit writes again every index page its batch touched: a few hundred small files a batch spend a third of
// the scan in commits. The time bounds how long another writer waits for the scan's write lock.
inline constexpr std::size_t scan_batch_files = 2048;
inline constexpr std::chrono::milliseconds scan_batch_time{25};

class ScanWriter {
public:
    explicit ScanWriter(Database& db) : db_(db) {}
    ScanWriter(const ScanWriter&) = delete;
    ScanWriter& operator=(const ScanWriter&) = delete;
    // A batch still open is committed.
    ~ScanWriter() { (void)commit(); }

    // The connection, locked and inside a batch, which opens when none is, to record the game name. Fails with the
    // lock's text, or with "Erreur insertion jeu '{name}' : " and SQLite's when the batch cannot begin.
    std::expected<sqlite::Connection*, std::string> connection(std::string_view name);
    // After a file was recorded: commits the batch once it is full or old enough.
    std::expected<void, std::string> file_recorded();
    // Renames the program's saves named after from once the batch that moved its row is committed.
    void follow_on_commit(std::filesystem::path from, std::filesystem::path to);

    bool batch_open() const { return guard_.has_value(); }
    // When the open batch is to be committed.
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    // Commits the open batch, if any; on failure it is rolled back, with "Erreur insertion jeu '{}' : " naming the
    // game last recorded in it, and SQLite's text.
    std::expected<void, std::string> commit();

private:
    std::string failure(std::string_view error) const;

    Database& db_;
    std::optional<Database::guard> guard_;
    std::optional<sqlite::Transaction> batch_;  // of guard_'s connection, so it goes before it
    std::string last_name_;
    std::size_t files_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves_;
};

}  // namespace korvane
