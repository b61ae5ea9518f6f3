#pragma once
// guarded<T>: a value behind a mutex. A guard that is destroyed while an exception leaves its scope poisons
// the mutex for good; every later lock then fails with the poisoned-lock text.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace korvane {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class guarded {
public:
    class guard {
    public:
        guard(guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        guard& operator=(guard&&) = delete;
        ~guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class guarded;
        explicit guard(guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        guarded* owner_;
        int exceptions_;
    };

    template <class... Args>
    explicit guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;

    // Fails with poisoned_lock_text once a holder failed inside.
    std::expected<guard, std::string> lock() {
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
        if (poisoned_) {
            mutex_.unlock();
            return std::unexpected(std::string(poisoned_lock_text));
        }
        return guard(this);
    }

    // How many threads are waiting in lock(): a holder that takes the lock again and again lets them in first.
    int waiting() const { return waiting_.load(); }

    // Marks the lock poisoned, as a failed holder would.
    void poison() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    std::atomic<int> waiting_ = 0;
    bool poisoned_ = false;
    T value_;
};

}  // namespace korvane
