/*
 * Worker threads claim wanted files in order, hash them outside the lock and leave each result at
 * the file's index, where the scan picks it up with take. One mutex guards the claim position, the
 * counts and the results. Room in the window comes back only through take, so a wanted file left
 * untaken would hold its place for good.
 */
#include "scanning/fingerprints_ahead.h"

#include <algorithm>

#include "scanning/hasher.h"

namespace korvane {

// Wake-ups are few: the scan is woken only when the file it waits for is done, and a worker that found the window
// full sleeps until the scan has taken half of it, so that each wake-up brings a worker many files.
FingerprintsAhead::FingerprintsAhead(const std::vector<std::filesystem::path>& files, std::vector<bool> wanted)
    : files_(files), wanted_(std::move(wanted)), results_(files.size()) {
    skip_unwanted();
    // hardware_concurrency may answer 0, hence the floor of one. With 8 workers, at most 256 files
    // are claimed and not yet taken.
    const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
    in_flight_limit_ = files_ahead_per_worker * workers;
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

FingerprintsAhead::~FingerprintsAhead() {
    {
        // Set under the mutex so that a worker about to sleep on room_ cannot miss it. A worker
        // busy with a file finishes it first, and the joins wait for that.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (auto& worker : workers_) worker.join();
}

// Leaves the result in place for take. An unwanted index never gets one: here that waits out the
// deadline, in take it would wait forever.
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
    // Equality makes the wake-up come as the count falls to half: with a limit of 256, on the take
    // that leaves 128.
    const bool wake_workers = in_flight_ == in_flight_limit_ / 2 && next_ < files_.size();
    lock.unlock();
    if (wake_workers) room_.notify_all();
    return fingerprint;
}

void FingerprintsAhead::skip_unwanted() {
    while (next_ < files_.size() && !wanted_[next_]) ++next_;
}

void FingerprintsAhead::work() {
    Fingerprinter fingerprinter;
    std::unique_lock lock(mutex_);
    for (;;) {
        room_.wait(lock, [&] { return stopping_ || next_ == files_.size() || in_flight_ < in_flight_limit_; });
        if (stopping_ || next_ == files_.size()) return;
        // The claim and the step to the next wanted file happen under one hold of the lock, so no
        // two workers get the same file.
        const std::size_t index = next_++;
        skip_unwanted();
        ++in_flight_;
        lock.unlock();
        auto digest = fingerprinter.fingerprint(files_[index]);
        lock.lock();
        results_[index] = std::move(digest);
        if (index == awaited_) ready_.notify_one();
    }
}

}  // namespace korvane
