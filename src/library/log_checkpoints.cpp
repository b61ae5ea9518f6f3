#include "library/log_checkpoints.h"

#include <string>

#include <fmt/format.h>

#include "support/statements.h"

namespace korvane {
namespace {

constexpr const char* checkpoint_sql = "PRAGMA wal_checkpoint(PASSIVE)";

sqlite::result<std::int64_t> first_integer(const sqlite::Statement& row) { return row.integer(0); }

sqlite::result<std::int64_t> read_pragma(sqlite::Connection& conn, const char* name) {
    return sqlite::query_row<std::int64_t>(conn, fmt::format("PRAGMA {}", name), first_integer);
}

sqlite::result<void> write_pragma(sqlite::Connection& conn, const char* name, std::int64_t value) {
    return conn.exec(fmt::format("PRAGMA {} = {}", name, value));
}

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
    SharedSettings before{};
    for (std::size_t index = 0; index < shared_settings_aside.size(); ++index) {
        auto value = read_pragma(**conn, shared_settings_aside[index].name);
        if (!value) return;
        before[index] = *value;
    }
    shared_before_ = before;
    for (const auto& setting : shared_settings_aside) (void)write_pragma(**conn, setting.name, setting.aside);
    own_.emplace(std::move(*own));
}

CheckpointsAside::~CheckpointsAside() {
    if (!shared_before_) return;
    checkpoint();
    auto conn = db_.lock();
    if (!conn) return;
    for (std::size_t index = 0; index < shared_settings_aside.size(); ++index) {
        (void)write_pragma(**conn, shared_settings_aside[index].name, (*shared_before_)[index]);
    }
}

void CheckpointsAside::between_batches() {
    if (own_ && std::chrono::steady_clock::now() - last_ >= log_checkpoint_interval) checkpoint();
}

// Passive: it waits for no reader nor writer, and moves what none of them still needs. The connection's own
// synchronous setting syncs the log before and the library file after.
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
