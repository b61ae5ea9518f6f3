#pragma once
// Test fixtures: a private data folder per test, captured log lines, recorded events and a way to call
// commands through the dispatcher's own entry point with raw JSON payloads.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "shell/events.h"
#include "commands/state.h"

namespace korvane::test {

// Sets (or, with nullptr, removes) an environment variable while alive; the previous state comes back after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// What an operation answers once a lock it takes is poisoned: its own prefix, then the lock's text.
std::string poisoned_lock_error(std::string_view prefix);

// Polls done every 5 ms until it holds (true) or limit has passed (false).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A fresh folder set as XDG_DATA_HOME for the test's lifetime, with its ".config" as XDG_CONFIG_HOME (not
// created); removed afterwards.
class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;
    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / "Korvane"; }
    // The program's cover folder in data_dir(), not created.
    std::filesystem::path cover_dir() const;
    std::filesystem::path config_dir() const { return root_ / ".config"; }

private:
    std::filesystem::path root_;
    ScopedEnv variable_;
    ScopedEnv config_variable_;
};

// A fresh empty temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
};

// Collects "target|LEVEL|message" lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // The messages logged on one target, in order.
    std::vector<std::string> messages(const std::string& target) const;
    bool contains(const std::string& fragment) const;

private:
    class sink;
    std::shared_ptr<sink> sink_;
};

struct RecordedEvent {
    std::string name;
    std::string payload;  // JSON text as emitted
};

class RecordingSink : public shell::EventSink {
public:
    void emit(std::string event, std::string payload_json) override;
    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(const std::string& name) const;
    // The payloads of the events of that name, in order.
    std::vector<std::string> payloads(const std::string& name) const;
    // Runs hook on the emitting thread after each event is recorded, until replaced.
    void on_emit(std::function<void(const RecordedEvent&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> hook_;
};

struct CallResult {
    bool handled = true;
    bool ok = false;
    std::string json;  // the answer's JSON text (a rejection is a JSON string)
    // The rejection text (the JSON string decoded); empty for a resolved call.
    std::string error() const;
    nlohmann::ordered_json value() const { return nlohmann::ordered_json::parse(json); }
};

// The five state objects over a fresh database in a temporary data folder, and a dispatcher over them.
class TestApp {
public:
    TestApp();
    ~TestApp();
    // Calls a command with a raw JSON payload and waits for its answer.
    CallResult call(const std::string& command, const std::string& payload = "{}",
                    std::chrono::seconds timeout = std::chrono::seconds(120));
    SharedState& state() { return state_; }
    Database& db() { return *state_.db; }
    Dispatcher& dispatcher() { return *dispatcher_; }
    RecordingSink& events() { return *events_; }
    // A handle whose events land in events().
    shell::AppHandle handle() const { return shell::AppHandle(events_); }
    const TempDataHome& home() const { return home_; }
    // Runs SQL directly on the shared connection.
    void exec(const std::string& sql);

private:
    TempDataHome home_;
    SharedState state_;
    std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace korvane::test
