#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "events/event_table.h"
#include "testkit/contract_fixture.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

std::vector<test::ContractRow> event_rows() {
    std::vector<test::ContractRow> rows;
    for (const EventSpec& spec : event_table())
        rows.push_back({std::string(spec.name), std::vector<std::string>(spec.keys.begin(), spec.keys.end())});
    return rows;
}

// ui/src/test/eventContract.js reads the same fixture: the page's listens and its fake back end's events are
// checked against it.
TEST(Events, TableMatchesTheSharedContract) {
    test::expect_fixture_holds(
        "events.json", fmt::format("{{\n  \"events\": {}\n}}\n", test::contract_rows_text(event_rows(), "keys")),
        "Events.TableMatchesTheSharedContract");
}

TEST(Events, NamesAndKeysAreUnique) {
    std::set<Event> events;
    std::set<std::string_view> names;
    for (const EventSpec& spec : event_table()) {
        EXPECT_TRUE(events.insert(spec.event).second) << spec.name;
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_EQ(std::set<std::string_view>(spec.keys.begin(), spec.keys.end()).size(), spec.keys.size()) << spec.name;
    }
}

// Every event a test's handle receives is checked against the table, so a module that sends a name or keys of its
// own fails its own tests.
TEST(Events, AnEventOutsideTheTableFailsTheTestThatSendsIt) {
    test::TestApp app;
    const auto paths = nlohmann::ordered_json::array({"/r/a.sfc"});
    const struct {
        std::string name;
        nlohmann::ordered_json payload;
        std::size_t failures;
    } cases[] = {
        {"roms_detected", {{"count", 1}, {"paths", paths}}, 0},
        {"rom_detected", {{"count", 1}, {"paths", paths}}, 1},
        {"roms_detected", {{"count", 1}, {"path", paths}}, 1},
        {"roms_detected", {{"count", 1}}, 1},
        {"roms_detected", {{"paths", paths}, {"count", 1}}, 1},
        {"roms_detected", {{"count", 1}, {"paths", paths}, {"folder", "/r"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        testing::TestPartResultArray failures;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            app.handle().emit(c.name, c.payload);
        }
        EXPECT_EQ(static_cast<std::size_t>(failures.size()), c.failures);
    }
    EXPECT_EQ(app.events().payloads("roms_detected").front(), R"({"count":1,"paths":["/r/a.sfc"]})");
}

}  // namespace
}  // namespace korvane
