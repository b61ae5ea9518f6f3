#pragma once
// The long jobs the page starts from a button, by name: the cover search, RAWG and the backup import run once at a
// time; the scan, the backup export and the import of game files are followed alongside their own runs. The page
// can ask which run and wait for one to end, so a screen shown again shows them as running.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

class RunningJobs {
public:
    // Holds its job's name while alive.
    class Run {
    public:
        Run(RunningJobs& jobs, std::string name) : jobs_(&jobs), name_(std::move(name)) {}
        Run(Run&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)), name_(std::move(other.name_)) {}
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        Run& operator=(Run&&) = delete;
        ~Run();

    private:
        RunningJobs* jobs_;
        std::string name_;
    };

    // nullopt when a run of that name is going already.
    std::optional<Run> start(std::string_view name);
    // A run of that name beside any others going.
    Run follow(std::string_view name);
    // The names running now, in name order.
    std::vector<std::string> names() const;
    // Returns once no run of that name goes; whether one was going when called.
    bool wait_until_ended(std::string_view name);

private:
    void end(const std::string& name);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::multiset<std::string, std::less<>> running_;
};

}  // namespace korvane
