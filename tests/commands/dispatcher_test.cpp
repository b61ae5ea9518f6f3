/*
 * Runs a Dispatcher over a small table of probe commands that echo their decoded arguments, which
 * makes decoding, error texts, threading and prepared replies visible from outside. A test sends a
 * command name and JSON text; the responder fulfils a promise, and the test reads the result from
 * the matching future. Listings block on a gate the test controls, so that their order and their
 * separation from other commands can be observed. The fixture opens the gate in TearDown, before
 * its members are destroyed.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::CallResult;
using test::TestApp;

// What a listing waits for before it answers, opened by the test (at the latest when it ends), and the order
// the listings answered in.
struct ListingGate {
    // Must be declared before opened, whose initialiser takes the future from this promise.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Setting a promise twice throws, and open is called both by a test and again by TearDown, so
    // the second call has to do nothing.
    std::once_flag once;
    // Guards answered, which the listings append to from outside the test's thread.
    std::mutex mutex;
    std::vector<std::int64_t> answered;

    void open() {
        std::call_once(once, [this] { gate.set_value(); });
    }
};

// Echoes its decoded arguments, so the decoding of every kind can be checked through the real dispatcher.
std::vector<Command> probe_table(const std::shared_ptr<ListingGate>& gate) {
    // The listing's handler captures the shared pointer by value, so the gate lives as long as the
    // command that waits on it.
    return {
        {"held_listing",
         Mode::Listing,
         {integer_param("gameId")},
         [gate](const Args& a) {
             // Waits before taking the mutex, so a blocked listing does not hold it. The id is
             // recorded before the reply is returned, which lets a test that has the reply rely on
             // the record.
             gate->opened.wait();
             std::lock_guard lock(gate->mutex);
             gate->answered.push_back(a.integer("gameId"));
             return reply(a.integer("gameId"));
         }},
        {"take_integer",
         Mode::Sync,
         {integer_param("gameId")},
         [](const Args& a) { return reply(a.integer("gameId")); }},
        {"take_port", Mode::Sync, {int32_param("hostPort")}, [](const Args& a) { return reply(a.int32("hostPort")); }},
        {"take_two",
         Mode::Sync,
         {db_param(), integer_param("gameId"), boolean_param("deleteFile")},
         [](const Args& a) { return reply(a.boolean("deleteFile")); }},
        {"take_list",
         Mode::Async,
         {text_list_param("filePaths")},
         [](const Args& a) { return reply(a.texts("filePaths")); }},
        {"take_mapping",
         Mode::Sync,
         {json_param("mapping")},
         [](const Args& a) { return reply(a.json("mapping").is_array()); }},
        {"take_nothing", Mode::Sync, {}, [](const Args&) { return reply(std::expected<void, std::string>()); }},
        {"needs_launch",
         Mode::Sync,
         {integer_param("gameId"), launch_state_param()},
         [](const Args&) { return reply(std::string("ran")); }},
        {"throws", Mode::Sync, {}, [](const Args&) -> Reply { throw std::runtime_error("boom"); }},
        {"fails",
         Mode::Sync,
         {},
         [](const Args&) {
             return reply(std::expected<int, std::string>(std::unexpected(std::string("Erreur métier : x"))));
         }},
    };
}

// Gives each test a fresh dispatcher over the probe table. The state it is given contains a
// database but no launch state, which is what makes needs_launch refuse.
class DispatcherTest : public ::testing::Test {
protected:
    // Sends one call and blocks until it is answered. The promise is shared because the responder
    // may run on another thread, and a handler that never answered would hang the test here.
    CallResult call(const std::string& command, const std::string& payload) {
        auto answer = std::make_shared<std::promise<CallResult>>();
        auto future = answer->get_future();
        // The false says the payload is parsed JSON; the bytes test builds its own call with true.
        // Malformed text would already throw in parse, before reaching the dispatcher.
        shell::Call c{command, nlohmann::json::parse(payload), false,
                      shell::Responder([answer](bool ok, std::string json) {
                          answer->set_value(CallResult{true, ok, std::move(json)});
                      })};
        // An unknown command gets no answer, so the future must not be waited on. The result's
        // first flag tells this case from a handled failure.
        if (!dispatcher.invoke(std::move(c))) return CallResult{false, false, ""};
        return future.get();
    }

    // Sends the call and answers its result once it comes.
    std::future<CallResult> send(const std::string& command, const std::string& payload) {
        auto answer = std::make_shared<std::promise<CallResult>>();
        auto future = answer->get_future();
        shell::Call c{command, nlohmann::json::parse(payload), false,
                      shell::Responder([answer](bool ok, std::string json) {
                          answer->set_value(CallResult{true, ok, std::move(json)});
                      })};
        // Must be a known command: the helper does not return a not-handled result, it fails the
        // test and hands back a future that would get no value.
        EXPECT_TRUE(dispatcher.invoke(std::move(c)));
        return future;
    }

    TestApp app;  // provides the database; its own dispatcher is not used here
    // Declared ahead of the dispatcher, which is constructed from it and is therefore also
    // destroyed first.
    SharedState state{};
    // Needs to exist before the next member, since probe_table copies this pointer into the
    // listing command.
    std::shared_ptr<ListingGate> gate = std::make_shared<ListingGate>();
    Dispatcher dispatcher{state, probe_table(gate)};

    // Releases a listing still waiting when a test ended early on a failed assertion, so that
    // tearing down the dispatcher is not left with a blocked handler.
    void TearDown() override { gate->open(); }

    void SetUp() override {
        // Opens the library inside the TestApp's temporary home, so take_two's database parameter
        // can be resolved. This runs after the dispatcher was constructed but before any call.
        state.db = std::make_unique<Database>(
            std::move(*open_library_connection(app.home().data_dir() / "db" / "library.sqlite")));
    }
};

// Pins the decoding rules. Whole numbers must be written as such: 10.0 and "10" are refused, and
// 1e2 is reported as 100.0. Both ends of the 64-bit range pass, one above the top does not, and
// take_port stops at 32 bits. Unknown keys are ignored. Parameters are decoded in declared order
// and the first failure wins, so take_two with two bad values names gameId. A command without
// parameters does not look at the payload at all.
TEST_F(DispatcherTest, DecodesArgumentsStrictly) {
    struct Case {
        const char* command;
        const char* payload;
        bool ok;
        const char* answer;  // resolved JSON text, or the rejection text
    } cases[] = {
        {"take_integer", R"({"gameId": 7, "foo": true})", true, "7"},
        {"take_integer", R"({"gameId": -9223372036854775808})", true, "-9223372036854775808"},
        {"take_integer", R"({"gameId": 9223372036854775807})", true, "9223372036854775807"},
        {"take_integer", R"({})", false,
         "invalid args `gameId` for command `take_integer`: command take_integer missing required key gameId"},
        {"take_integer", R"([1])", false,
         "invalid args `gameId` for command `take_integer`: command take_integer missing required key gameId"},
        {"take_integer", R"({"gameId": 10.0})", false,
         "invalid args `gameId` for command `take_integer`: invalid type: floating point `10.0`, expected i64"},
        {"take_integer", R"({"gameId": 1e2})", false,
         "invalid args `gameId` for command `take_integer`: invalid type: floating point `100.0`, expected i64"},
        {"take_integer", R"({"gameId": "10"})", false,
         "invalid args `gameId` for command `take_integer`: invalid type: string \"10\", expected i64"},
        {"take_integer", R"({"gameId": null})", false,
         "invalid args `gameId` for command `take_integer`: invalid type: null, expected i64"},
        {"take_integer", R"({"gameId": 9223372036854775808})", false,
         "invalid args `gameId` for command `take_integer`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        {"take_port", R"({"hostPort": 70000})", true, "70000"},
        {"take_port", R"({"hostPort": -2147483648})", true, "-2147483648"},
        {"take_port", R"({"hostPort": 3000000000})", false,
         "invalid args `hostPort` for command `take_port`: invalid value: integer `3000000000`, expected i32"},
        {"take_two", R"({"gameId": 3})", false,
         "invalid args `deleteFile` for command `take_two`: command take_two missing required key deleteFile"},
        {"take_two", R"({"gameId": 3, "deleteFile": 1})", false,
         "invalid args `deleteFile` for command `take_two`: invalid type: integer `1`, expected a boolean"},
        {"take_two", R"({"gameId": "x", "deleteFile": 1})", false,
         "invalid args `gameId` for command `take_two`: invalid type: string \"x\", expected i64"},
        {"take_two", R"({"gameId": 3, "deleteFile": true})", true, "true"},
        {"take_list", R"({"filePaths": ["a", 1]})", false,
         "invalid args `filePaths` for command `take_list`: invalid type: integer `1`, expected a string"},
        {"take_list", R"({"filePaths": "a"})", false,
         "invalid args `filePaths` for command `take_list`: invalid type: string \"a\", expected a sequence"},
        {"take_list", R"({"filePaths": []})", true, "[]"},
        {"take_list", R"({"filePaths": ["é", ""]})", true, R"(["é",""])"},
        {"take_nothing", R"("not even an object")", true, "null"},
        {"needs_launch", R"({"gameId": 1})", false,
         "state not managed for field `launchState` on command `needs_launch`. You must call `.manage()` before "
         "using this command"},
        {"needs_launch", R"({})", false,
         "invalid args `gameId` for command `needs_launch`: command needs_launch missing required key gameId"},
        {"fails", R"({})", false, "Erreur métier : x"},
        {"throws", R"({})", false, "Erreur interne de la commande throws : boom"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, c.payload);
        // The trace names the failing row, since the loop would otherwise report the same line for
        // each case.
        SCOPED_TRACE(std::string(c.command) + " " + c.payload);
        ASSERT_TRUE(result.handled);
        EXPECT_EQ(result.ok, c.ok);
        // A success is compared as raw JSON text, so "70000" means the number; a failure is
        // compared as the plain message.
        EXPECT_EQ(c.ok ? result.json : result.error(), c.answer);
        if (!c.ok) {
            // Rejections must be sent as a JSON string, so that the page can parse a failure just
            // as it parses a success.
            EXPECT_TRUE(nlohmann::json::parse(result.json).is_string());
        }
    }
}

// The arguments object takes the first level, so 127 arrays make 128 and pass while 128 arrays
// make 129 and are refused. The very deep rows require an ordinary refusal where recursion could
// exhaust the stack.
TEST_F(DispatcherTest, RefusesArgumentsNestedPastTheLimit) {
    struct Case {
        std::size_t levels;  // arrays inside the arguments object, which is level 1
        bool ok;
    } cases[] = {{1, true}, {127, true}, {128, false}, {5'000, false}, {1'000'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        auto result =
            call("take_mapping", R"({"mapping":)" + std::string(c.levels, '[') + std::string(c.levels, ']') + "}");
        ASSERT_TRUE(result.handled);
        EXPECT_EQ(result.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error(), "invalid args for command `take_mapping`: nested deeper than 128 levels");
        }
    }
}

// A listing under way holds up no command of the command thread; listings answer in the order asked.
TEST_F(DispatcherTest, ListingsRunApartAndInTurn) {
    auto first = send("held_listing", R"({"gameId": 1})");
    auto second = send("held_listing", R"({"gameId": 2})");
    // Answered while both listings are blocked, so it cannot be queued behind them.
    EXPECT_EQ(call("take_integer", R"({"gameId": 3})").json, "3");
    // A timeout here proves the first listing was still held when the integer command answered.
    // The gate is opened only afterwards.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate->open();
    EXPECT_EQ(first.get().json, "1");
    EXPECT_EQ(second.get().json, "2");
    // Can be read without the mutex: both replies have arrived, and a listing appends its id
    // before it returns its reply.
    EXPECT_EQ(gate->answered, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    // Covers wrong case, a trailing space, a longer name, a prefix and the empty name: lookup
    // wants the whole name exactly.
    for (const char* name : {"nope", "Take_integer", "take_integer ", "take_integerx", "take_", ""}) {
        EXPECT_FALSE(call(name, "{}").handled) << name;
    }
}

// A reply made ahead answers the first call whose arguments decode, once; one that is no longer current lets
// the command run.
TEST_F(DispatcherTest, PreparedReplyAnswersTheFirstDecodedCallOnce) {
    // Counts how often the prepared reply is requested, which shows when the dispatcher consults
    // it and not just what it answers.
    int asked = 0;
    ASSERT_TRUE(dispatcher.prepare_reply("take_integer", [&asked]() -> std::optional<Reply> {
        ++asked;
        return std::string("\"ahead\"");
    }));
    // The bad argument is rejected first, so the prepared reply is neither asked for nor used up
    // and remains for the next call.
    EXPECT_TRUE(call("take_integer", R"({"gameId": "x"})").error().starts_with("invalid args `gameId`"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(call("take_integer", R"({"gameId": 7})").json, "\"ahead\"");
    // The echo of 8 shows that the prepared reply was dropped after one use and that the handler
    // runs again.
    EXPECT_EQ(call("take_integer", R"({"gameId": 8})").json, "8");
    EXPECT_EQ(asked, 1);

    // An empty optional means the reply is out of date; the call then falls through to the
    // handler, which echoes 9.
    ASSERT_TRUE(dispatcher.prepare_reply("take_integer", []() -> std::optional<Reply> { return std::nullopt; }));
    EXPECT_EQ(call("take_integer", R"({"gameId": 9})").json, "9");
}

TEST_F(DispatcherTest, PreparedReplyForANameNotInTheTableIsRefused) {
    // Should stay at zero: a refused preparation must not be stored and consulted by a later call.
    int asked = 0;
    for (const char* name : {"take_integr", "Take_integer", ""}) {
        const auto refused = dispatcher.prepare_reply(name, [&asked]() -> std::optional<Reply> {
            ++asked;
            return std::string("\"ahead\"");
        });
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), fmt::format("no command `{}` in the table for a reply made ahead", name));
    }
    EXPECT_EQ(call("take_integer", R"({"gameId": 7})").json, "7");
    EXPECT_EQ(asked, 0);
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForCommandsWithArguments) {
    auto answer = std::make_shared<std::promise<CallResult>>();
    auto future = answer->get_future();
    // Built by hand because the helpers pass false for the bytes flag. The JSON value is null
    // here, so the error has to come from the flag, and its text differs from that of a missing
    // key.
    shell::Call c{"take_integer", nullptr, true, shell::Responder([answer](bool ok, std::string json) {
                      answer->set_value(CallResult{true, ok, std::move(json)});
                  })};
    ASSERT_TRUE(dispatcher.invoke(std::move(c)));
    EXPECT_EQ(future.get().error(),
              "invalid args `gameId` for command `take_integer`: command take_integer expected a value for key "
              "gameId but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace korvane
