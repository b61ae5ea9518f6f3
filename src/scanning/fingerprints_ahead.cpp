#include "scanning/fingerprints_ahead.h"

#include <algorithm>

#include "scanning/hasher.h"

namespace korvane {

// Each wake-up goes to the one thread it concerns: the scan when its file is done, one idle worker when the scan
// takes a file and so makes room for another.
FingerprintsAhead::FingerprintsAhead(const std::vector<std::filesystem::path>& files, std::vector<bool> wanted)
    : files_(files), wanted_(std::move(wanted)), results_(files.size()) {
    skip_unwanted();
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    in_flight_limit_ = 4 * std::size_t{workers};
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

FingerprintsAhead::~FingerprintsAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (auto& worker : workers_) worker.join();
}

bool FingerprintsAhead::ready_by(std::size_t index, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    awaited_ = index;
    const bool ready = ready_.wait_until(lock, deadline, [&] { return results_[index].has_value(); });
    awaited_ = nothing_awaited;
    return ready;
}

FingerprintsAhead::Fingerprint FingerprintsAhead::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    awaited_ = index;
    ready_.wait(lock, [&] { return results_[index].has_value(); });
    awaited_ = nothing_awaited;
    Fingerprint fingerprint = std::move(*results_[index]);
    results_[index].reset();
    --in_flight_;
    const bool wake_worker = idle_workers_ > 0 && next_ < files_.size();
    lock.unlock();
    if (wake_worker) room_.notify_one();
    return fingerprint;
}

void FingerprintsAhead::skip_unwanted() {
    while (next_ < files_.size() && !wanted_[next_]) ++next_;
}

void FingerprintsAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        room_.wait(lock, [&] { return stopping_ || next_ == files_.size() || in_flight_ < in_flight_limit_; });
        --idle_workers_;
        if (stopping_ || next_ == files_.size()) return;
        const std::size_t index = next_++;
        skip_unwanted();
        ++in_flight_;
        lock.unlock();
        auto digest = hash_file_md5(files_[index]);
        lock.lock();
        results_[index] = std::move(digest);
        if (index == awaited_) ready_.notify_one();
    }
}

}  // namespace korvane
