/*
 * Keeps one multiset entry per run of a long job, under one mutex, beside a fixed table that names
 * the jobs. Starting or following a job adds an entry and hands back a Run, whose destructor takes
 * that entry out and wakes the waiters. A Run points back to its RunningJobs, which must therefore
 * outlive it.
 */
#include "scanning/running_jobs.h"

#include <algorithm>
#include <stdexcept>

namespace korvane {

const std::vector<JobSpec>& job_table() {
    static const std::vector<JobSpec> table = {
        {Job::Scan, "scan", Event::ScanProgress, std::nullopt},
        {Job::Metadata, "metadata", Event::MetadataProgress, "Une récupération des métadonnées est déjà en cours"},
        {Job::Covers, "covers", Event::ArtworkProgress, "Une recherche de jaquettes est déjà en cours"},
        {Job::Rawg, "rawg", Event::RawgProgress, "Un enrichissement RAWG est déjà en cours"},
        {Job::LibraryImport, "library_import", Event::LibraryImportProgress,
         "Un import de sauvegarde est déjà en cours"},
        {Job::LibraryExport, "library_export", Event::LibraryExportProgress, std::nullopt},
        {Job::GamesImport, "games_import", std::nullopt, std::nullopt},
    };
    return table;
}

const JobSpec& job_spec(Job job) {
    const auto& table = job_table();
    const auto found = std::ranges::find(table, job, &JobSpec::job);
    if (found == table.end()) throw std::logic_error("job missing from the job table");
    return *found;
}

RunningJobs::Run::~Run() {
    // A moved-from Run holds null, so the entry is taken out once, by the last holder.
    if (jobs_ != nullptr) jobs_->end(job_);
}

std::optional<RunningJobs::Run> RunningJobs::start(Job job) {
    const std::scoped_lock lock(mutex_);
    if (running_.contains(job)) return std::nullopt;
    running_.insert(job);
    return std::optional<Run>(std::in_place, *this, job);
}

RunningJobs::Run RunningJobs::follow(Job job) {
    const std::scoped_lock lock(mutex_);
    running_.insert(job);
    return Run(*this, job);
}

std::vector<std::string> RunningJobs::names() const {
    const std::scoped_lock lock(mutex_);
    std::vector<std::string> names;
    // upper_bound skips the equal entries: two runs of Scan and one of Covers give "covers",
    // "scan".
    for (auto job = running_.begin(); job != running_.end(); job = running_.upper_bound(*job)) {
        names.emplace_back(job_spec(*job).name);
    }
    std::ranges::sort(names);
    return names;
}

bool RunningJobs::wait_until_ended(std::string_view name) {
    const auto& table = job_table();
    const auto spec = std::ranges::find(table, name, &JobSpec::name);
    if (spec == table.end()) return false;
    std::unique_lock lock(mutex_);
    const bool was_running = running_.contains(spec->job);
    // The mutex is released while waiting; a run started before the waiter wakes keeps it waiting.
    ended_.wait(lock, [&] { return !running_.contains(spec->job); });
    return was_running;
}

void RunningJobs::end(Job job) {
    {
        const std::scoped_lock lock(mutex_);
        // Erasing by iterator takes out one entry; erasing by key would end the job's other runs
        // too.
        running_.erase(running_.find(job));
    }
    ended_.notify_all();
}

}  // namespace korvane
