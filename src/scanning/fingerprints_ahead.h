#pragma once
// The fingerprints of a scan's files, computed on one worker per core at most a fixed number of files ahead of
// the scan, which takes them in order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane {

class FingerprintsAhead {
public:
    using Fingerprint = std::expected<std::string, std::string>;

    // Fingerprints the files whose entry in wanted is true.
    FingerprintsAhead(const std::vector<std::filesystem::path>& files, std::vector<bool> wanted);
    FingerprintsAhead(const FingerprintsAhead&) = delete;
    FingerprintsAhead& operator=(const FingerprintsAhead&) = delete;
    ~FingerprintsAhead();

    // Whether the fingerprint of the wanted file index is there by the deadline.
    bool ready_by(std::size_t index, std::chrono::steady_clock::time_point deadline);
    // The fingerprint of the wanted file index; the scan takes every wanted file, in increasing order.
    Fingerprint take(std::size_t index);

private:
    static constexpr std::size_t nothing_awaited = static_cast<std::size_t>(-1);
    static constexpr std::size_t files_ahead_per_worker = 32;

    void skip_unwanted();
    void work();

    const std::vector<std::filesystem::path>& files_;
    const std::vector<bool> wanted_;
    std::mutex mutex_;
    std::condition_variable room_;   // workers wait for room in the window of files claimed and not yet taken
    std::condition_variable ready_;  // the scan waits for the fingerprint it takes next
    std::vector<std::optional<Fingerprint>> results_;
    std::size_t next_ = 0;       // the next wanted file no worker has claimed
    std::size_t in_flight_ = 0;  // claimed and not yet taken by the scan
    std::size_t in_flight_limit_ = 0;
    std::size_t awaited_ = nothing_awaited;  // the file the scan waits for
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace korvane
