#include "library/log_checkpoints.h"

#include <string>

#include <fmt/format.h>

#include "support/statements.h"

namespace korvane {
namespace {

constexpr const char* threshold_sql = "PRAGMA wal_autocheckpoint";
constexpr const char* checkpoint_sql = "PRAGMA wal_checkpoint(PASSIVE)";

sqlite::result<std::int64_t> first_integer(const sqlite::Statement& row) { return row.integer(0); }

}  // namespace

// Without a connection of its own (a library in memory, no descriptor left), the shared connection goes on as
// before.
CheckpointsAside::CheckpointsAside(Database& db) : db_(db) {
    std::string file;
    if (auto conn = db_.lock()) file = (*conn)->filename();
    if (file.empty()) return;
    auto own = open_library_connection(file);  // outside the lock
    if (!own) return;
    auto conn = db_.lock();
    if (!conn) return;
    auto pages = sqlite::query_row<std::int64_t>(**conn, threshold_sql, first_integer);
    if (!pages || !(*conn)->exec(fmt::format("{} = 0", threshold_sql))) return;
    own_.emplace(std::move(*own));
    shared_pages_ = *pages;
}

CheckpointsAside::~CheckpointsAside() {
    if (!shared_pages_) return;
    checkpoint();
    if (auto conn = db_.lock()) (void)(*conn)->exec(fmt::format("{} = {}", threshold_sql, *shared_pages_));
}

void CheckpointsAside::between_batches() {
    if (own_ && std::chrono::steady_clock::now() - last_ >= log_checkpoint_interval) checkpoint();
}

// Passive: it waits for no reader nor writer, and moves what none of them still needs.
void CheckpointsAside::checkpoint() {
    if (own_) (void)sqlite::query_row<std::int64_t>(*own_, checkpoint_sql, first_integer);
    last_ = std::chrono::steady_clock::now();
}

CheckpointsBeside::CheckpointsBeside(Database& db) : aside_(db), thread_([this](std::stop_token stop) { run(stop); }) {}

void CheckpointsBeside::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        interval_.wait_for(lock, stop, log_checkpoint_interval, [] { return false; });
        if (stop.stop_requested()) return;
        aside_.between_batches();
    }
}

}  // namespace korvane
