/*
 * Checks the job table and the tracker that knows which jobs are running. The first tests hold the
 * table to a shared JSON fixture and to unique entries. The next ones use the tracker directly: a
 * run lasts as long as the object returned by start or follow, so resetting that object is how a
 * test ends a job. The last test goes through the app's commands, holding a run itself so that a
 * command meets a job already under way.
 */
#include "scanning/running_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "testkit/contract_fixture.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

// Rows keep the table's order, and a job without a progress event gets an empty list, so each list
// holds zero or one name.
std::vector<test::ContractRow> job_rows() {
    std::vector<test::ContractRow> rows;
    for (const JobSpec& spec : job_table()) {
        std::vector<std::string> progress;
        if (spec.progress) progress.emplace_back(event_spec(*spec.progress).name);
        rows.push_back({std::string(spec.name), progress});
    }
    return rows;
}

// ui/src/test/jobContract.js reads the same fixture: the page's job table and its fake back end's running jobs are
// checked against it.
TEST(RunningJobs, TableMatchesTheSharedContract) {
    test::expect_fixture_holds(
        "jobs.json", fmt::format("{{\n  \"jobs\": {}\n}}\n", test::contract_rows_text(job_rows(), "progress")),
        "RunningJobs.TableMatchesTheSharedContract");
}

TEST(RunningJobs, NamesAreUnique) {
    std::set<Job> jobs;
    std::set<std::string_view> names;
    for (const JobSpec& spec : job_table()) {
        // A repeated insert yields false in second; EXPECT rather than ASSERT lets the loop go on
        // and report every duplicate.
        EXPECT_TRUE(jobs.insert(spec.job).second) << spec.name;
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    }
}

std::string name_of(Job job) { return std::string(job_spec(job).name); }

TEST(RunningJobs, OneRunOfEachJobAtATimeAndItsEndIsAwaited) {
    RunningJobs jobs;
    // Waiting on an idle job or an unknown name answers false at once instead of blocking.
    EXPECT_FALSE(jobs.wait_until_ended(name_of(Job::Rawg)));
    EXPECT_FALSE(jobs.wait_until_ended("no_such_job"));
    auto rawg = jobs.start(Job::Rawg);
    ASSERT_TRUE(rawg);
    EXPECT_FALSE(jobs.start(Job::Rawg));
    auto covers = jobs.start(Job::Covers);
    ASSERT_TRUE(covers);
    // Covers is listed first although Rawg started first, so the order is not that of starting.
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{name_of(Job::Covers), name_of(Job::Rawg)}));

    // Whether the waiter came before or after the end, it returns once the run is over.
    auto waited = std::async(std::launch::async, [&] { (void)jobs.wait_until_ended(name_of(Job::Rawg)); });
    // The waiter discards its answer because it depends on timing: arriving after this reset, it
    // would find the job idle and get false.
    rawg.reset();
    waited.get();
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{name_of(Job::Covers)}));
    // The earlier run's end must free the job for a new start.
    EXPECT_TRUE(jobs.start(Job::Rawg));
}

// A job followed beside others of its kind is named once, and ends with the last of its runs.
TEST(RunningJobs, FollowedRunsOfANameEndWithTheLast) {
    RunningJobs jobs;
    std::optional<RunningJobs::Run> first = jobs.follow(Job::Scan);
    std::optional<RunningJobs::Run> second = jobs.follow(Job::Scan);
    // Followed runs also block start, even though follow itself accepts a second run.
    EXPECT_FALSE(jobs.start(Job::Scan));
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{name_of(Job::Scan)}));
    auto waited = std::async(std::launch::async, [&] { (void)jobs.wait_until_ended(name_of(Job::Scan)); });
    first.reset();
    // One of the two runs is still held, so the name must stay.
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{name_of(Job::Scan)}));
    second.reset();
    waited.get();
    EXPECT_TRUE(jobs.names().empty());
}

TEST(RunningJobs, ASecondStartOfAJobWithAButtonIsRefusedWhileOneRuns) {
    test::TestApp app;
    const struct {
        Job job;
        const char* command;
        const char* args;
        const char* refusal;
    } cases[] = {
        {Job::Covers, "fetch_missing_artwork", "{}", "Une recherche de jaquettes est déjà en cours"},
        {Job::Rawg, "fetch_rawg_enrichment", "{}", "Un enrichissement RAWG est déjà en cours"},
        {Job::Metadata, "fetch_all_metadata", "{}", "Une récupération des métadonnées est déjà en cours"},
        {Job::LibraryImport, "import_library", R"({"path": "/nowhere.json"})",
         "Un import de sauvegarde est déjà en cours"},
    };
    for (const auto& c : cases) {
        // Taking the run straight from the app's state occupies the job without doing its work.
        auto run = app.state().scan->jobs.start(c.job);
        const std::string_view name = job_spec(c.job).name;
        ASSERT_TRUE(run) << name;
        EXPECT_EQ(app.call("get_running_jobs").json, fmt::format(R"(["{}"])", name));
        EXPECT_EQ(app.call(c.command, c.args).error(), c.refusal);
        run.reset();
        // The command may still fail for another reason; only the refusal must be gone.
        EXPECT_NE(app.call(c.command, c.args).error(), c.refusal) << c.command;
        EXPECT_EQ(app.call("get_running_jobs").json, "[]");
        EXPECT_EQ(app.call("wait_for_job", fmt::format(R"({{"job": "{}"}})", name)).json, "false");
    }
}

}  // namespace
}  // namespace korvane
