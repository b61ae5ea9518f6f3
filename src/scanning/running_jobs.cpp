#include "scanning/running_jobs.h"

namespace korvane {

RunningJobs::Run::~Run() {
    if (jobs_ != nullptr) jobs_->end(name_);
}

std::optional<RunningJobs::Run> RunningJobs::start(std::string_view name) {
    const std::scoped_lock lock(mutex_);
    if (running_.contains(name)) return std::nullopt;
    running_.emplace(name);
    return std::optional<Run>(std::in_place, *this, std::string(name));
}

RunningJobs::Run RunningJobs::follow(std::string_view name) {
    const std::scoped_lock lock(mutex_);
    running_.emplace(name);
    return Run(*this, std::string(name));
}

std::vector<std::string> RunningJobs::names() const {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> names;
    for (auto name = running_.begin(); name != running_.end(); name = running_.upper_bound(*name)) {
        names.push_back(*name);
    }
    return names;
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
        running_.erase(running_.find(name));
    }
    ended_.notify_all();
}

}  // namespace korvane
