#include "scanning/running_jobs.h"

namespace korvane {

RunningJobs::Run::~Run() {
    if (jobs_ != nullptr) jobs_->end(name_);
}

std::optional<RunningJobs::Run> RunningJobs::start(std::string_view name) {
    const std::scoped_lock lock(mutex_);
    if (!running_.emplace(name).second) return std::nullopt;
    return std::optional<Run>(std::in_place, *this, std::string(name));
}

std::vector<std::string> RunningJobs::names() const {
    const std::scoped_lock lock(mutex_);
    return {running_.begin(), running_.end()};
}

bool RunningJobs::wait_until_ended(std::string_view name) {
    std::unique_lock lock(mutex_);
    const bool was_running = running_.contains(name);
    ended_.wait(lock, [&] { return !running_.contains(name); });
    return was_running;
}

void RunningJobs::end(const std::string& name) {
    {
        const std::scoped_lock lock(mutex_);
        running_.erase(name);
    }
    ended_.notify_all();
}

}  // namespace korvane
