#include "scanning/running_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "testkit/test_env.h"

namespace korvane {
namespace {

TEST(RunningJobs, OneRunOfEachNameAtATimeAndItsEndIsAwaited) {
    RunningJobs jobs;
    EXPECT_FALSE(jobs.wait_until_ended("rawg"));
    auto rawg = jobs.start("rawg");
    ASSERT_TRUE(rawg);
    EXPECT_FALSE(jobs.start("rawg"));
    auto covers = jobs.start("covers");
    ASSERT_TRUE(covers);
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{"covers", "rawg"}));

    // Whether the waiter came before or after the end, it returns once the run is over.
    auto waited = std::async(std::launch::async, [&] { (void)jobs.wait_until_ended("rawg"); });
    rawg.reset();
    waited.get();
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{"covers"}));
    EXPECT_TRUE(jobs.start("rawg"));
}

// A job followed beside others of its name is named once, and ends with the last of its runs.
TEST(RunningJobs, FollowedRunsOfANameEndWithTheLast) {
    RunningJobs jobs;
    std::optional<RunningJobs::Run> first = jobs.follow("scan");
    std::optional<RunningJobs::Run> second = jobs.follow("scan");
    EXPECT_FALSE(jobs.start("scan"));
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{"scan"}));
    auto waited = std::async(std::launch::async, [&] { (void)jobs.wait_until_ended("scan"); });
    first.reset();
    EXPECT_EQ(jobs.names(), (std::vector<std::string>{"scan"}));
    second.reset();
    waited.get();
    EXPECT_TRUE(jobs.names().empty());
}

TEST(RunningJobs, ASecondStartOfAJobWithAButtonIsRefusedWhileOneRuns) {
    test::TestApp app;
    const struct {
        const char* job;
        const char* command;
        const char* args;
        const char* refusal;
    } cases[] = {
        {"covers", "fetch_missing_artwork", "{}", "Une recherche de jaquettes est déjà en cours"},
        {"rawg", "fetch_rawg_enrichment", "{}", "Un enrichissement RAWG est déjà en cours"},
        {"metadata", "fetch_all_metadata", "{}", "Une récupération des métadonnées est déjà en cours"},
        {"library_import", "import_library", R"({"path": "/nowhere.json"})",
         "Un import de sauvegarde est déjà en cours"},
    };
    for (const auto& c : cases) {
        auto run = app.state().scan->jobs.start(c.job);
        ASSERT_TRUE(run) << c.job;
        EXPECT_EQ(app.call("get_running_jobs").json, fmt::format(R"(["{}"])", c.job));
        EXPECT_EQ(app.call(c.command, c.args).error(), c.refusal);
        run.reset();
        EXPECT_NE(app.call(c.command, c.args).error(), c.refusal) << c.command;
        EXPECT_EQ(app.call("get_running_jobs").json, "[]");
        EXPECT_EQ(app.call("wait_for_job", fmt::format(R"({{"job": "{}"}})", c.job)).json, "false");
    }
}

}  // namespace
}  // namespace korvane
