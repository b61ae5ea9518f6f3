#pragma once
// A long job's writes through the shared connection, moved from the write-ahead log into the library file by a
// connection of the job's own between its batches, outside the shared connection's lock. A checkpoint writes and
// syncs megabytes; run by the shared connection, as SQLite does at a commit once the log is long, it would hold
// the lock, and every command waiting for it, for as long. Meanwhile the shared connection checkpoints no more.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "library/database.h"

namespace korvane {

inline constexpr std::chrono::milliseconds log_checkpoint_interval{250};

class CheckpointsAside {
public:
    explicit CheckpointsAside(Database& db);
    // A last checkpoint, then the shared connection checkpoints as before.
    ~CheckpointsAside();
    CheckpointsAside(const CheckpointsAside&) = delete;
    CheckpointsAside& operator=(const CheckpointsAside&) = delete;

    // With the shared connection's lock not held: a checkpoint once log_checkpoint_interval has passed since the
    // last one.
    void between_batches();

private:
    void checkpoint();

    Database& db_;
    std::optional<sqlite::Connection> own_;
    std::optional<std::int64_t> shared_pages_;  // the shared connection's checkpoint threshold, given back after
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The same, for a writer that commits without pause: the checkpoints run on a thread of their own, every
// log_checkpoint_interval while the writer works, so that it never waits for one.
class CheckpointsBeside {
public:
    explicit CheckpointsBeside(Database& db);
    CheckpointsBeside(const CheckpointsBeside&) = delete;
    CheckpointsBeside& operator=(const CheckpointsBeside&) = delete;

private:
    void run(const std::stop_token& stop);

    CheckpointsAside aside_;
    std::mutex mutex_;
    std::condition_variable_any interval_;
    std::jthread thread_;  // stopped and joined before aside_'s last checkpoint
};

}  // namespace korvane
