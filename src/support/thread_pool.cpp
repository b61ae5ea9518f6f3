/*
 * Queues jobs and runs them on threads started on demand: post adds a job under the mutex, and
 * each worker takes the front one and runs it unlocked.
 */
#include "support/thread_pool.h"

namespace korvane {

ThreadPool::ThreadPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // An idle worker may have a job waiting already: with one idle and two queued, 1 < 2
        // starts a second thread.
        if (idle_ < jobs_.size() && workers_.size() < max_threads_) {
            workers_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping and drained
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace korvane
