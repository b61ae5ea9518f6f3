#pragma once
#include <atomic>
#include <memory>

namespace korvane {

// At most one folder scan runs; the cancel flag is shared with the running scan.
struct ScanState {
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> is_scanning{false};
};

}  // namespace korvane
