#pragma once
// The long jobs the page starts from a button, in one table: their names, the event that carries their progress,
// and whether a second start is refused while one runs. The cover search, RAWG and the backup import run once at a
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

#include "events/event_table.h"

namespace korvane {

enum class Job { Scan, Metadata, Covers, Rawg, LibraryImport, LibraryExport, GamesImport };

struct JobSpec {
    Job job;
    std::string_view name;
    std::optional<Event> progress;  // the event that carries its progress, if any
    // The refusal of a second start while a run goes; none for a job followed beside others of its kind.
    std::optional<std::string_view> busy_text;
};

const std::vector<JobSpec>& job_table();
const JobSpec& job_spec(Job job);

class RunningJobs {
public:
    // Holds its job while alive.
    class Run {
    public:
        Run(RunningJobs& jobs, Job job) : jobs_(&jobs), job_(job) {}
        Run(Run&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)), job_(other.job_) {}
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        Run& operator=(Run&&) = delete;
        ~Run();

    private:
        RunningJobs* jobs_;
        Job job_;
    };

    // nullopt when a run of that job is going already.
    std::optional<Run> start(Job job);
    // A run of that job beside any others going.
    Run follow(Job job);
    // The names of the jobs running now, in name order.
    std::vector<std::string> names() const;
    // Returns once no run of the job of that name goes; whether one was going when called.
    bool wait_until_ended(std::string_view name);

private:
    void end(Job job);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::multiset<Job> running_;
};

}  // namespace korvane
