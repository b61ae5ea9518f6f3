#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "scanning/running_jobs.h"

namespace korvane {

class RomsWatcher;

// At most one folder scan runs; the cancel flag is shared with the running scan. The game-folder watcher
// that runs, if any, is kept here too: starting one for other folders replaces it.
struct ScanState {
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> is_scanning{false};

    struct RunningWatcher {
        std::mutex mutex;
        std::shared_ptr<RomsWatcher> watcher;
    };
    RunningWatcher watcher;
    // The other long jobs with a button on the page, one run of each at a time.
    RunningJobs jobs;
};

}  // namespace korvane
