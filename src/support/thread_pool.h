#pragma once
// A pool of worker threads that grows up to a limit when every worker is busy. A pool with a limit of one is
// a serial queue: jobs run one at a time in the order they were posted.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane {

class ThreadPool {
public:
    explicit ThreadPool(std::size_t max_threads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Runs the jobs already posted, then joins every worker.
    ~ThreadPool();

    void post(std::function<void()> job);

private:
    void work();

    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace korvane
