#pragma once
// A long job's writes through the shared connection, moved from the write-ahead log into the library file by a
// connection of the job's own between its batches, outside the shared connection's lock. A checkpoint writes and
// syncs megabytes; run by the shared connection, as SQLite does at a commit once the log is long, it would hold
// the lock, and every command waiting for it, for as long. Meanwhile the shared connection checkpoints no more, nor
// syncs the log at each commit (under the lock, from a few to hundreds of milliseconds on a busy disk): the job's
// checkpoint syncs it first, so a power cut takes back at most the commits since the last one, each whole.
#include <array>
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

// A setting of the shared connection while checkpoints are aside, given back after.
struct SharedSettingAside {
    const char* name;
    std::int64_t aside;
};

inline constexpr std::array shared_settings_aside{
    SharedSettingAside{"wal_autocheckpoint", 0},  // no checkpoint at a commit
    SharedSettingAside{"synchronous", 1},         // NORMAL: no sync at a commit
};

class CheckpointsAside {
public:
    explicit CheckpointsAside(Database& db);
    // A last checkpoint, then the shared connection checkpoints and syncs as before.
    ~CheckpointsAside();
    CheckpointsAside(const CheckpointsAside&) = delete;
    CheckpointsAside& operator=(const CheckpointsAside&) = delete;

    // With the shared connection's lock not held: a checkpoint once log_checkpoint_interval has passed since the
    // last one.
    void between_batches();

private:
    using SharedSettings = std::array<std::int64_t, shared_settings_aside.size()>;

    void checkpoint();

    Database& db_;
    std::optional<sqlite::Connection> own_;
    std::optional<SharedSettings> shared_before_;  // the shared connection's settings, given back after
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
