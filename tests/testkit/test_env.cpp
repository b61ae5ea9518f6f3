/*
 * Runs commands against a private copy of the application's state and records what they answer,
 * emit and log. TestApp first points the data folder variables at a temporary folder, then opens
 * the database there and builds the dispatcher on top. Events pass through RecordingSink, which
 * checks them against the event table before storing them, and log lines reach LogCapture through
 * a sink registered for its lifetime. Both can be fed from other threads, so their lists are read
 * as copies under a mutex. Folders and variables are restored by destructors.
 */
#include "testkit/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "covers/cover_files.h"
#include "events/event_table.h"
#include "support/guarded.h"
#include "support/log.h"

namespace korvane::test {
namespace fs = std::filesystem;

namespace {

fs::path make_temp_folder(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters inside the string itself, so pattern must be writable
    // and holds the real folder name only after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Every event sent in a test is one of the event table, with exactly its declared keys in order.
void expect_in_event_table(const RecordedEvent& event) {
    const auto& table = event_table();
    const auto spec = std::ranges::find(table, event.name, &EventSpec::name);
    if (spec == table.end()) {
        ADD_FAILURE() << "event " << event.name << " is not in the event table";
        return;
    }
    // Parsing without exceptions turns broken JSON into a non-object, which leaves keys empty and
    // so matches only an event declared without keys. The ordered type keeps the keys as sent; the
    // default JSON type would sort them and hide a wrong order.
    const auto payload = nlohmann::ordered_json::parse(event.payload, nullptr, false);
    std::vector<std::string_view> keys;
    if (payload.is_object()) {
        for (auto entry = payload.begin(); entry != payload.end(); ++entry) keys.push_back(entry.key());
    }
    EXPECT_EQ(keys, spec->keys) << event.name << " sent " << event.payload;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it gets at least one try even with a limit of
    // zero. A slow condition can overrun the limit, as the time is checked only between tries.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied before the variable changes. An empty previous_ means the variable
    // was not set, which differs from one set to an empty text, and the destructor restores either
    // state.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::string poisoned_lock_error(std::string_view prefix) { return std::string(prefix) + poisoned_lock_text; }

// Depends on the member order: root_ must exist before the two variables are set from it. On
// destruction the folder goes first, then the variables get their earlier values back.
TempDataHome::TempDataHome()
    : root_(make_temp_folder("korvane-home-")),
      variable_("XDG_DATA_HOME", root_.c_str()),
      config_variable_("XDG_CONFIG_HOME", (root_ / ".config").c_str()) {}

fs::path TempDataHome::cover_dir() const { return cover_folder_in(data_dir()); }

TempDataHome::~TempDataHome() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

TempDir::TempDir() : root_(make_temp_folder("korvane-test-")) {}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

class LogCapture::sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        // The same mutex that base_sink holds while it calls sink_it_, so a line is never read
        // half added.
        std::lock_guard lock(this->mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        lines_.push_back(fmt::format("{}|{}|{}", fmt::to_string(message.logger_name),
                                     spdlog::level::to_string_view(message.level), fmt::to_string(message.payload)));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }
std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        // The bar after the target keeps "db" from matching "dbx". The search then starts behind
        // that bar to find the one after the level, so "db|info|a|b" gives "a|b" and bars in the
        // message survive.
        if (line.starts_with(target + "|")) out.push_back(line.substr(line.find('|', target.size() + 1) + 1));
    }
    return out;
}

bool LogCapture::contains(const std::string& fragment) const {
    for (const auto& line : lines()) {
        if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void RecordingSink::emit(std::string event, std::string payload_json) {
    std::function<void(const RecordedEvent&)> hook;
    RecordedEvent recorded{std::move(event), std::move(payload_json)};
    expect_in_event_table(recorded);
    {
        std::lock_guard lock(mutex_);
        events_.push_back(recorded);
        // The hook is copied under the lock but called after it is released, so it may itself call
        // events(), emit() or on_emit() without a deadlock. An emission that has already copied
        // the old hook can still run it after on_emit() has replaced it.
        hook = hook_;
    }
    if (hook) hook(recorded);
}

void RecordingSink::on_emit(std::function<void(const RecordedEvent&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingSink::named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (auto& event : events()) {
        if (event.name == name) out.push_back(event);
    }
    return out;
}

std::vector<std::string> RecordingSink::payloads(const std::string& name) const {
    std::vector<std::string> out;
    for (auto& event : named(name)) out.push_back(std::move(event.payload));
    return out;
}

std::string CallResult::error() const {
    if (ok) return "";
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    // A rejection of "\"timeout\"" becomes timeout; an answer that is not a JSON string is
    // returned as raw text.
    return parsed.is_string() ? parsed.get<std::string>() : json;
}

TestApp::TestApp() {
    // home_ is declared first and is complete by now, so XDG_DATA_HOME already names the temporary
    // folder when the database is opened.
    auto db = database_new();
    if (!db) throw std::runtime_error("database_new: " + db.error());
    state_.db = std::move(*db);
    state_.scan = std::make_unique<ScanState>();
    state_.launch = std::make_unique<LaunchState>();
    state_.input = std::make_unique<InputState>();
    state_.cache = std::make_unique<CoverDataUrlCache>();
    dispatcher_ = std::make_unique<Dispatcher>(state_, command_table());
    dispatcher_->set_app(shell::AppHandle(events_));
}

// Ends the dispatcher while the state, the event sink and the data folder it was built over still
// exist.
TestApp::~TestApp() { dispatcher_.reset(); }

CallResult TestApp::call(const std::string& command, const std::string& payload, std::chrono::seconds timeout) {
    // Shared with the responder, so an answer that comes after the timeout still finds a live
    // promise. The responder may answer once; a second set_value would throw.
    auto answer = std::make_shared<std::promise<CallResult>>();
    auto future = answer->get_future();
    shell::Call call;
    call.command = command;
    call.args = nlohmann::json::parse(payload);
    call.responder = shell::Responder([answer](bool ok, std::string json) {
        answer->set_value(CallResult{true, ok, std::move(json)});
    });
    // A refused call returns at once with handled false, which tells it apart from a command that
    // ran and rejected.
    if (!dispatcher_->invoke(std::move(call))) return CallResult{false, false, ""};
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no answer from " << command;
        // Quoted so that it is valid JSON and error() can decode it like a real rejection.
        return CallResult{true, false, "\"timeout\""};
    }
    return future.get();
}

void TestApp::exec(const std::string& sql) {
    auto conn = db().lock();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto done = (*conn)->exec(sql); !done) throw std::runtime_error(done.error());
}

}  // namespace korvane::test
